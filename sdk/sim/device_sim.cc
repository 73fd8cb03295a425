/*
 * Simulates devices behind a callback interface: a call changes a connector's state under mutex_
 * and queues a task on the event clock, and the task later reports back through the caller's
 * callback table. A connector goes from idle to connecting to connected, and streams, playbacks
 * and searches asked for while connecting wait in lists that FinishConnect empties. Frames and
 * audio are chains of tasks that queue their own successor. Since queued tasks are not cancelled
 * one by one, the frame and connection tasks carry a stream id or session number and stop when it
 * no longer matches. Tasks pick up what they need under the lock and release it before calling
 * back, so a callback can call the simulator again.
 */
#include "sdk/sim/device_sim.h"

#include <algorithm>
#include <atomic>

#include "sdk/sim/records.h"
#include "sdk/sim/test_picture.h"

namespace kevo_sim {
namespace {

constexpr KevoHandle kRendererHandle = 1;

// Milliseconds between frames, rounded down: 30 frames per second gives 33, not 33.3. The clamp
// keeps the divisor above zero and the result at 1 or more, so a script with 0 ticks once a second
// and one with 5000 ticks each millisecond.
std::uint64_t FrameInterval(const DeviceScript& script) {
  const int fps = std::clamp(script.frames_per_second, 1, 1000);
  return static_cast<std::uint64_t>(1000 / fps);
}

// The window whose stream a recording takes: the first with live video. A
// connection shown in several windows sends its stream once.
int RecordedWindow(const auto& connector) {
  // The map is ordered by window, so the first live entry is the one with the lowest window
  // number. If that window closes, the next live one takes over.
  for (const auto& [window, s] : connector.streams) {
    if (!s.playback) return window;
  }
  return -1;
}

}  // namespace

// Left allocated on purpose: clock threads may still be running tasks at process exit, and those
// tasks use this object.
Simulator& Simulator::Instance() {
  static Simulator* instance = new Simulator();
  return *instance;
}

// The clock takes the same flag that Reset fills from manual_clock, so until the first Reset it is
// not a manual one.
Simulator::Simulator() : clock_(std::make_unique<EventClock>(false)) {}

// The context belongs to the caller, who may change it while clock threads run, so it is read
// atomically. The acquire pairs with a release store, making what the new context points to
// visible here. Callers read it anew for each callback rather than keeping it.
void* Simulator::Context(SdkCallbackTable* table) const {
  return std::atomic_ref<void*>(table->context).load(std::memory_order_acquire);
}

// The pointer is good only while mutex_ stays held, because Reset clears the map. Tasks therefore
// carry the handle and look the connector up again.
Simulator::Connector* Simulator::FindLocked(KevoHandle conn) {
  const auto it = connectors_.find(conn);
  return it == connectors_.end() ? nullptr : &it->second;
}

// clock_ is empty while Reset is swapping clocks; a task queued in that gap is dropped, as its
// state is about to be cleared.
void Simulator::ScheduleLocked(KevoHandle lane, std::uint64_t delay_ms, EventClock::Task task) {
  if (clock_) clock_->Schedule(lane, delay_ms, std::move(task));
}

// Stream 0 has the script's full size, other streams half of it: 1920x1080 becomes 960x540. The
// floor of 2 keeps a picture from having an empty side when the script's size is zero or tiny.
void Simulator::SizeOfStream(const DeviceScript& script, int stream_id, int& width, int& height) const {
  width = std::max(2, stream_id == 0 ? script.width : script.width / 2);
  height = std::max(2, stream_id == 0 ? script.height : script.height / 2);
}

// The table is kept by pointer, so it must outlive the callbacks. A second call replaces it for
// the whole simulator, though tasks that captured the earlier table still report there. A null
// table changes nothing.
KevoHandle Simulator::CreateManager(SdkCallbackTable* table) {
  std::lock_guard lock(mutex_);
  if (table == nullptr) return 0;
  table_ = table;
  manager_ = kManagerHandle;
  return manager_;
}

// The extra test for 0 makes handle 0 invalid before CreateManager and after Reset, when manager_
// itself is 0.
bool Simulator::ValidManager(KevoHandle mgr) {
  std::lock_guard lock(mutex_);
  return manager_ != 0 && mgr == manager_;
}

KevoHandle Simulator::Init() { return kRendererHandle; }

// Returns the frames drawn since the last call, at most 20, and starts the count again. After 35
// frames it returns 20, and the other 15 are forgotten rather than carried over.
int Simulator::MessageHandle() {
  std::lock_guard lock(mutex_);
  const auto busy = static_cast<int>(std::min<std::uint64_t>(frames_since_handle_, 20));
  frames_since_handle_ = 0;
  return busy;
}

KevoHandle Simulator::CreateConnector() {
  std::lock_guard lock(mutex_);
  // A requested failure uses up one count but no handle. Handles start at 1, which leaves 0 free
  // to mean failure.
  if (fail_create_ > 0) {
    --fail_create_;
    return 0;
  }
  const KevoHandle conn = next_conn_++;
  connectors_[conn].conn = conn;
  return conn;
}

// Connecting again on a live connector drops what it had without an OnDisconnected. The script is
// copied, so a later SetScript does not affect this connection; an unknown connstr gets the
// default script.
void Simulator::ConnectDevice(KevoHandle conn, const std::string& connstr) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  const auto script = scripts_.find(connstr);
  c->script = script != scripts_.end() ? script->second : DeviceScript{};
  c->connstr = connstr;
  c->streams.clear();
  c->pending.clear();
  c->pending_searches.clear();
  c->download.reset();
  c->recording.reset();
  c->state = LinkState::kConnecting;
  // The new number makes tasks of an earlier connection stale, including a FinishConnect still
  // waiting in the queue.
  const std::uint64_t session = ++c->session;
  // A silent device stays in kConnecting with no callback, and requests keep gathering until it is
  // disconnected or connected again.
  if (c->script.connect == ConnectOutcome::kSilent) return;
  ScheduleLocked(conn, c->script.connect_delay_ms, [this, conn, session] { FinishConnect(conn, session); });
}

