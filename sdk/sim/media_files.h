// The files the simulated devices write (BMP snapshots, YUV4MPEG2 recordings
// and downloads) and their media information. Plain file operations; a writer
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kevo_sim {

// Writes an I420 picture as a 24-bit BMP. False when the file cannot be written.
bool WriteBmp(const std::string& path, std::span<const std::uint8_t> i420, int width, int height);

// A YUV4MPEG2 file (4:2:0, progressive, square pixels) that common players open.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  ~Y4mWriter();
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  // Creates the file; its pictures follow at `rate_num`/`rate_den` a second.
  // False when it cannot be created.
  bool Open(const std::string& path, int rate_num, int rate_den = 1);
  // Appends a picture. The first one sets the file's picture size (and writes
  // the header); later ones must have that size. False on a write error or
  // another size.
  bool Append(std::span<const std::uint8_t> i420, int width, int height);
  void Close();

  bool is_open() const { return file_ != nullptr; }
  // 0 until the first picture.
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint64_t pictures() const { return pictures_; }
  std::uint64_t bytes_written() const { return bytes_; }

 private:
  std::FILE* file_ = nullptr;
  int rate_num_ = 0;
  int rate_den_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t pictures_ = 0;
  std::uint64_t bytes_ = 0;
};

struct MediaInfo {
  std::int32_t height = 0;
  std::int32_t width = 0;
  std::int32_t duration_seconds = 0;
};

// Reads a BMP (duration 0) or YUV4MPEG2 file's size and length. False when the
// file is neither or cannot be read.
bool ReadMediaInfo(const std::string& path, MediaInfo& info);

}  // namespace kevo_sim
