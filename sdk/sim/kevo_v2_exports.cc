// The exported device functions: each is written to the call log with its
// arguments, then carried out by the simulated devices.
#include <cstring>

#include "sdk/include/kevo_v2.h"
#include "sdk/sim/device_sim.h"
#include "sdk/sim/media_files.h"
#include "sdk/sim/sim_control.h"

namespace {

using kevo_sim::Simulator;

Simulator& Sim() { return Simulator::Instance(); }
kevo_sim::CallLog& Log() { return Sim().log(); }

// For log arguments: a null pointer given to %s is undefined, so it is written as "(null)", which
// keeps it apart from an empty string in the log.
const char* Text(const char* s) { return s != nullptr ? s : "(null)"; }
// For simulator arguments: building a std::string from null is undefined, so null becomes "" and
// the simulator sees no difference between the two.
std::string Str(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

extern "C" {

// The flag is only logged; it reaches no simulator state.
int SetDebugConf(int enable) {
  Log().Addf("SetDebugConf enable=%d", enable);
  return 0;
}

KevoHandle KEVO_V2_CreateConnectorManager(int reserved, SdkCallbackTable* table) {
  // The log tells whether a table was given, not its address, which could differ between runs and
  // make log texts hard to compare.
  Log().Addf("KEVO_V2_CreateConnectorManager reserved=%d table=%s", reserved, table != nullptr ? "set" : "(null)");
  return Sim().CreateManager(table);
}

KevoHandle KEVO_V2_Init(int width, int height, int reserved1, int reserved2, KevoHandle mgr, SdkInitBlock* block) {
  Log().Addf("KEVO_V2_Init width=%d height=%d reserved1=%d reserved2=%d mgr=%u block=%s", width, height, reserved1,
             reserved2, mgr, block != nullptr ? "set" : "(null)");
  // An unknown manager gives the handle 0 and Init is not called. The sizes and the block stop at
  // the log; Init takes no arguments.
  return Sim().ValidManager(mgr) ? Sim().Init() : 0;
}

int KEVO_V2_RequestDraw(KevoHandle gl, int reserved) {
  Log().Addf("KEVO_V2_RequestDraw gl=%u reserved=%d", gl, reserved);
  return 0;
}

// Writes no log entry. A zero gl gives 0 without asking the simulator; a nonzero one is not
// compared with the handle that Init returned, since MessageHandle takes no argument.
int KEVO_V2_MessageHandle(KevoHandle gl) { return gl != 0 ? Sim().MessageHandle() : 0; }

KevoHandle KEVO_V2_CreateConnector(KevoHandle mgr) {
  // Created before logging, unlike in the neighbouring functions, because the entry has to contain
  // the new handle. For an unknown manager the entry is still written and ends in "-> 0".
  const KevoHandle conn = Sim().ValidManager(mgr) ? Sim().CreateConnector() : 0;
  Log().Addf("KEVO_V2_CreateConnector mgr=%u -> %u", mgr, conn);
  return conn;
}

int KEVO_V2_ConnectDevice(KevoHandle mgr, KevoHandle conn, const char* connstr, const char* verify, int window_index,
                          int p2p_type, const char* ext_verify) {
  Log().Addf("KEVO_V2_ConnectDevice mgr=%u conn=%u connstr=%s verify=%s win=%d p2ptype=%d ext_verify=%s", mgr, conn,
             Text(connstr), Text(verify), window_index, p2p_type, Text(ext_verify));
  // Only the connector and the connection string take part in the connection; the verify strings,
  // window and p2p type are just logged. The 0 returned below does not tell whether a connection
  // came about, as ConnectDevice returns nothing and an unknown manager gives 0 too.
  if (Sim().ValidManager(mgr)) Sim().ConnectDevice(conn, Str(connstr));
  return 0;
}

// Takes std::string by value despite the C linkage, so the caller has to be C++ built with a
// compatible standard library. The arguments are logged and no device is registered in the
// simulator.
int KEVO_V2_regLvDevice(std::string connstr, std::string identity_id, std::string iot_id, std::string product_key,
                        std::string device_name) {
  Log().Addf("KEVO_V2_regLvDevice connstr=%s identity_id=%s iot_id=%s product_key=%s device_name=%s",
             connstr.c_str(), identity_id.c_str(), iot_id.c_str(), product_key.c_str(), device_name.c_str());
  return 0;
}

int KEVO_V2_SetP2PServer(const char* addr) {
  Log().Addf("KEVO_V2_SetP2PServer addr=%s", Text(addr));
  // The address has no influence on the result. It is read from the simulator, where a test sets
  // it beforehand through the control function SetP2PServerResult(int); this overload without
  // arguments is the reader.
  return Sim().SetP2PServerResult();
}

int KEVO_V2_UpdateAuthcode(const char* code) {
  Log().Addf("KEVO_V2_UpdateAuthcode code=%s", Text(code));
  return 0;
}

int KEVO_V2_DisconnectAll(KevoHandle mgr) {
  Log().Addf("KEVO_V2_DisconnectAll mgr=%u", mgr);
  if (Sim().ValidManager(mgr)) Sim().DisconnectAll();
  return 0;
}

int KEVO_V2_OpenVideo(KevoHandle mgr, int channel, int stream, int window_index, KevoHandle conn,
                      const char* video_url) {
  Log().Addf("KEVO_V2_OpenVideo mgr=%u channel=%d stream=%d win=%d conn=%u url=%s", mgr, channel, stream,
             window_index, conn, Text(video_url));
  // Note the order: the simulator takes the window before the connector, and gets no URL.
  if (Sim().ValidManager(mgr)) Sim().OpenVideo(channel, stream, window_index, conn);
  return 0;
}

int KEVO_V2_DisconnectVideo(KevoHandle mgr, int channel, int stream, int window_index, KevoHandle conn) {
  Log().Addf("KEVO_V2_DisconnectVideo mgr=%u channel=%d stream=%d win=%d conn=%u", mgr, channel, stream,
             window_index, conn);
  // Passes the connector alone, so the channel, stream and window given here do not narrow what is
  // disconnected; CloseVideo below passes the channel as well.
  if (Sim().ValidManager(mgr)) Sim().DisconnectVideo(conn);
  return 0;
}

int KEVO_V2_CloseVideo(KevoHandle mgr, int channel, int stream, KevoHandle conn) {
  Log().Addf("KEVO_V2_CloseVideo mgr=%u channel=%d stream=%d conn=%u", mgr, channel, stream, conn);
  if (Sim().ValidManager(mgr)) Sim().CloseVideo(channel, conn);
  return 0;
}

int KEVO_V2_ChangeStreamVideo(KevoHandle mgr, int channel, int old_stream, int stream, int window_index,
                              KevoHandle conn) {
  Log().Addf("KEVO_V2_ChangeStreamVideo mgr=%u channel=%d old=%d stream=%d win=%d conn=%u", mgr, channel, old_stream,
             stream, window_index, conn);
  // The stream to change is identified by window and connector. The channel and old_stream are
  // logged but not checked against what is playing there.
  if (Sim().ValidManager(mgr)) Sim().ChangeStream(stream, window_index, conn);
  return 0;
}

int KEVO_V2_SearchRecrod(KevoHandle mgr, std::uint32_t starttime, std::uint32_t endtime, int channel,
                         KevoHandle conn) {
  Log().Addf("KEVO_V2_SearchRecrod mgr=%u starttime=%u endtime=%u channel=%d conn=%u", mgr, starttime, endtime,
             channel, conn);
  // The channel is not passed on, so the search result cannot depend on it.
  if (Sim().ValidManager(mgr)) Sim().Search(starttime, endtime, conn);
  return 0;
}

int KEVO_V2_StartPlayback(KevoHandle mgr, std::uint32_t starttime, std::uint32_t endtime, int channel,
                          int window_index, KevoHandle conn, const char* video_url) {
  Log().Addf("KEVO_V2_StartPlayback mgr=%u starttime=%u endtime=%u channel=%d win=%d conn=%u url=%s", mgr,
             starttime, endtime, channel, window_index, conn, Text(video_url));
  if (Sim().ValidManager(mgr)) Sim().StartPlayback(starttime, endtime, channel, window_index, conn);
  return 0;
}

int KEVO_V2_StopPlayback(KevoHandle mgr, int channel, int window_index, KevoHandle conn) {
  Log().Addf("KEVO_V2_StopPlayback mgr=%u channel=%d win=%d conn=%u", mgr, channel, window_index, conn);
  if (Sim().ValidManager(mgr)) Sim().StopPlayback(window_index, conn);
  return 0;
}

int KEVO_V2_PausePlaybackEx(KevoHandle mgr, int channel, int window_index, KevoHandle conn) {
  Log().Addf("KEVO_V2_PausePlaybackEx mgr=%u channel=%d win=%d conn=%u", mgr, channel, window_index, conn);
  // Pausing names a window, while ContinuePlayback below gets only the connector, so resuming
  // cannot be limited to one window.
  if (Sim().ValidManager(mgr)) Sim().PausePlayback(window_index, conn);
  return 0;
}

int KEVO_V2_ContinuePlaybackEx(KevoHandle mgr, KevoHandle conn) {
  Log().Addf("KEVO_V2_ContinuePlaybackEx mgr=%u conn=%u", mgr, conn);
  if (Sim().ValidManager(mgr)) Sim().ContinuePlayback(conn);
  return 0;
}

int KEVO_V2_DoFastPlayback(KevoHandle mgr, int channel, KevoHandle conn, int fast) {
  Log().Addf("KEVO_V2_DoFastPlayback mgr=%u channel=%d conn=%u fast=%d", mgr, channel, conn, fast);
  // The speed is handed on as given; no range is checked at this level.
  if (Sim().ValidManager(mgr)) Sim().FastPlayback(conn, fast);
  return 0;
}

int KEVO_V2_StartDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn, std::uint32_t starttime,
                                  std::uint32_t endtime, const char* video_url, const char* output_file) {
  Log().Addf("KEVO_V2_StartDownloadPlayback mgr=%u channel=%d conn=%u starttime=%u endtime=%u url=%s output=%s", mgr,
             channel, conn, starttime, endtime, Text(video_url), Text(output_file));
  // A null output_file arrives as an empty name, though the log entry still shows "(null)".
  if (Sim().ValidManager(mgr)) Sim().StartDownload(channel, conn, starttime, endtime, Str(output_file));
  return 0;
}

int KEVO_V2_StopDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn) {
  Log().Addf("KEVO_V2_StopDownloadPlayback mgr=%u channel=%d conn=%u", mgr, channel, conn);
  if (Sim().ValidManager(mgr)) Sim().StopDownload(conn);
  return 0;
}

int KEVO_V2_ContinueDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn) {
  Log().Addf("KEVO_V2_ContinueDownloadPlayback mgr=%u channel=%d conn=%u", mgr, channel, conn);
  // Continue and pause share one simulator call: false resumes, true in the function below pauses.
  if (Sim().ValidManager(mgr)) Sim().PauseDownload(conn, false);
  return 0;
}

