// The configuration singleton: "./debugconfig.json" and "./ODMconfig.json" in
// the working directory, read once.
// GetInstance's first call happens on the main thread before other threads
// start; afterwards the object is only read, from any thread.
#pragma once

#include <cstdint>
#include <string>

class CAppConfig {
 public:
  static constexpr std::size_t kProductNameMaxBytes = 127;

  // Never null; the first call reads both files.
  static CAppConfig* GetInstance();

  // Reads both files from the working directory now (tests make their own).
  CAppConfig();

  void LoadDebugConfig();
  void LoadOdmConfig();

  std::uint8_t NeedDebug = 0;
  std::uint8_t NeedLogFile = 0;
  std::wstring Version;
  std::wstring CompanyName;
  std::wstring InternalName;
  std::wstring Copyright;
  std::wstring OrigFileName;
  std::wstring ProductName;
  // The file's bytes of "ProductName" (UTF-8), at most kProductNameMaxBytes,
  // never cut inside a character; empty without a readable file.
  std::string ProductNameUtf8;
};
