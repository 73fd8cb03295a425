#include "base/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/port_settings.h"
#include "tests/support/temp_dir.h"

namespace {

struct Switches {
  int need_debug;
  int need_log_file;
};

Switches LoadSwitches(const char* debugconfig) {
  cv::test::ScopedTempCwd cwd;
  if (debugconfig != nullptr) cwd.Write("debugconfig.json", debugconfig);
  CAppConfig config;
  return {config.NeedDebug, config.NeedLogFile};
}

TEST(AppConfigDebug, SwitchValues) {
  const struct {
    const char* file;  // null: no file
    int need_debug;
    int need_log_file;
  } cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"{not json", 0, 0},
      {"{}", 0, 0},
      {R"({"NeedDebug": true, "NeedLogFile": 0.5})", 1, 0},
      {R"({"NeedDebug": 1, "NeedLogFile": -2})", 1, 1},
      {R"({"NeedDebug": false, "NeedLogFile": null})", 0, 0},
      {R"({"NeedDebug": 1.9, "NeedLogFile": -0.9})", 1, 0},
      {"// comment\n{\"NeedDebug\": /* on */ 1}", 1, 0},
      // Values of another type count as missing instead of throwing.
      {R"({"NeedDebug": "1", "NeedLogFile": [1]})", 0, 0},
      {R"({"NeedDebug": {"a": 1}, "NeedLogFile": 1})", 0, 1},
      // Numbers beyond 32 bits are non-zero, so on.
      {R"({"NeedDebug": 4294967296, "NeedLogFile": 1e300})", 1, 1},
      {R"({"NeedDebug": 18446744073709551615, "NeedLogFile": -9223372036854775808})", 1, 1},
      // A top-level value that is no object is an unreadable file.
      {"[1, 2]", 0, 0},
      {"7", 0, 0},
  };
  for (const auto& c : cases) {
    const Switches s = LoadSwitches(c.file);
    EXPECT_EQ(s.need_debug, c.need_debug) << (c.file ? c.file : "(no file)");
    EXPECT_EQ(s.need_log_file, c.need_log_file) << (c.file ? c.file : "(no file)");
  }
}

TEST(AppConfigOdm, DefaultsWithoutReadableFile) {
  for (const char* file : {static_cast<const char*>(nullptr), "", "{broken", "\"text\""}) {
    cv::test::ScopedTempCwd cwd;
    if (file != nullptr) cwd.Write("ODMconfig.json", file);
    CAppConfig config;
    EXPECT_EQ(config.Version, L"3, 0, 0, 1");
    EXPECT_EQ(config.CompanyName, L"Pindar, Inc.");
    EXPECT_EQ(config.InternalName, L"VaskCloud.exe");
    EXPECT_EQ(config.Copyright, L"Pindar, Inc.");
    EXPECT_EQ(config.OrigFileName, L"VaskCloud.exe");
    EXPECT_EQ(config.ProductName, L"VaskCloud");
    EXPECT_EQ(config.ProductNameUtf8, "");
  }
}

TEST(AppConfigOdm, FolderInPlaceOfTheFilesCountsAsMissing) {
  cv::test::ScopedTempCwd cwd;
  std::filesystem::create_directory("ODMconfig.json");
  std::filesystem::create_directory("debugconfig.json");
  CAppConfig config;
  EXPECT_EQ(config.ProductName, L"VaskCloud");
  EXPECT_EQ(config.NeedLogFile, 0);
}

TEST(ConfigurationFiles, SpecialFilesCountAsMissing) {
  // A FIFO nobody writes to and a device that never ends would each hold the
  // start-up for ever if they were read.
  enum class Kind { kFifo, kEndlessDevice, kFolder };
  for (const Kind kind : {Kind::kFifo, Kind::kEndlessDevice, Kind::kFolder}) {
    cv::test::ScopedTempCwd cwd;
    const char* const names[] = {"debugconfig.json", "ODMconfig.json", "settings.json"};
    for (const char* name : names) {
      switch (kind) {
        case Kind::kFifo: ASSERT_EQ(mkfifo(name, 0600), 0); break;
        case Kind::kEndlessDevice: std::filesystem::create_symlink("/dev/zero", name); break;
        case Kind::kFolder: std::filesystem::create_directory(name); break;
      }
    }
    testing::internal::CaptureStderr();
    const CAppConfig config;
    const cv::PortSettings settings(cv::PortSettings::kFileName);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.NeedDebug, 0);
    EXPECT_EQ(config.ProductName, L"VaskCloud");
    EXPECT_EQ(config.ProductNameUtf8, "");
    EXPECT_EQ(settings.String("AnsiCharset", "none"), "none");
    for (const char* name : names) {
      EXPECT_THAT(log, testing::HasSubstr(std::string(name) + " is no regular file, taken as missing\n"));
    }
  }
}

