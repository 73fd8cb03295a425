#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/json_file.h"
#include "services/file_manager.h"
#include "services/kevo_media_info.h"
#include "tests/services/fakes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::test::TempDir;
using testing::UnorderedElementsAreArray;

// As an upper bound it admits every date; read as a signed 32-bit number it is -1, which matters
// when it is used as the start.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
// 5 GiB, or 5368709120 bytes, does not fit in 32 bits, so a size cut short on its way to the JSON
// would be noticed.
constexpr std::int64_t kSparseSize = 5LL << 30;
// Holds a quote, a backslash and a newline, the characters that break JSON text when not escaped.
const std::string kQuoted = "ch1_20240201_\"q\"\\\n.jpg";

// Folder one: files of several dates and kinds; folder two: one file.
class FileListing : public testing::Test {
 protected:
  void SetUp() override {
    one.Write("cam_20240131_101500_0_1_x.mp4", "0123456789");
    one.Write(kQuoted, "abc");
    one.Write("plain.jpg", "");
    // The folder, the fifo and the link all carry a valid date in their names, so it is their kind
    // that keeps them out of the list, not the date filter.
    fs::create_directory(one.File("sub_20240131_1_2_3_x"));
    ASSERT_EQ(mkfifo(one.File("ch1_20240131_x.fifo").c_str(), 0600), 0);
    // Points at the fifo, so even a scan that follows links finds no regular file here.
    fs::create_symlink(one.File("ch1_20240131_x.fifo"), one.File("ch1_20240131_y.lnk"));
    const int fd = open(one.File("big_20240131_x.mp4").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so on file systems with sparse files the 5 GiB take
    // almost no space.
    ASSERT_EQ(ftruncate(fd, kSparseSize), 0);
    close(fd);
    two.Write("ch2_20240305_a.jpg", "12345");
    manager.SetPlatform(media, nullptr, nullptr);
  }

  std::vector<std::string> Names(const std::string& folder, std::uint32_t from, std::uint32_t to) {
    std::vector<MediaFileRecord> list;
    manager.ScanFolder(folder, list, from, to);
    std::vector<std::string> names;
    for (const MediaFileRecord& record : list) names.push_back(record.name);
    return names;
  }

  TempDir one, two;
  std::shared_ptr<FakeMediaReader> media = std::make_shared<FakeMediaReader>();
  CFileManager manager{"Cam"};
};

TEST_F(FileListing, OnlyRegularFilesWithinTheDates) {
  struct Case {
    std::uint32_t from, to;
    std::vector<std::string> names;
  };
  const std::string cam = "cam_20240131_101500_0_1_x.mp4";
  const std::string big = "big_20240131_x.mp4";
  // Both bounds are inclusive, as the one-day range shows. A name without a date counts as 0:
  // "plain.jpg" passes {0, 0} but not {1, kAll}. A start after the end gives an empty list.
  const Case cases[] = {
      {0, kAll, {cam, big, kQuoted, "plain.jpg"}},
      {1, kAll, {cam, big, kQuoted}},  // a name without a date needs a start of 0
      {20240131, 20240131, {cam, big}},
      {20240201, 20991231, {kQuoted}},
      {0, 0, {"plain.jpg"}},
      {20240202, 20240101, {}},
      {kAll, kAll, {}},  // a start of -1 admits only the date -1
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Names(one.path(), c.from, c.to), UnorderedElementsAreArray(c.names)) << c.from << "-" << c.to;
  }
}

TEST_F(FileListing, MediaInformationOfEachListedFile) {
  media->info[two.File("ch2_20240305_a.jpg")] = {1080, 1920, 7};
  // Comparing the raw text pins the key order and the lack of spaces. An empty first folder name
  // adds nothing and does not stop the second.
  EXPECT_EQ(manager.GetFileList("", two.path(), 0, kAll),
            R"({"cmd":"OnGetFileList","ResultList":[{"name":"ch2_20240305_a.jpg","size":5,"dur":7,"high":1080,)"
            R"("wide":1920}]})");

  // Drops the path recorded by the call above. The expected list then shows that files outside the
  // dates, and the fifo and link of the same day, are never handed to the reader.
  media->asked.clear();
  manager.GetFileList(one.path(), "", 20240131, 20240131);
  EXPECT_THAT(media->asked, UnorderedElementsAreArray({one.File("cam_20240131_101500_0_1_x.mp4"),
                                                       one.File("big_20240131_x.mp4")}));
}

TEST_F(FileListing, EventTextCarriesBothFoldersInOrder) {
  const auto event = cv::ParseJsonObject(manager.GetFileList(one.path(), two.path(), 0, kAll));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["cmd"].asString(), "OnGetFileList");
  const Json::Value& list = (*event)["ResultList"];
  ASSERT_EQ(list.size(), 5u);
  // The first folder yields four entries, so index 4 is the single file of the second.
  EXPECT_EQ(list[4]["name"].asString(), "ch2_20240305_a.jpg");
  // Collecting names in a set makes the check independent of directory order, and its size of 5
  // rules out duplicates.
  std::set<std::string> names;
  for (const Json::Value& entry : list) {
    names.insert(entry["name"].asString());
    if (entry["name"].asString() == "big_20240131_x.mp4") {
      EXPECT_EQ(entry["size"].asInt64(), kSparseSize);
    }
    if (entry["name"].asString() == kQuoted) {
      EXPECT_EQ(entry["size"].asInt64(), 3);
    }
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(names.count(kQuoted));
}

TEST_F(FileListing, EmptyAndMissingFolders) {
  const std::string empty = R"({"cmd":"OnGetFileList","ResultList":[]})";
  EXPECT_EQ(manager.GetFileList("", "", 0, kAll), empty);
  EXPECT_EQ(manager.GetFileList(one.File("missing"), "", 0, kAll), empty);
  // A path that names a file is treated like a missing folder: an empty list, not an error.
  EXPECT_EQ(manager.GetFileList(one.File("plain.jpg"), "", 0, kAll), empty);
  // A first folder that cannot be read must not keep the second from being listed.
  const auto event = cv::ParseJsonObject(manager.GetFileList(one.File("missing"), two.path(), 0, kAll));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["ResultList"].size(), 1u);
}

TEST(FileListingWithDeviceLibrary, MediaInformationOfARecording) {
  TempDir dir;
  // Three frames of 4x2 pictures at one frame per second.
  std::string y4m = "YUV4MPEG2 W4 H2 F1:1 C420jpeg\n";
  // In 4:2:0 a 4x2 picture has 8 luma bytes and two chroma planes of 2 bytes, hence 12 per frame.
  for (int i = 0; i < 3; ++i) y4m += "FRAME\n" + std::string(12, '\x80');
  dir.Write("cam_20240131_101500_0_1_x.y4m", y4m);
  dir.Write("ch1_20240131_notes.txt", "not media");
  CFileManager manager("Cam");
  manager.SetPlatform(std::make_shared<cv::KevoMediaInfoReader>(), nullptr, nullptr);
  std::vector<MediaFileRecord> list;
  manager.ScanFolder(dir.path(), list, 0, kAll);
  ASSERT_EQ(list.size(), 2u);
  for (const MediaFileRecord& record : list) {
    // The text file is still listed, since its date and kind are fine; its media fields must come
    // out as 0.
    const bool media = record.name.ends_with(".y4m");
    EXPECT_EQ(record.high, media ? 2 : 0) << record.name;
    EXPECT_EQ(record.wide, media ? 4 : 0) << record.name;
    EXPECT_EQ(record.dur, media ? 3 : 0) << record.name;
  }
}

}  // namespace