int KEVO_V2_PauseDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn) {
  Log().Addf("KEVO_V2_PauseDownloadPlayback mgr=%u channel=%d conn=%u", mgr, channel, conn);
  if (Sim().ValidManager(mgr)) Sim().PauseDownload(conn, true);
  return 0;
}

int KEVO_V2_CapturePicture(KevoHandle mgr, KevoHandle conn, const char* filename) {
  Log().Addf("KEVO_V2_CapturePicture mgr=%u conn=%u filename=%s", mgr, conn, Text(filename));
  // Here the simulator's own result goes back to the caller, as in the two recording functions
  // below; an unknown manager gives -1 without Capture being called.
  return Sim().ValidManager(mgr) ? Sim().Capture(conn, Str(filename)) : -1;
}

int KEVO_V2_StartRecord(KevoHandle mgr, KevoHandle conn, const char* filename) {
  Log().Addf("KEVO_V2_StartRecord mgr=%u conn=%u filename=%s", mgr, conn, Text(filename));
  return Sim().ValidManager(mgr) ? Sim().StartRecord(conn, Str(filename)) : -1;
}

int KEVO_V2_StopRecord(KevoHandle mgr, KevoHandle conn) {
  Log().Addf("KEVO_V2_StopRecord mgr=%u conn=%u", mgr, conn);
  return Sim().ValidManager(mgr) ? Sim().StopRecord(conn) : -1;
}

