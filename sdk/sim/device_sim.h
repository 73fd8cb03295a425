// The simulated devices: connectors, their connections and streams, record
// search, playback, download, snapshots, recordings, serial data, talk and
// audio. One process-wide instance; every operation may be called from any
// thread. Callbacks run on the library's threads, one per connector (and one
// for the library as a whole), with no lock of this class held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/kevo_v2.h"
#include "sdk/sim/call_log.h"
#include "sdk/sim/event_clock.h"
#include "sdk/sim/media_files.h"
#include "sdk/sim/sim_control.h"

namespace kevo_sim {

class Simulator {
 public:
  static Simulator& Instance();  // never destroyed

  CallLog& log() { return log_; }

  // Device calls; `mgr` arguments are checked by the callers through ValidManager.
  KevoHandle CreateManager(SdkCallbackTable* table);
  bool ValidManager(KevoHandle mgr);
  KevoHandle Init();
  int MessageHandle();
  KevoHandle CreateConnector();
  void ConnectDevice(KevoHandle conn, const std::string& connstr);
  void DisconnectAll();
  void OpenVideo(int channel, int stream, int window, KevoHandle conn);
  void DisconnectVideo(KevoHandle conn);
  void CloseVideo(int channel, KevoHandle conn);
  void ChangeStream(int stream, int window, KevoHandle conn);
  void Search(std::uint32_t starttime, std::uint32_t endtime, KevoHandle conn);
  void StartPlayback(std::uint32_t starttime, std::uint32_t endtime, int channel, int window, KevoHandle conn);
  void StopPlayback(int window, KevoHandle conn);
  void PausePlayback(int window, KevoHandle conn);
  void ContinuePlayback(KevoHandle conn);
  void FastPlayback(KevoHandle conn, int fast);
  void StartDownload(int channel, KevoHandle conn, std::uint32_t starttime, std::uint32_t endtime,
                     const std::string& output_file);
  void StopDownload(KevoHandle conn);
  void PauseDownload(KevoHandle conn, bool paused);
  int Capture(KevoHandle conn, const std::string& filename);
  int StartRecord(KevoHandle conn, const std::string& filename);
  int StopRecord(KevoHandle conn);
  void SendData(KevoHandle conn, const char* data, int len);
  void Speak(KevoHandle conn, int command);
  int SetP2PServerResult();
  void CountPlayAudio();

  // Control interface.
  void Reset(const Options& options);
  void SetScript(const std::string& connstr, const DeviceScript& script);
  void FailNextCreateConnector(int count);
  void SetP2PServerResult(int result);
  std::uint64_t Now();
  void Advance(std::uint64_t ms);
  void DropConnection(KevoHandle conn, std::int32_t error);
  void SendVconData(KevoHandle conn, const std::string& bytes);
  void RaiseException();
  Counters GetCounters();
  std::uint64_t DrawFrames(int window);

 private:
  enum class LinkState { kIdle, kConnecting, kConnected };

  struct Stream {
    std::uint64_t id = 0;
    bool playback = false;
    int channel = 0;
    int stream_id = 0;
    int window = 0;
    int width = 0;
    int height = 0;
    std::uint64_t frame = 0;
    bool first_sent = false;
    bool paused = false;
    int speed = 1;
    // Playback: the records it plays, where it is and where it ends, in
    // milliseconds of record time.
    std::vector<Record> records;
    std::uint64_t position_ms = 0;
    std::uint64_t end_ms = 0;
  };

  struct Download {
    std::uint64_t id = 0;
    std::string path;
    std::uint32_t start = 0;   // the span downloaded, in seconds
    std::uint32_t length = 0;
    std::uint32_t frames_total = 0;
    std::uint32_t frames_written = 0;
    std::uint32_t step = 0;  // of kDownloadSteps; 0 reports the start
    bool paused = false;
    Y4mWriter writer;
  };

  struct Recording {
    Y4mWriter writer;
    std::string path;
    bool failed = false;  // a picture could not be written
  };

  struct SearchRange {
    std::uint32_t starttime = 0;
    std::uint32_t endtime = 0;
  };

  struct Connector {
    KevoHandle conn = 0;
    LinkState state = LinkState::kIdle;
    std::string connstr;
    DeviceScript script;
    std::uint64_t session = 0;
    std::map<int, Stream> streams;  // by window
    std::vector<Stream> pending;    // asked for while connecting
    std::vector<SearchRange> pending_searches;
    std::unique_ptr<Download> download;
    std::unique_ptr<Recording> recording;
  };

  static constexpr KevoHandle kManagerHandle = 1;
  static constexpr std::uint64_t kReplyDelayMs = 10;  // replies to a device call come this much later

  Simulator();

  // REQUIRES: mutex_ held.
  Connector* FindLocked(KevoHandle conn);
  // Runs `task` on the thread of `lane` (a connector, or 0 for the library).
  void ScheduleLocked(KevoHandle lane, std::uint64_t delay_ms, EventClock::Task task);
  void AddStreamLocked(Connector& c, Stream stream);
  // Writes one picture of the recorded stream.
  void RecordLocked(Connector& c, std::uint64_t frame, const std::vector<std::uint8_t>& picture, int width,
                    int height);
  // Runs the connector's download from its start.
  void StartDownloadLocked(Connector& c);
  // Ends the connector's download with a failure: its file goes, 88888 is reported.
  void FailDownloadLocked(Connector& c);
  void ScheduleDownloadFailureLocked(KevoHandle conn);
  // Reports the records in the range: none unless the device is connected.
  void ScheduleSearchLocked(const Connector& c, SearchRange search);
  void EndConnectionLocked(Connector& c, std::int32_t error, std::uint64_t delay_ms);
  void SizeOfStream(const DeviceScript& script, int stream_id, int& width, int& height) const;

  // Clock-thread tasks.
  void FinishConnect(KevoHandle conn, std::uint64_t session);
  void FrameTick(KevoHandle conn, int window, std::uint64_t stream_id);
  void AudioTick(KevoHandle conn, std::uint64_t session);
  void DownloadTick(KevoHandle conn, std::uint64_t download_id);
  void ReportProgress(SdkCallbackTable* table, KevoHandle conn, std::uint64_t value, std::int32_t progress);

  // Fire a callback with the table's context read at this moment. REQUIRES:
  // mutex_ not held.
  void* Context(SdkCallbackTable* table) const;

  CallLog log_;
  std::mutex mutex_;
  std::unique_ptr<EventClock> clock_;         // guarded by mutex_
  SdkCallbackTable* table_ = nullptr;         // guarded by mutex_
  KevoHandle manager_ = 0;                    // guarded by mutex_
  std::map<KevoHandle, Connector> connectors_;  // guarded by mutex_
  KevoHandle next_conn_ = 1;                  // guarded by mutex_
  std::uint64_t next_id_ = 1;                 // guarded by mutex_
  std::map<std::string, DeviceScript> scripts_;  // guarded by mutex_
  int fail_create_ = 0;                       // guarded by mutex_
  int p2p_result_ = 0;                        // guarded by mutex_
  Counters counters_;                         // guarded by mutex_
  std::map<int, std::uint64_t> window_frames_;  // guarded by mutex_
  std::uint64_t frames_since_handle_ = 0;     // guarded by mutex_
};

}  // namespace kevo_sim
