// The control interface of the simulated devices behind libkevo_v2.so: tests
// script devices per connection text, drive the virtual clock and read the
// call log. Any thread, but never from inside a device-library callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/include/kevo_v2.h"

namespace kevo_sim {

enum class ConnectOutcome {
  kConnect,  // "OnConnected" after the delay
  kFail,     // "OnDisconnected" with `connect_error` after the delay
  kSilent,   // nothing at all
};

struct Record {
  std::int32_t starttime = 0;
  std::int32_t endtime = 0;
  std::int32_t type = 0;
};

// How one device (one "connstr") behaves. The defaults connect and show video.
struct DeviceScript {
  ConnectOutcome connect = ConnectOutcome::kConnect;
  std::int32_t connect_error = -1;
  std::uint32_t connect_delay_ms = 20;
  int width = 352;  // stream 0; other streams give half of each
  int height = 288;
  int frames_per_second = 25;
  std::uint32_t wallmode = 0;
  // Records that a search reports and playback plays; when
  // empty and `generate_records` is set, a ten-minute record at each full
  // hour (a search reports at most 24).
  std::vector<Record> records;
  bool generate_records = true;
  bool fisheye = false;  // "OnFisheyeNotify" after "OnConnected"
  std::int32_t fisheye_notify = 1;
  bool talk_ok = true;                     // the talk results' ok value
  std::uint32_t audio_interval_ms = 100;   // an audio block this often while live video runs; 0: none
  int audio_block_bytes = 320;
  // "OnPlaybackUpdateTime" each time playback passes a multiple of this much
  // record time, and once at its end.
  std::uint32_t playback_report_ms = 1000;
  std::uint32_t download_step_ms = 100;     // one tenth of a download this often, after its start
};

struct Options {
  // true: time stands still until Advance. false: time runs with the
  // system's steady clock (the program's own use).
  bool manual_clock = true;
};

// Stops the library's threads, forgets every device, connector, script, the
// connector manager and the call log, and starts afresh. Connector handles
// start at 1 again.
KEVO_API void Reset(const Options& options = {});

KEVO_API void SetScript(const std::string& connstr, const DeviceScript& script);

// The next `count` calls of KEVO_V2_CreateConnector return 0.
KEVO_API void FailNextCreateConnector(int count = 1);

// The result of the next KEVO_V2_SetP2PServer calls (0 at start).
KEVO_API void SetP2PServerResult(int result);

// Virtual milliseconds since Reset.
KEVO_API std::uint64_t Now();

// Manual clock: runs, on the library's threads and in time order, everything
// due up to Now() + ms, and returns when it is done.
KEVO_API void Advance(std::uint64_t ms);

// The device side ends a connection: "OnDisconnected" with `error`, at once
// on the connection's thread (call Advance(0) to let it run).
KEVO_API void DropConnection(KevoHandle conn, std::int32_t error);

// The device sends serial data: "OnVconData" with these bytes.
KEVO_API void SendVconData(KevoHandle conn, const std::string& bytes);

// The library reports an exception of its own: the exception hook runs on the
// library's thread.
KEVO_API void RaiseException();

// One sequence for the call log and whatever else a test wants to order
// against it (the page-event sink of the tests).
KEVO_API std::uint64_t NextSequence();

struct LogEntry {
  std::uint64_t sequence;
  std::string text;  // "KEVO_V2_OpenVideo mgr=1 channel=0 stream=1 win=5 conn=7 url=" or "OnConnected handle=1 conn=7"
};

// Every device call and every callback but the per-picture and per-block ones
// (OnDrawFrame, OnAudioData, KEVO_V2_PlayAudio are counted instead), oldest
// first; the newest 20000 entries are kept.
KEVO_API std::vector<LogEntry> Log();
KEVO_API std::vector<std::string> LogTexts();
KEVO_API void ClearLog();

struct Counters {
  std::uint64_t draw_frames = 0;
  std::uint64_t audio_blocks = 0;
  std::uint64_t play_audio = 0;
};
KEVO_API Counters GetCounters();
// Pictures drawn into one window since Reset.
KEVO_API std::uint64_t DrawFrames(int window_index);

}  // namespace kevo_sim
