/*
 * Checks how a file name from a page becomes a path, which names count as log or config files, and
 * how files are written and read. The name rules work on text alone. The write and read tests use
 * a temporary folder with regular files, a folder and a FIFO to show what is accepted and what is
 * refused.
 */
#include "client/page_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using cv::test::TempDir;

// A name is refused when one whole component is "..", even where the path would stay below the
// base, as in a/.. here. Dots inside a longer component, as in a..b/..c, are ordinary characters.
TEST(PageFiles, NameToPath) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string base;
    // Lets an absolute name through unchanged; it does not relax the rules for "..", empty names
    // or NUL bytes.
    bool trusted;
    std::optional<std::string> path;
  } cases[] = {
      {"a.txt", "/home/u/.local/share/P", false, "/home/u/.local/share/P/a.txt"},
      {"a.txt", "/home/u/P/", false, "/home/u/P/a.txt"},  // exactly one "/"
      {"conf/config.json", "/b", false, "/b/conf/config.json"},
      {"C:/x/a.txt", "/b", false, "/b/C:/x/a.txt"},  // ":" means nothing here
      {"a..b/..c", "/b", false, "/b/a..b/..c"},
      {"./a", "/b", false, "/b/./a"},
      {"/etc/x.txt", "/b", true, "/etc/x.txt"},
      {"/etc/x.txt", "/b", false, std::nullopt},  // absolute only from the trusted page
      {"..", "/b", true, std::nullopt},
      {"../a.txt", "/b", true, std::nullopt},
      {"a/../../a.txt", "/b", true, std::nullopt},
      {"a/..", "/b", true, std::nullopt},
      {"", "/b", true, std::nullopt},
      {"a\0b"s, "/b", true, std::nullopt},
      {"/a\0b"s, "/b", true, std::nullopt},
      {"a.txt", "", true, std::nullopt},  // no base folder
      {"a.txt", "/", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::ResolvePageFileName(c.name, c.base, c.trusted), c.path) << c.name << " in " << c.base;
  }
}

TEST(PageFiles, LogFileNamesStayBelowTheWorkingDirectory) {
  using namespace std::string_literals;
  for (const char* name : {"js.log", "logs/js.log", "a..b.log"}) EXPECT_TRUE(cv::IsUsableLogFileName(name)) << name;
  // The s suffix keeps the NUL inside the name; a plain literal would end at js and lose the case.
  // Unlike the page names above, an absolute log name has no flag that allows it.
  for (const std::string& name : {""s, "../js.log"s, "a/../../js.log"s, "/tmp/js.log"s, "js\0.log"s}) {
    EXPECT_FALSE(cv::IsUsableLogFileName(name)) << name;
  }
}

TEST(PageFiles, ConfigRuleLooksForTheExactTextAnywhere) {
  EXPECT_TRUE(cv::IsConfigFileName("config.json"));
  EXPECT_TRUE(cv::IsConfigFileName("conf/config.json"));
  EXPECT_TRUE(cv::IsConfigFileName("myconfig.json.bak"));
  EXPECT_FALSE(cv::IsConfigFileName("Config.json"));
  EXPECT_FALSE(cv::IsConfigFileName("settings.json"));
}

TEST(PageFiles, WriteReplacesWholeAndKeepsPermissions) {
  TempDir dir;
  const std::string path = dir.File("a.txt");
  ASSERT_TRUE(cv::WriteFileReplacing(path, "first\n"));
  EXPECT_EQ(cv::test::ReadFile(path), "first\n");
  // A mode set by hand between the two writes, to show that the second write carries it over to
  // the new content.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The length is given because the view would otherwise end at the NUL.
  ASSERT_TRUE(cv::WriteFileReplacing(path, std::string_view("x\0y", 3)));
  EXPECT_EQ(cv::test::ReadFile(path), std::string("x\0y", 3));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only the file itself is left: no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PageFiles, WriteRefusesWhatIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  // Opening a FIFO for writing normally blocks until a reader comes, so a writer that did not
  // refuse it could hang the test.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(cv::WriteFileReplacing(dir.File("folder"), "x"));
  EXPECT_FALSE(cv::WriteFileReplacing(dir.File("fifo"), "x"));
  EXPECT_FALSE(cv::WriteFileReplacing(dir.File("missing/a.txt"), "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
  // Still just the folder and the FIFO: the refused writes left no temporary file and did not
  // create the missing folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(PageFiles, ReadTakesRegularFilesUpToTheLimit) {
  TempDir dir;
  dir.Write("ten", "0123456789");
  std::filesystem::create_directory(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(cv::ReadRegularFile(dir.File("ten"), 10), "0123456789");
  // A file above the limit gives nothing at all, not its first nine bytes; a size equal to the
  // limit is accepted.
  EXPECT_EQ(cv::ReadRegularFile(dir.File("ten"), 9), std::nullopt);
  EXPECT_EQ(cv::ReadRegularFile(dir.File("missing"), 100), std::nullopt);
  EXPECT_EQ(cv::ReadRegularFile(dir.File("folder"), 100), std::nullopt);
  EXPECT_EQ(cv::ReadRegularFile(dir.File("fifo"), 100), std::nullopt);  // returns at once: nobody writes
  // A device that never ends, so reading it to the end would not return.
  EXPECT_EQ(cv::ReadRegularFile("/dev/zero", 100), std::nullopt);
}

}  // namespace