void Simulator::FinishConnect(KevoHandle conn, std::uint64_t session) {
  SdkCallbackTable* table;
  bool connected;
  std::int32_t error;
  bool fisheye;
  std::int32_t notify;
  {
    std::lock_guard lock(mutex_);
    Connector* c = FindLocked(conn);
    // A disconnect or a newer ConnectDevice during the delay has already changed the session, so
    // this attempt ends without a report.
    if (c == nullptr || c->session != session || c->state != LinkState::kConnecting) return;
    table = table_;
    connected = c->script.connect == ConnectOutcome::kConnect;
    error = c->script.connect_error;
    fisheye = c->script.fisheye;
    notify = c->script.fisheye_notify;
    if (connected) {
      // The state must change before the waiting searches are scheduled: ScheduleSearchLocked
      // looks for records only on a connected device. The failure branch relies on the same order
      // to get empty answers.
      c->state = LinkState::kConnected;
      std::vector<Stream> pending = std::move(c->pending);
      c->pending.clear();
      for (Stream& s : pending) AddStreamLocked(*c, s);
      for (const SearchRange& search : c->pending_searches) ScheduleSearchLocked(*c, search);
      c->pending_searches.clear();
      if (c->download) StartDownloadLocked(*c);
      if (c->script.audio_interval_ms > 0) {
        ScheduleLocked(conn, c->script.audio_interval_ms, [this, conn, session] { AudioTick(conn, session); });
      }
    } else {
      c->state = LinkState::kIdle;
      c->pending.clear();
      for (const SearchRange& search : c->pending_searches) ScheduleSearchLocked(*c, search);  // found nothing
      c->pending_searches.clear();
      if (c->download) FailDownloadLocked(*c);
      ++c->session;
    }
  }
  if (table == nullptr) return;
  if (connected) {
    log_.Addf("OnConnected handle=%u conn=%u", kManagerHandle, conn);
    // The first frame and audio tasks were queued above, but on this connector's own thread, so
    // they cannot run until this task and its callbacks return.
    if (table->OnConnected != nullptr) table->OnConnected(kManagerHandle, conn, Context(table));
    if (fisheye && table->OnFisheyeNotify != nullptr) {
      log_.Addf("OnFisheyeNotify conn=%u notify=%d", conn, notify);
      const std::int32_t result = table->OnFisheyeNotify(conn, notify, Context(table));
      log_.Addf("OnFisheyeNotify returned %d", result);
    }
  } else {
    log_.Addf("OnDisconnected handle=%u conn=%u error=%d", kManagerHandle, conn, error);
    if (table->OnDisconnected != nullptr) table->OnDisconnected(kManagerHandle, conn, error, Context(table));
  }
}