int KEVO_V2_GetMediaInfo(const char* path, std::int32_t* high, std::int32_t* wide, std::int32_t* dur) {
  Log().Addf("KEVO_V2_GetMediaInfo path=%s", Text(path));
  kevo_sim::MediaInfo info;
  // The null test has to come first, as it keeps ReadMediaInfo from being given a null path. On -1
  // the caller's outputs are left untouched. No manager is needed here.
  if (path == nullptr || !kevo_sim::ReadMediaInfo(path, info)) return -1;
  // Each output is optional, so a caller may pass null for values it doesn't want. Height comes
  // before width in the parameter list.
  if (high != nullptr) *high = info.height;
  if (wide != nullptr) *wide = info.width;
  if (dur != nullptr) *dur = info.duration_seconds;
  return 0;
}

int KEVO_V2_SendData(KevoHandle mgr, const char* data, int len, KevoHandle conn, int type) {
  // The precision bounds the read, so data needs no terminating zero. Printing also ends at a zero
  // byte: for the five bytes "ab\0cd" the text shows ab but len=5. Null data or a len of zero or
  // less gives precision 0; a negative precision would count as absent and read on to a
  // terminator.
  Log().Addf("KEVO_V2_SendData mgr=%u data=%.*s len=%d conn=%u type=%d", mgr,
             data != nullptr && len > 0 ? len : 0, data != nullptr ? data : "", len, conn, type);
  // The simulator gets the original pointer and length, not the values adjusted for the log, so it
  // has to cope with null data or a negative len itself.
  if (Sim().ValidManager(mgr)) Sim().SendData(conn, data, len);
  return 0;
}

