/*
 * Checks how the data folder is derived from the environment and a product name, how a date is
 * read out of a record's file name, and how files and folders are made, removed, picked and
 * opened. Tests that touch the disk do so inside a temporary folder, so relative paths land there.
 * The picker and the opener are fakes handed over through SetPlatform; they record what they were
 * asked, which shows the calls that never reached them.
 */
#include "services/file_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/app_config.h"
#include "services/base_folder.h"
#include "tests/services/fakes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::test::ScopedTempCwd;
using cv::test::TempDir;

TEST(BaseFolder, FromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // An absolute XDG value wins over the home folder. Null, empty and relative values fall back to
  // home plus "/.local/share", and without a home the result is an empty string, not a path at the
  // root.
  const Case cases[] = {
      {"/data", "/home/u", "/data/Cam"},
      {nullptr, "/home/u", "/home/u/.local/share/Cam"},
      {"", "/home/u", "/home/u/.local/share/Cam"},
      {"relative/data", "/home/u", "/home/u/.local/share/Cam"},  // XDG rules ignore a relative value
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cv::BaseFolderFrom(c.xdg, c.home, "Cam"), c.expected);
}

TEST(BaseFolder, ProductNamesThatCannotNameAFolder) {
  // Only the exact names "." and ".." are special, so "..." and ".cam" pass. A backslash is
  // refused like a slash.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/"}) EXPECT_FALSE(cv::IsUsableFolderName(bad)) << bad;
  for (const char* good : {"VaskCloud", "My Cam", "...", ".cam", "视频"}) EXPECT_TRUE(cv::IsUsableFolderName(good));

  ScopedEnv xdg("XDG_DATA_HOME", "/data");
  // The capture has to start before the manager is built, because the replaced name is logged
  // during construction.
  testing::internal::CaptureStderr();
  const CFileManager manager("..");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(manager.GetBaseFolder(), "/data/VaskCloud");
  EXPECT_THAT(log, testing::HasSubstr("VaskCloud"));
  EXPECT_EQ(CFileManager("Cam").GetBaseFolder(), "/data/Cam");
}

