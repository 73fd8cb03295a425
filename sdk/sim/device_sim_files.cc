// The files the simulated devices write: downloads, snapshots and local
// recordings.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "sdk/sim/device_sim.h"
#include "sdk/sim/test_picture.h"

namespace kevo_sim {
namespace {

constexpr int kDownloadWidth = 176;
constexpr int kDownloadHeight = 144;
constexpr std::uint32_t kDownloadSteps = 10;
constexpr std::uint32_t kMaxDownloadPictures = 3600;
constexpr std::uint64_t kDownloadDone = 99999;
constexpr std::uint64_t kDownloadFailed = 88888;

}  // namespace

void Simulator::StartDownload(int channel, KevoHandle conn, std::uint32_t starttime, std::uint32_t endtime,
                              const std::string& output_file) {
  (void)channel;
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  auto download = std::make_unique<Download>();
  download->id = next_id_++;
  download->start = starttime;
  const std::uint32_t length = endtime > starttime ? endtime - starttime : 1;
  download->length = length;
  // One picture a second; a very long span gets fewer, spread over it, so
  // that the file still lasts the whole span.
  download->frames_total = std::min<std::uint32_t>(length, kMaxDownloadPictures);
  const std::uint32_t common = std::gcd(download->frames_total, length);
  const bool ok = c->state != LinkState::kIdle && !output_file.empty() &&
                  download->writer.Open(output_file, static_cast<int>(download->frames_total / common),
                                        static_cast<int>(length / common));
  if (!ok) {
    ScheduleDownloadFailureLocked(conn);
    return;
  }
  download->path = output_file;
  c->download = std::move(download);
  // While the device connects the download waits for the connection.
  if (c->state == LinkState::kConnected) StartDownloadLocked(*c);
}

void Simulator::StartDownloadLocked(Connector& c) {
  const KevoHandle conn = c.conn;
  const std::uint64_t id = c.download->id;
  ScheduleLocked(conn, kReplyDelayMs, [this, conn, id] { DownloadTick(conn, id); });
}

void Simulator::FailDownloadLocked(Connector& c) {
  c.download->writer.Close();
  std::remove(c.download->path.c_str());  // a failed download leaves no file behind
  c.download.reset();
  ScheduleDownloadFailureLocked(c.conn);
}

void Simulator::ScheduleDownloadFailureLocked(KevoHandle conn) {
  SdkCallbackTable* table = table_;
  ScheduleLocked(conn, kReplyDelayMs, [this, table, conn] { ReportProgress(table, conn, kDownloadFailed, 0); });
}

void Simulator::ReportProgress(SdkCallbackTable* table, KevoHandle conn, std::uint64_t value, std::int32_t progress) {
  if (table == nullptr) return;
  log_.Addf("OnDownLoadProgressUpdate handle=%u value=%llu progress=%d conn=%u", kManagerHandle,
            static_cast<unsigned long long>(value), progress, conn);
  if (table->OnDownLoadProgressUpdate != nullptr) {
    table->OnDownLoadProgressUpdate(kManagerHandle, value, progress, conn, Context(table));
  }
}

void Simulator::DownloadTick(KevoHandle conn, std::uint64_t download_id) {
  SdkCallbackTable* table;
  // (value, progress) pairs; progress 0 with value 0 is the start.
  std::vector<std::pair<std::uint64_t, std::int32_t>> reports;
  {
    std::lock_guard lock(mutex_);
    Connector* c = FindLocked(conn);
    if (c == nullptr || !c->download || c->download->id != download_id) return;
    Download& d = *c->download;
    table = table_;
    if (d.paused) {
      ScheduleLocked(conn, c->script.download_step_ms, [this, conn, download_id] { DownloadTick(conn, download_id); });
      return;
    }
    const std::uint32_t upto = static_cast<std::uint32_t>(std::uint64_t{d.frames_total} * d.step / kDownloadSteps);
    std::vector<std::uint8_t> picture;
    bool ok = true;
    for (; d.frames_written < upto && ok; ++d.frames_written) {
      const std::uint64_t at =
          std::uint64_t{d.start} * 1000 + std::uint64_t{d.frames_written} * d.length * 1000 / d.frames_total;
      RenderRecordPicture(conn, at, kDownloadWidth, kDownloadHeight, picture);
      ok = d.writer.Append(picture, kDownloadWidth, kDownloadHeight);
    }
    if (!ok) {
      FailDownloadLocked(*c);
    } else {
      reports.emplace_back(d.step == 0 ? 0 : d.writer.bytes_written(),
                           static_cast<std::int32_t>(d.step * 100 / kDownloadSteps));
      if (d.step >= kDownloadSteps) {
        reports.emplace_back(kDownloadDone, 0);
        c->download.reset();
      } else {
        ++d.step;
        ScheduleLocked(conn, c->script.download_step_ms,
                       [this, conn, download_id] { DownloadTick(conn, download_id); });
      }
    }
  }
  for (const auto& [value, progress] : reports) ReportProgress(table, conn, value, progress);
}

void Simulator::StopDownload(KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c != nullptr) c->download.reset();
}

void Simulator::PauseDownload(KevoHandle conn, bool paused) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c != nullptr && c->download) c->download->paused = paused;
}

int Simulator::Capture(KevoHandle conn, const std::string& filename) {
  std::vector<std::uint8_t> picture;
  int width;
  int height;
  {
    std::lock_guard lock(mutex_);
    Connector* c = FindLocked(conn);
    if (c == nullptr || c->state != LinkState::kConnected || filename.empty()) return -1;
    std::uint64_t frame = 0;
    SizeOfStream(c->script, 0, width, height);
    for (const auto& [window, s] : c->streams) {
      if (!s.playback) {
        width = s.width;
        height = s.height;
        frame = s.frame;
        break;
      }
    }
    RenderTestPicture(conn, frame, width, height, picture);
  }
  return WriteBmp(filename, picture, width, height) ? 0 : -1;
}

int Simulator::StartRecord(KevoHandle conn, const std::string& filename) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || c->state != LinkState::kConnected || filename.empty()) return -1;
  auto recording = std::make_unique<Recording>();
  if (!recording->writer.Open(filename, std::clamp(c->script.frames_per_second, 1, 1000))) return -1;
  recording->path = filename;
  c->recording = std::move(recording);
  return 0;
}

void Simulator::RecordLocked(Connector& c, std::uint64_t frame, const std::vector<std::uint8_t>& picture, int width,
                             int height) {
  Y4mWriter& writer = c.recording->writer;
  bool ok;
  if (writer.width() == 0 || (writer.width() == width && writer.height() == height)) {
    ok = writer.Append(picture, width, height);
  } else {
    // The file keeps the size of its first picture; the stream's picture is
    // made at that size.
    std::vector<std::uint8_t> resized;
    RenderTestPicture(c.conn, frame, writer.width(), writer.height(), resized);
    ok = writer.Append(resized, writer.width(), writer.height());
  }
  if (!ok) c.recording->failed = true;
}

int Simulator::StopRecord(KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || !c->recording) return -1;
  const std::unique_ptr<Recording> recording = std::move(c->recording);
  recording->writer.Close();
  if (recording->writer.pictures() == 0) {
    std::remove(recording->path.c_str());  // no picture came: nothing was recorded
    return -1;
  }
  return recording->failed ? -1 : 0;
}

}  // namespace kevo_sim