TEST(AppConfigOdm, EmptyObjectEmptiesEveryText) {
  cv::test::ScopedTempCwd cwd;
  cwd.Write("ODMconfig.json", "{}");
  CAppConfig config;
  for (const std::wstring* text : {&config.Version, &config.CompanyName, &config.InternalName, &config.Copyright,
                                   &config.OrigFileName, &config.ProductName}) {
    EXPECT_EQ(*text, L"");
  }
  EXPECT_EQ(config.ProductNameUtf8, "");
}

TEST(AppConfigOdm, OnlyProductName) {
  cv::test::ScopedTempCwd cwd;
  cwd.Write("ODMconfig.json", R"({"ProductName": "Demo", "Version": 3})");
  CAppConfig config;
  EXPECT_EQ(config.ProductName, L"Demo");
  EXPECT_EQ(config.ProductNameUtf8, "Demo");
  EXPECT_EQ(config.Version, L"");  // another type counts as missing
  EXPECT_EQ(config.CompanyName, L"");
}

TEST(AppConfigOdm, AllKeysAndUtf8ProductName) {
  cv::test::ScopedTempCwd cwd;
  cwd.Write("ODMconfig.json",
            "{\"Version\": \"1, 2\", \"CompanyName\": \"Co\", \"InternalName\": \"i.exe\", \"Copyright\": \"(c)\", "
            "\"OrigFileName\": \"o.exe\", \"ProductName\": \"\xe7\x9b\x91\xe6\x8e\xa7\"}");
  CAppConfig config;
  EXPECT_EQ(config.Version, L"1, 2");
  EXPECT_EQ(config.CompanyName, L"Co");
  EXPECT_EQ(config.InternalName, L"i.exe");
  EXPECT_EQ(config.Copyright, L"(c)");
  EXPECT_EQ(config.OrigFileName, L"o.exe");
  EXPECT_EQ(config.ProductNameUtf8, "\xe7\x9b\x91\xe6\x8e\xa7");  // bytes kept as they stand
}

TEST(AppConfigOdm, LongProductNameCutAtCharacterBoundary) {
  cv::test::ScopedTempCwd cwd;
  const std::string ascii(200, 'n');
  std::string chinese;
  for (int i = 0; i < 50; ++i) chinese += "\xe7\x9b\x91";  // 150 bytes
  cwd.Write("ascii.json", "{\"ProductName\": \"" + ascii + "\"}");
  cwd.Write("ODMconfig.json", "{\"ProductName\": \"" + chinese + "\"}");
  CAppConfig config;
  EXPECT_EQ(config.ProductNameUtf8, chinese.substr(0, 126));  // 42 whole characters
  std::rename("ascii.json", "ODMconfig.json");
  config.LoadOdmConfig();
  EXPECT_EQ(config.ProductNameUtf8, ascii.substr(0, 127));
}

TEST(PortSettings, TypedReadsFallBack) {
  cv::test::TempDir dir;
  dir.Write("settings.json", R"({"s": "text", "b": true, "n": 42, "l": ["a", "b"], "bad": ["a", 1]})");
  const cv::PortSettings settings(dir.File("settings.json"));
  EXPECT_EQ(settings.String("s", "x"), "text");
  EXPECT_EQ(settings.String("b", "x"), "x");
  EXPECT_TRUE(settings.Bool("b", false));
  EXPECT_EQ(settings.Integer("n", 0), 42);
  EXPECT_EQ(settings.Integer("s", 7), 7);
  EXPECT_EQ(settings.StringList("l", {}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(settings.StringList("bad", {"d"}), (std::vector<std::string>{"d"}));
  EXPECT_EQ(cv::PortSettings(dir.File("none.json")).String("s", "default"), "default");
}

}  // namespace