// The connector is idle at once, while OnDisconnected follows after delay_ms. Clearing the streams
// stops the frame chains and the new session number stops audio. Waiting searches are dropped
// unanswered, unlike after a failed connect. The table is captured now, so the report goes to
// whoever held it when the connection ended.
void Simulator::EndConnectionLocked(Connector& c, std::int32_t error, std::uint64_t delay_ms) {
  c.state = LinkState::kIdle;
  c.streams.clear();
  c.pending.clear();
  c.pending_searches.clear();
  c.download.reset();
  c.recording.reset();
  ++c.session;
  SdkCallbackTable* table = table_;
  const KevoHandle conn = c.conn;
  ScheduleLocked(conn, delay_ms, [this, table, conn, error] {
    if (table == nullptr) return;
    log_.Addf("OnDisconnected handle=%u conn=%u error=%d", kManagerHandle, conn, error);
    if (table->OnDisconnected != nullptr) table->OnDisconnected(kManagerHandle, conn, error, Context(table));
  });
}

void Simulator::DisconnectVideo(KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  // An idle connector reports nothing, so disconnecting twice gives one OnDisconnected.
  if (c == nullptr || c->state == LinkState::kIdle) return;
  EndConnectionLocked(*c, 0, kReplyDelayMs);
}

void Simulator::DisconnectAll() {
  std::lock_guard lock(mutex_);
  for (auto& [conn, c] : connectors_) {
    if (c.state != LinkState::kIdle) EndConnectionLocked(c, 0, kReplyDelayMs);
  }
}

// Like a disconnect, but with the given error and no delay. The callback still comes from the
// connector's thread, not from inside this call.
void Simulator::DropConnection(KevoHandle conn, std::int32_t error) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || c->state == LinkState::kIdle) return;
  EndConnectionLocked(*c, error, 0);
}

// Gives the stream a fresh id and starts its frame chain, with the first frame one interval later.
// A stream already in the window is replaced without a callback; its queued tick sees a different
// id and stops.
void Simulator::AddStreamLocked(Connector& c, Stream stream) {
  stream.id = next_id_++;
  SizeOfStream(c.script, stream.stream_id, stream.width, stream.height);
  const KevoHandle conn = c.conn;
  const int window = stream.window;
  const std::uint64_t id = stream.id;
  c.streams[window] = stream;
  ScheduleLocked(conn, FrameInterval(c.script), [this, conn, window, id] { FrameTick(conn, window, id); });
}

void Simulator::OpenVideo(int channel, int stream, int window, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || c->state == LinkState::kIdle) return;
  Stream s;
  s.channel = channel;
  s.stream_id = stream;
  s.window = window;
  // The script's size is applied only once the stream is added after connecting. If two requests
  // name the same window, the later one wins, as they are added in order.
  if (c->state == LinkState::kConnecting) {
    c->pending.push_back(s);
  } else {
    AddStreamLocked(*c, s);
  }
}