int SpeakCommand(KevoHandle mgr, KevoHandle conn, int channel, int command) {
  Log().Addf("SpeakCommand mgr=%u conn=%u channel=%d command=%d", mgr, conn, channel, command);
  // The channel stays in the log; talk is handled per connector.
  if (Sim().ValidManager(mgr)) Sim().Speak(conn, command);
  return 0;
}

int KEVO_V2_AudioRadio(KevoHandle conn, int channel, std::string file, int type, std::string protocol, int is_real) {
  Log().Addf("KEVO_V2_AudioRadio conn=%u channel=%d file=%s type=%d protocol=%s isreal=%d", conn, channel,
             file.c_str(), type, protocol.c_str(), is_real);
  // There is no manager argument to check, and the simulator is not told about the file; the log
  // entry is the whole effect.
  return 0;
}

int KEVO_V2_PlayAudio(const void* data, int len) {
  (void)data;
  (void)len;
  // Calls are counted and leave no log entry; the audio bytes are never read, so data may be null.
  Sim().CountPlayAudio();
  return 0;
}

int KEVO_V2_StopAudio() {
  Log().Add("KEVO_V2_StopAudio");
  return 0;
}

int KEVO_V2_PtzCtrl2(KevoHandle mgr, int channel, int type, int param1, int param2, KevoHandle conn) {
  Log().Addf("KEVO_V2_PtzCtrl2 mgr=%u channel=%d type=%d param1=%d param2=%d conn=%u", mgr, channel, type, param1,
             param2, conn);
  // Movement is not simulated: the handles are logged unchecked, so an entry appears even for an
  // unknown manager or connector.
  return 0;
}

int KEVO_V2_StopPtz(KevoHandle mgr, int channel, KevoHandle conn) {
  Log().Addf("KEVO_V2_StopPtz mgr=%u channel=%d conn=%u", mgr, channel, conn);
  return 0;
}

int KEVO_V2_SetInstallMode(KevoHandle gl, int install_mode, int window_index) {
  Log().Addf("KEVO_V2_SetInstallMode gl=%u mode=%d win=%d", gl, install_mode, window_index);
  return 0;
}

int KEVO_V2_SwitchMode(KevoHandle gl, int mode, int window_index, int reserved) {
  Log().Addf("KEVO_V2_SwitchMode gl=%u mode=%d win=%d reserved=%d", gl, mode, window_index, reserved);
  return 0;
}

}  // extern "C"

namespace kevo_sim {

// The control functions act on the same process-wide instance as the exports above, so what is set
// here shapes later device calls.
void Reset(const Options& options) { Sim().Reset(options); }
void SetScript(const std::string& connstr, const DeviceScript& script) { Sim().SetScript(connstr, script); }
void FailNextCreateConnector(int count) { Sim().FailNextCreateConnector(count); }
void SetP2PServerResult(int result) { Sim().SetP2PServerResult(result); }
std::uint64_t Now() { return Sim().Now(); }
void Advance(std::uint64_t ms) { Sim().Advance(ms); }
void DropConnection(KevoHandle conn, std::int32_t error) { Sim().DropConnection(conn, error); }
void SendVconData(KevoHandle conn, const std::string& bytes) { Sim().SendVconData(conn, bytes); }
void RaiseException() { Sim().RaiseException(); }
// Static, so a number can be drawn without creating the simulator.
std::uint64_t NextSequence() { return CallLog::NextSequence(); }
// Within this namespace the name Log means this function, which returns the entries and hides the
// file-local helper that returns the CallLog. The functions here therefore go through Sim().log().
std::vector<LogEntry> Log() { return Sim().log().Entries(); }
std::vector<std::string> LogTexts() {
  std::vector<std::string> texts;
  for (const LogEntry& e : Sim().log().Entries()) texts.push_back(e.text);
  return texts;
}
void ClearLog() { Sim().log().Clear(); }
Counters GetCounters() { return Sim().GetCounters(); }
std::uint64_t DrawFrames(int window_index) { return Sim().DrawFrames(window_index); }

}  // namespace kevo_sim
