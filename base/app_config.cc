#include "base/app_config.h"

#include <cmath>

#include "base/json_file.h"
#include "base/text_encoding.h"

namespace {

// A switch is on when its integer value is non-zero. Values of another type
// count as missing; numbers beyond 32 bits are still non-zero.
bool SwitchOn(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  if (v.isBool()) return v.asBool();
  if (v.isIntegral()) return !(v.isInt64() ? v.asInt64() == 0 : v.asUInt64() == 0);
  if (v.isDouble()) return std::trunc(v.asDouble()) != 0.0;
  return false;
}

// The string's bytes, or empty for a missing key or another type.
std::string StringBytes(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  return v.isString() ? v.asString() : std::string();
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

CAppConfig* CAppConfig::GetInstance() {
  static CAppConfig* instance = new CAppConfig();
  return instance;
}

CAppConfig::CAppConfig() {
  LoadDebugConfig();
  LoadOdmConfig();
}

void CAppConfig::LoadDebugConfig() {
  NeedDebug = 0;
  NeedLogFile = 0;
  const auto root = cv::ReadJsonObjectFile("./debugconfig.json");
  if (!root) return;
  NeedDebug = SwitchOn(*root, "NeedDebug") ? 1 : 0;
  NeedLogFile = SwitchOn(*root, "NeedLogFile") ? 1 : 0;
}

void CAppConfig::LoadOdmConfig() {
  Version = L"3, 0, 0, 1";
  CompanyName = L"Pindar, Inc.";
  InternalName = L"VaskCloud.exe";
  Copyright = L"Pindar, Inc.";
  OrigFileName = L"VaskCloud.exe";
  ProductName = L"VaskCloud";
  ProductNameUtf8.clear();
  const auto root = cv::ReadJsonObjectFile("./ODMconfig.json");
  if (!root) return;
  const struct {
    const char* key;
    std::wstring* member;
  } fields[] = {{"Version", &Version},           {"CompanyName", &CompanyName},
                {"InternalName", &InternalName}, {"Copyright", &Copyright},
                {"OrigFileName", &OrigFileName}, {"ProductName", &ProductName}};
  for (const auto& field : fields) *field.member = AnsiToWide(StringBytes(*root, field.key));
  ProductNameUtf8 = CutUtf8(StringBytes(*root, "ProductName"), kProductNameMaxBytes);
}