// Works by channel, so it closes that channel in each window showing it live; playbacks of the
// channel go on.
void Simulator::CloseVideo(int channel, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  std::erase_if(c->streams, [channel](const auto& entry) {
    return !entry.second.playback && entry.second.channel == channel;
  });
  std::erase_if(c->pending, [channel](const Stream& s) { return !s.playback && s.channel == channel; });
}

void Simulator::ChangeStream(int stream, int window, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  const auto it = c->streams.find(window);
  if (it == c->streams.end() || it->second.playback) return;
  // The id stays, so the running frame chain carries on without a break. Clearing first_sent makes
  // the next frame report OnFirstFrame again, with the new size.
  it->second.stream_id = stream;
  SizeOfStream(c->script, stream, it->second.width, it->second.height);
  it->second.first_sent = false;
}

void Simulator::StartPlayback(std::uint32_t starttime, std::uint32_t endtime, int channel, int window,
                              KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || c->state == LinkState::kIdle) return;
  Stream s;
  s.playback = true;
  s.channel = channel;
  s.window = window;
  // An end before the start plays on to the end of the day's records.
  const std::uint64_t wanted_end =
      endtime > starttime ? endtime : std::min<std::uint64_t>(std::uint64_t{starttime} + 86400, UINT32_MAX);
  // Also the record that began before the start and runs on past it.
  s.records = RecordsIn(c->script, starttime > kRecordLength ? starttime - kRecordLength : 0,
                        static_cast<std::uint32_t>(wanted_end));
  std::sort(s.records.begin(), s.records.end(),
            [](const Record& a, const Record& b) { return a.starttime < b.starttime; });
  // Play ends at the wanted end or the last record's end, whichever is earlier, but not before the
  // start. With a start of 1000 s, a wanted end of 2000 s and last_end at 1500000 ms, end_ms is
  // 1500000. With no records last_end is 0, and end_ms equals the start. The sums use 64 bits
  // because present-day seconds times 1000 do not fit in 32.
  std::uint64_t last_end = 0;
  for (const Record& r : s.records) last_end = std::max<std::uint64_t>(last_end, RecordMs(r.endtime));
  s.end_ms = std::max(std::min(wanted_end * 1000, last_end), std::uint64_t{starttime} * 1000);
  s.position_ms = PlayableFrom(s.records, std::uint64_t{starttime} * 1000, s.end_ms);
  if (c->state == LinkState::kConnecting) {
    c->pending.push_back(s);
  } else {
    AddStreamLocked(*c, s);
  }
}

// Erasing the stream is enough: its queued tick finds nothing and stops, without the last time
// report a playback gives at its natural end.
void Simulator::StopPlayback(int window, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  const auto it = c->streams.find(window);
  if (it != c->streams.end() && it->second.playback) c->streams.erase(it);
}

// A paused playback keeps ticking but draws nothing and holds its position, so resuming needs no
// new task.
void Simulator::PausePlayback(int window, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  const auto it = c->streams.find(window);
  if (it != c->streams.end() && it->second.playback) it->second.paused = true;
}

// No window is given, so this resumes each paused playback of the connector.
void Simulator::ContinuePlayback(KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  for (auto& [window, s] : c->streams) {
    if (s.playback) s.paused = false;
  }
}

void Simulator::FastPlayback(KevoHandle conn, int fast) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  for (auto& [window, s] : c->streams) {
    // Speed changes how far record time moves per tick, not how often ticks come: at 25 frames per
    // second, speed 4 moves 160 ms every 40 ms. Values below 1 play at normal speed.
    if (s.playback) s.speed = fast >= 1 ? fast : 1;
  }
}

