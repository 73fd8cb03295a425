/*
 * Checks how InitFolders lays out the data folder and fills it with copies of the program's and
 * the page's configuration files. The fixture writes the sources into a temporary working
 * directory and points XDG_DATA_HOME at a second temporary folder. The source texts differ from
 * each other, so the content of a copy tells which source it came from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/database_manager.h"
#include "services/file_manager.h"
#include "tests/services/fakes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::test::ReadFile;
using cv::test::ScopedTempCwd;
using cv::test::TempDir;

// "config.json" is left out because it has two possible sources and is checked separately.
const char* const kPageFiles[] = {"conf.json", "form.json", "mode.json", "param.json", "user.json", "styles.xml"};

// A working directory with the program's files and the page's conf folder,
// and a data folder of its own.
class InitFolders : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("web/src/conf");
    for (const char* name : kPageFiles) cwd.Write(std::string("web/src/conf/") + name, std::string("page ") + name);
    cwd.Write("web/src/conf/config.json", "page config");
    cwd.Write("debugconfig.json", "debug");
    cwd.Write("ODMconfig.json", "odm");
  }

  // The fixture does not create "share", so the parents of the base folder have to be made too.
  std::string Base() const { return data.path() + "/share/Cam"; }

  // The order of these members matters: xdg is initialised from data's path, and manager is built
  // after both.
  ScopedTempCwd cwd;
  TempDir data;
  ScopedEnv xdg{"XDG_DATA_HOME", (data.path() + "/share").c_str()};
  CFileManager manager{"Cam"};
};

TEST_F(InitFolders, FreshProfile) {
  EXPECT_TRUE(manager.InitFolders());
  for (const char* folder : {"", "/log", "/log/debug", "/log/err", "/log/info", "/log/warn"}) {
    struct stat st {};
    ASSERT_EQ(stat((Base() + folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  for (const char* name : kPageFiles) EXPECT_EQ(ReadFile(Base() + "/" + name), std::string("page ") + name);
  EXPECT_EQ(ReadFile(Base() + "/debugconfig.json"), "debug");
  EXPECT_EQ(ReadFile(Base() + "/ODMconfig.json"), "odm");
  // Without a "config.json" of its own the working directory gives the page's.
  EXPECT_EQ(ReadFile(Base() + "/config.json"), "page config");
  // Nothing but the copies is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Base()), fs::directory_iterator()), 10);
}

TEST_F(InitFolders, WorkingDirectoryConfigWinsAndLaterStartsOverwriteNothing) {
  cwd.Write("config.json", "program config");
  EXPECT_TRUE(manager.InitFolders());
  EXPECT_EQ(ReadFile(Base() + "/config.json"), "program config");

  cwd.Write("config.json", "changed");
  cwd.Write("debugconfig.json", "changed");
  cwd.Write("web/src/conf/styles.xml", "changed");
  // The false result does not mean that the folder is unusable: existing copies are kept,
  // whichever source has changed since.
  EXPECT_FALSE(manager.InitFolders());  // the last copy finds its target present
  EXPECT_EQ(ReadFile(Base() + "/config.json"), "program config");
  EXPECT_EQ(ReadFile(Base() + "/debugconfig.json"), "debug");
  EXPECT_EQ(ReadFile(Base() + "/styles.xml"), "page styles.xml");
}

TEST_F(InitFolders, SourcesThatAreNoRegularFilesAreSkipped) {
  fs::remove("web/src/conf/styles.xml");
  // A plain open of a FIFO for reading waits until a writer appears, and here none does.
  ASSERT_EQ(mkfifo("web/src/conf/styles.xml", 0600), 0);  // must not block the start
  fs::remove("web/src/conf/user.json");
  fs::create_directory("web/src/conf/user.json");
  EXPECT_FALSE(manager.InitFolders());
  EXPECT_FALSE(fs::exists(Base() + "/styles.xml"));
  EXPECT_FALSE(fs::exists(Base() + "/user.json"));
  // Skipped page files do not keep the program's own files from being copied.
  EXPECT_EQ(ReadFile(Base() + "/ODMconfig.json"), "odm");
}

TEST_F(InitFolders, HomeFolderNamedInAnotherCharacterSet) {
  // A Latin-1 byte, no UTF-8: every folder and copy lands under these very bytes.
  TempDir parent;
  // The hex escape ends at "r", which is no hex digit. The byte 0xF6 never occurs in valid UTF-8.
  const std::string home = parent.path() + "/j\xF6rg";
  ASSERT_TRUE(fs::create_directory(home));
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home_env("HOME", home.c_str());
  const std::string base = home + "/.local/share/Cam";
  // The fixture built the manager before these variables changed, so this also shows that the base
  // folder follows the environment at the time of the call.
  ASSERT_EQ(manager.GetBaseFolder(), base);

  EXPECT_TRUE(manager.InitFolders());
  for (const char* folder : {"/log/debug", "/log/err", "/log/info", "/log/warn"}) {
    EXPECT_TRUE(fs::is_directory(base + folder)) << folder;
  }
  EXPECT_EQ(ReadFile(base + "/styles.xml"), "page styles.xml");
  // Converting the name to UTF-8 on the way would have left a second folder beside the first.
  EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);
  CDatabaseManager db(base + "/" + CDatabaseManager::kFileName, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(base + "/cms_data.db"));
}

}  // namespace