TEST(BaseFolder, ProductNamesHoldingAZeroByte) {
  // The folder is named by the text before the zero byte, so that is the
  // name to check.
  ScopedEnv xdg("XDG_DATA_HOME", "/data");
  // The explicit lengths keep the zero byte and the text after it; a plain literal would end at
  // the zero. The text before it decides: "\0x" leaves an empty name and ".\0/x" leaves ".", so
  // both get the default, while "Cam\0/.." leaves the usable "Cam".
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\0x", 2), "/data/VaskCloud"},
      {std::string("..\0", 3), "/data/VaskCloud"},
      {std::string(".\0/x", 4), "/data/VaskCloud"},
      {std::string("Cam\0/..", 6), "/data/Cam"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(CFileManager(name).GetBaseFolder(), expected);

  // As the configuration file gives it.
  ScopedTempCwd cwd;
  // In a raw string the escape reaches the file as written, and the JSON parser turns it into the
  // zero byte. The file must exist before CAppConfig is constructed.
  cwd.Write("ODMconfig.json", R"({"ProductName":"\u0000x"})");
  const CAppConfig config;
  EXPECT_EQ(config.ProductNameUtf8, std::string("\0x", 2));
  EXPECT_EQ(CFileManager(config.ProductNameUtf8).GetBaseFolder(), "/data/VaskCloud");
}

TEST(ParseRecordDate, Table) {
  struct Case {
    const char* name;
    std::int32_t expected;
  };
  // The number of underscores selects the field, then digits are read until the first other
  // character: "2024-01-31" gives 2024. A leading minus counts, and the value is not checked for
  // being a real date, so 123 and -1 come through.
  const Case cases[] = {
      {"cam_20240131_101500_0_1_x.mp4", 20240131},  // five "_": after the fifth from the end
      {"a_b_cam_20240131_101500_0_1_x.mp4", 20240131},
      {"ch1_20240131_x.jpg", 20240131},             // two: after the first
      {"ch1_20240131_x_y.jpg", 0},                  // three
      {"ch1_20240131_x_y_z.jpg", 0},                // four
      {"a_20240131.jpg", 0},                        // one
      {"plain.jpg", 0},
      {"_x_20240131_1_2_3.mp4", 0},                 // the fifth "_" from the end is at position 0
      {"a_x_20240131_1_2_3.mp4", 0},                // ... or at position 1
      {"cam_2024-01-31_1_2_3_x.mp4", 2024},
      {"ch_123_x.jpg", 123},
      {"ch_-1_x.jpg", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRecordDate(c.name), c.expected) << c.name;
}

TEST(CreateDirectory, MakesEveryFolderUpToTheLastSeparator) {
  struct Case {
    std::string path;
    bool result;
    std::vector<std::string> made;  // relative to the working directory
  };
  ScopedTempCwd cwd;
  const std::string abs = cwd.path();
  // Text after the last separator is taken as a file name and not created: "top/a/b/c" makes
  // "top/a" and "top/a/b", while "top/d/e/" makes both folders.
  const Case cases[] = {
      {"x", false, {}},
      {"xy", true, {}},
      {"top/a/b/c", true, {"top/a", "top/a/b"}},  // the first component of a relative path is its root
      {"top/d/e/", true, {"top/d", "top/d/e"}},
      {"top\\f\\g\\", true, {"top/f", "top/f/g"}},
      {abs + "/h/i/j", true, {"h", "h/i"}},
      {abs + "/k/l/", true, {"k", "k/l"}},
      {"top/../../m/", false, {}},
  };
  // Must exist beforehand, as the first component of a relative path is not created.
  fs::create_directory("top");
  for (const Case& c : cases) {
    EXPECT_EQ(CFileManager("Cam").tlCreateDirectory(c.path), c.result) << c.path;
    for (const std::string& folder : c.made) EXPECT_TRUE(fs::is_directory(folder)) << c.path << ": " << folder;
  }
  EXPECT_FALSE(fs::exists("top/a/b/c"));
  EXPECT_FALSE(fs::exists("h/i/j"));
  EXPECT_FALSE(fs::exists("../m"));
  struct stat st {};
  // The mask drops the file type from the mode; what remains must give access to the owner alone.
  ASSERT_EQ(stat("k/l", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CreateDirectory, FailureKeepsWhatWasMadeAndLogs) {
  ScopedTempCwd cwd;
  fs::create_directories("top/a");
  cwd.Write("top/a/file", "x");
  testing::internal::CaptureStderr();
  // A regular file stands where a folder is needed, so the walk stops there. The log names first
  // the component that failed, then the whole path.
  EXPECT_FALSE(CFileManager("Cam").tlCreateDirectory("top/a/file/b/"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, testing::HasSubstr("** 1:top/a/file \n"));
  EXPECT_THAT(log, testing::HasSubstr("tlCreateDirectory:top/a/file/b/  failed!\n"));
}

TEST(RemoveFile, FilesOnly) {
  ScopedTempCwd cwd;
  cwd.Write("f.txt", "x");
  fs::create_directory("empty");
  const CFileManager manager("Cam");
  EXPECT_TRUE(manager.RemoveFile(cwd.File("f.txt")));
  EXPECT_FALSE(fs::exists("f.txt"));
  EXPECT_FALSE(manager.RemoveFile(cwd.File("f.txt")));
  // The C library's remove() would delete an empty folder, so success here would mean that the
  // file type was not looked at.
  EXPECT_FALSE(manager.RemoveFile(cwd.File("empty")));
  EXPECT_TRUE(fs::is_directory("empty"));

  fs::create_directory("sub");
  cwd.Write("kept.txt", "x");
  ASSERT_EQ(chdir("sub"), 0);
  // The path does lead to an existing file from inside "sub", so the refusal comes from the path
  // itself and not from a missing file.
  EXPECT_FALSE(manager.RemoveFile("../kept.txt"));
  EXPECT_TRUE(fs::exists("../kept.txt"));
}

TEST(SelectPath, ThroughThePicker) {
  CFileManager manager("Cam");
  EXPECT_EQ(manager.SelectPath(), "");  // no picker: as if cancelled

  auto picker = std::make_shared<FakePicker>();
  manager.SetPlatform(nullptr, picker, nullptr);
  picker->answer = "/home/u/Videos/录像";
  EXPECT_EQ(manager.SelectPath(), "/home/u/Videos/录像");
  picker->answer.reset();
  EXPECT_EQ(manager.SelectPath(), "");
  // Two titles for three calls: the first call had no picker to ask.
  EXPECT_EQ(picker->titles, (std::vector<std::string>{"从下面选文件夹目录:", "从下面选文件夹目录:"}));
}

TEST(OpenDir, ExistingFoldersOnly) {
  TempDir dir;
  dir.Write("file", "x");
  CFileManager manager("Cam");
  auto opener = std::make_shared<FakeOpener>();
  manager.SetPlatform(nullptr, nullptr, opener);
  EXPECT_TRUE(manager.OpenDir(dir.path()));
  EXPECT_FALSE(manager.OpenDir(dir.File("file")));
  EXPECT_FALSE(manager.OpenDir(dir.File("missing")));
  EXPECT_FALSE(manager.OpenDir(""));
  // From here the folder is fine but the opener fails, and its result must be passed on.
  opener->result = false;
  EXPECT_FALSE(manager.OpenDir(dir.path()));
  // The file, the missing path and the empty path were turned down before the opener was asked.
  EXPECT_EQ(opener->opened, (std::vector<std::string>{dir.path(), dir.path()}));
}

}  // namespace