void Simulator::FrameTick(KevoHandle conn, int window, std::uint64_t stream_id) {
  std::vector<std::uint8_t> picture;  // lives only during the callbacks
  SdkCallbackTable* table;
  bool first = false;
  bool draw = false;
  bool report = false;
  std::int32_t time = 0;
  std::uint32_t wallmode = 0;
  int width = 0;
  int height = 0;
  {
    std::lock_guard lock(mutex_);
    Connector* c = FindLocked(conn);
    if (c == nullptr) return;
    const auto it = c->streams.find(window);
    // The window may have been closed, or reused by a newer stream with its own chain. Without the
    // id test, two chains would drive one stream and double its frame rate.
    if (it == c->streams.end() || it->second.id != stream_id) return;
    Stream& s = it->second;
    table = table_;
    const std::uint64_t interval = FrameInterval(c->script);
    bool ended = false;
    if (s.playback && s.position_ms >= s.end_ms) {
      ended = true;  // nothing (more) to play
    } else if (!s.paused) {
      width = s.width;
      height = s.height;
      if (s.playback) {
        // The picture shows the position before it moves on, so the first frame is the one at the
        // starting point.
        RenderRecordPicture(conn, s.position_ms, width, height, picture);
        const std::uint64_t before = s.position_ms;
        s.position_ms = PlayableFrom(s.records, s.position_ms + interval * static_cast<std::uint64_t>(s.speed),
                                     s.end_ms);
        ended = s.position_ms >= s.end_ms;
        // A time report is due when the position passes a multiple of the report interval. With
        // 1000 ms, going from 10960 to 11000 changes the quotient from 10 to 11 and reports 11 s.
        // The floor of 1 prevents a division by zero.
        const std::uint64_t every = std::max<std::uint64_t>(c->script.playback_report_ms, 1);
        if (!ended && s.position_ms / every > before / every) {
          report = true;
          time = static_cast<std::int32_t>(s.position_ms / 1000);
        }
      } else {
        RenderTestPicture(conn, s.frame, width, height, picture);
        // Checking the window keeps a connection shown in several windows from writing its
        // pictures to the recording more than once.
        if (c->recording && window == RecordedWindow(*c)) RecordLocked(*c, s.frame, picture, width, height);
        ++s.frame;
      }
      first = !s.first_sent;
      s.first_sent = true;
      draw = true;
      wallmode = c->script.wallmode;
      ++counters_.draw_frames;
      ++window_frames_[window];
      ++frames_since_handle_;
    }
    if (ended) {
      // The end of what there is to play: one last time report, the end's.
      report = true;
      time = static_cast<std::int32_t>(s.end_ms / 1000);
      // This ends the chain, as no successor is queued. The stream is gone from here on, so the
      // callbacks below use only the local copies; a picture made in this same tick is still
      // drawn.
      c->streams.erase(it);
    } else {
      ScheduleLocked(conn, interval, [this, conn, window, stream_id] { FrameTick(conn, window, stream_id); });
    }
  }
  if (table == nullptr) return;
  // The order matters to the receiver: the size is announced first, then the picture is drawn,
  // then the time is reported.
  if (first) {
    log_.Addf("OnFirstFrame handle=%u wallmode=%u width=%d height=%d conn=%u", kManagerHandle, wallmode, width,
              height, conn);
    if (table->OnFirstFrame != nullptr) {
      table->OnFirstFrame(kManagerHandle, wallmode, width, height, conn, Context(table));
    }
  }
  if (draw && table->OnDrawFrame != nullptr) {
    table->OnDrawFrame(0, picture.data(), 0, width, height, 0, Context(table), window, 0);
  }
  if (report) {
    log_.Addf("OnPlaybackUpdateTime handle=%u time=%d conn=%u", kManagerHandle, time, conn);
    if (table->OnPlaybackUpdateTime != nullptr) {
      table->OnPlaybackUpdateTime(kManagerHandle, time, 0, 0, conn, Context(table));
    }
  }
}

void Simulator::AudioTick(KevoHandle conn, std::uint64_t session) {
  std::vector<std::uint8_t> block;  // lives only during the callback
  SdkCallbackTable* table;
  {
    std::lock_guard lock(mutex_);
    Connector* c = FindLocked(conn);
    if (c == nullptr || c->session != session || c->state != LinkState::kConnected) return;
    table = table_;
    const bool live = std::any_of(c->streams.begin(), c->streams.end(),
                                  [](const auto& entry) { return !entry.second.playback; });
    // Queued before the checks below, so the chain survives while no live video is open and sound
    // begins when a stream is opened later. Playback alone gives no audio.
    ScheduleLocked(conn, c->script.audio_interval_ms, [this, conn, session] { AudioTick(conn, session); });
    if (!live || c->script.audio_block_bytes <= 0) return;
    block.resize(static_cast<std::size_t>(c->script.audio_block_bytes));
    // A repeating ramp of 0, 16, 32 up to 240 that starts over every 16 bytes, so the content is
    // the same in each block.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((i * 16) & 0xFF);
    ++counters_.audio_blocks;
  }
  if (table != nullptr && table->OnAudioData != nullptr) {
    table->OnAudioData(conn, block.data(), static_cast<std::int32_t>(block.size()), Context(table));
  }
}

// A search on an idle connector is still answered, with an empty result; one on an unknown handle
// is not.
void Simulator::Search(std::uint32_t starttime, std::uint32_t endtime, KevoHandle conn) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr) return;
  if (c->state == LinkState::kConnecting) {
    c->pending_searches.push_back(SearchRange{starttime, endtime});  // answered once connected
    return;
  }
  ScheduleSearchLocked(*c, SearchRange{starttime, endtime});
}

// Records are looked up now and copied into the task, so a disconnect during the reply delay does
// not change or cancel the answer.
void Simulator::ScheduleSearchLocked(const Connector& c, SearchRange search) {
  std::vector<Record> records;
  if (c.state == LinkState::kConnected) records = RecordsIn(c.script, search.starttime, search.endtime);
  SdkCallbackTable* table = table_;
  const KevoHandle conn = c.conn;
  ScheduleLocked(conn, kReplyDelayMs, [this, table, conn, records] {
    if (table == nullptr) return;
    const auto report = [&](const Record& r, std::uint32_t theend) {
      log_.Addf("OnSearchRecData handle=%u starttime=%d endtime=%d type=%d conn=%u theend=%u", kManagerHandle,
                r.starttime, r.endtime, r.type, conn, theend);
      if (table->OnSearchRecData != nullptr) {
        table->OnSearchRecData(kManagerHandle, r.starttime, r.endtime, r.type, conn, theend, Context(table));
      }
    };
    // The receiver waits for theend, so an empty result is sent as one default record with theend
    // set to 1. Three records would be sent with 0, 0 and 1.
    if (records.empty()) {
      report(Record{}, 1);
      return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) report(records[i], i + 1 == records.size() ? 1 : 0);
  });
}

// Echoes the bytes back as serial data after the reply delay. They are copied before returning, so
// the caller may reuse its buffer at once. The link is checked only here: a later disconnect does
// not hold back the echo.
void Simulator::SendData(KevoHandle conn, const char* data, int len) {
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  if (c == nullptr || c->state != LinkState::kConnected || data == nullptr || len <= 0) return;
  std::string bytes(data, static_cast<std::size_t>(len));
  SdkCallbackTable* table = table_;
  ScheduleLocked(conn, kReplyDelayMs, [this, table, conn, bytes = std::move(bytes)] {
    if (table == nullptr) return;
    log_.Addf("OnVconData handle=%u len=%zu conn=%u", kManagerHandle, bytes.size(), conn);
    // A copy that lives only during the call.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (table->OnVconData != nullptr) {
      table->OnVconData(kManagerHandle, copy.data(), static_cast<std::int32_t>(copy.size()), conn, Context(table));
    }
  });
}

// Needs a known connector but not a connected one. An empty string is delivered too, with length
// 0, unlike in SendData.
void Simulator::SendVconData(KevoHandle conn, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (FindLocked(conn) == nullptr) return;
  SdkCallbackTable* table = table_;
  ScheduleLocked(conn, 0, [this, table, conn, bytes] {
    if (table == nullptr) return;
    log_.Addf("OnVconData handle=%u len=%zu conn=%u", kManagerHandle, bytes.size(), conn);
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (table->OnVconData != nullptr) {
      table->OnVconData(kManagerHandle, copy.data(), static_cast<std::int32_t>(copy.size()), conn, Context(table));
    }
  });
}

void Simulator::Speak(KevoHandle conn, int command) {
  if (command != 0 && command != 2) return;  // hang-up and pause report nothing
  std::lock_guard lock(mutex_);
  Connector* c = FindLocked(conn);
  // An unknown or unconnected handle still gets an answer, with ok at 0, so a caller waiting for
  // the result is not left hanging.
  const std::uint32_t ok = c != nullptr && c->state == LinkState::kConnected && c->script.talk_ok ? 1 : 0;
  SdkCallbackTable* table = table_;
  ScheduleLocked(conn, kReplyDelayMs, [this, table, command, ok] {
    if (table == nullptr) return;
    log_.Addf("OnSpeakResult type=%d ok=%u", command, ok);
    if (table->OnSpeakResult != nullptr) table->OnSpeakResult(0, 0, command, ok, Context(table));
  });
}

int Simulator::SetP2PServerResult() {
  std::lock_guard lock(mutex_);
  return p2p_result_;
}

void Simulator::CountPlayAudio() {
  std::lock_guard lock(mutex_);
  ++counters_.play_audio;
}

void Simulator::RaiseException() {
  std::lock_guard lock(mutex_);
  SdkCallbackTable* table = table_;
  // Lane 0 is the library's own thread, as this event belongs to no connector.
  ScheduleLocked(0, 0, [this, table] {
    if (table == nullptr) return;
    log_.Add("OnSdkException");
    if (table->OnSdkException != nullptr) table->OnSdkException();
  });
}

// The old clock is taken out under the lock but destroyed outside it: the join waits for running
// tasks, and those may need mutex_. For the same reason this must not be called from a callback,
// which would wait for its own thread. State is cleared only after the join, so no old task can
// touch the new state.
void Simulator::Reset(const Options& options) {
  std::unique_ptr<EventClock> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(clock_);
  }
  old.reset();  // joins the thread; no task runs after this
  std::lock_guard lock(mutex_);
  table_ = nullptr;
  manager_ = 0;
  connectors_.clear();
  next_conn_ = 1;
  scripts_.clear();
  fail_create_ = 0;
  p2p_result_ = 0;
  counters_ = {};
  window_frames_.clear();
  frames_since_handle_ = 0;
  log_.Clear();
  clock_ = std::make_unique<EventClock>(options.manual_clock);
}

// Read by ConnectDevice, so it applies from the next connect on.
void Simulator::SetScript(const std::string& connstr, const DeviceScript& script) {
  std::lock_guard lock(mutex_);
  scripts_[connstr] = script;
}

// Replaces the remaining count rather than adding to it; 0 cancels failures still to come.
void Simulator::FailNextCreateConnector(int count) {
  std::lock_guard lock(mutex_);
  fail_create_ = count;
}

void Simulator::SetP2PServerResult(int result) {
  std::lock_guard lock(mutex_);
  p2p_result_ = result;
}

std::uint64_t Simulator::Now() {
  std::lock_guard lock(mutex_);
  // Reads 0 during the moment when Reset has no clock in place.
  return clock_ ? clock_->Now() : 0;
}

// The lock is released first because tasks that come due need mutex_ themselves. The bare pointer
// stays good only if no Reset runs at the same time.
void Simulator::Advance(std::uint64_t ms) {
  EventClock* clock;
  {
    std::lock_guard lock(mutex_);
    clock = clock_.get();
  }
  if (clock != nullptr) clock->Advance(ms);
}

Counters Simulator::GetCounters() {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Counts by window number alone, adding up frames from different connectors and from streams that
// have since closed. A window that was never drawn gives 0.
std::uint64_t Simulator::DrawFrames(int window) {
  std::lock_guard lock(mutex_);
  const auto it = window_frames_.find(window);
  return it == window_frames_.end() ? 0 : it->second;
}

}  // namespace kevo_sim
