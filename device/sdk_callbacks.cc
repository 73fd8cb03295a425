#include "device/sdk_callbacks.h"

#include <atomic>
#include <cstdio>

#include "base/crash_handler.h"
#include "base/debug_log.h"
#include "device/device_client.h"
#include "device/device_events.h"

namespace cv {

SdkCallbackTable g_sdkCallbackTable{};

namespace {
void RunCrashPath() { SeTranslator(0, nullptr); }
std::atomic<void (*)()> g_exceptionPath{RunCrashPath};
}  // namespace

void SetSdkExceptionPath(void (*path)()) { g_exceptionPath.store(path != nullptr ? path : RunCrashPath); }

void InstallSdkCallbacks(SdkCallbackTable& table) {
  table.OnSearchRecData = sdk_callbacks::OnSearchRecData;
  table.OnConnected = sdk_callbacks::OnConnected;
  table.OnDisconnected = sdk_callbacks::OnDisconnected;
  table.OnPlaybackUpdateTime = sdk_callbacks::OnPlaybackUpdateTime;
  table.OnDownLoadProgressUpdate = sdk_callbacks::OnDownLoadProgressUpdate;
  table.OnFirstFrame = sdk_callbacks::OnFirstFrame;
  table.OnVconData = sdk_callbacks::OnVconData;
  table.OnDrawFrame = sdk_callbacks::OnDrawFrame;
  table.OnFisheyeNotify = sdk_callbacks::OnFisheyeNotify;
  table.OnAudioData = sdk_callbacks::OnAudioData;
  table.OnSpeakResult = sdk_callbacks::OnSpeakResult;
  table.OnSdkException = sdk_callbacks::OnSdkException;
}

namespace sdk_callbacks {
namespace {

DeviceClient* ClientOf(void* context) { return static_cast<DeviceClient*>(context); }

}  // namespace

void OnSearchRecData(KevoHandle handle, std::int32_t starttime, std::int32_t endtime, std::int32_t type,
                     KevoHandle conn, std::uint32_t theend, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  const std::string text = OnSearchRecDataEvent(handle, starttime, endtime, type, conn,
                                                static_cast<std::uint8_t>(theend), client->GetUsrData(conn));
  DebugLog("%s\n", text.c_str());
  client->page().SendToPage(text);
}

void OnConnected(KevoHandle handle, KevoHandle conn, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  char line[128];
  std::snprintf(line, sizeof line, "ppapi callback OnConnected, ctx:%p, conn:%u\n", context, conn);
  client->WriteStandardOutput(line);
  client->page().SendToPage(OnConnectedEvent(handle, conn, client->GetUsrData(conn)));
}

void OnDisconnected(KevoHandle handle, KevoHandle conn, std::int32_t error, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  client->OnConnectorDisconnected(handle, conn, error);
}

void OnPlaybackUpdateTime(KevoHandle handle, std::int32_t time, std::int32_t, std::int32_t, KevoHandle conn,
                          void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  client->page().SendToPage(OnPlaybackUpdateTimeEvent(handle, time, conn, client->GetUsrData(conn)));
}

void OnDownLoadProgressUpdate(KevoHandle handle, std::uint64_t value, std::int32_t progress, KevoHandle conn,
                              void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  client->page().SendToPage(OnDownLoadProgressUpdateEvent(handle, DownloadProgressNumber(value, progress), conn,
                                                          client->GetUsrData(conn)));
}

void OnFirstFrame(KevoHandle handle, std::uint32_t wallmode, std::int32_t videowidth, std::int32_t videoheight,
                  KevoHandle conn, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  if (client->GetPModule_ctx(conn) == nullptr) return;
  client->page().SendToPage(OnFirstFrameEvent(handle, static_cast<std::uint8_t>(wallmode), conn,
                                              client->GetUsrData(conn), videowidth, videoheight));
}

void OnVconData(KevoHandle handle, const std::uint8_t* data, std::int32_t len, KevoHandle conn, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  client->page().SendToPage(OnVconDataEvent(handle, VconPayload(data, len), conn, client->GetUsrData(conn)));
}

void OnDrawFrame(std::int32_t, const std::uint8_t* picture, std::int32_t, std::int32_t width, std::int32_t height,
                 std::int32_t, void* context, std::int32_t window_index, std::int32_t flag) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr || picture == nullptr) return;
  client->GetVideo()->DisplayVideo(picture, width, height, flag, window_index);
}

std::int32_t OnFisheyeNotify(KevoHandle conn, std::int32_t notify, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return -1;
  char line[96];
  std::snprintf(line, sizeof line, "************************************OnFisheyeNotify : %d\n", notify);
  client->WriteStandardOutput(line);
  ModuleCtx* module = client->GetPModule_ctx(conn);
  if (module == nullptr) return -1;
  std::int32_t window_index;
  std::int8_t installmode;
  {
    std::lock_guard lock(client->modules_lock());
    module->isfisheye = 1;
    window_index = module->winIndex;
    installmode = module->installmode;
  }
  KEVO_V2_SetInstallMode(client->GetGLHandle(), installmode, window_index);
  return KEVO_V2_SwitchMode(client->GetGLHandle(), 1, window_index, 0);
}

void OnAudioData(KevoHandle conn, const void* data, std::int32_t len, void* context) {
  DeviceClient* client = ClientOf(context);
  if (client == nullptr) return;
  if (client->CheckAudioConn(conn) == 0) KEVO_V2_PlayAudio(data, len);
}

void OnSpeakResult(std::int32_t, std::int32_t, std::int32_t type, std::uint32_t ok, void* context) {
  DeviceClient* client = context != nullptr ? ClientOf(context) : ProcessDeviceClient();
  if (client == nullptr) return;
  if (const auto text = SpeakResultEvent(type, (ok & 0xFF) != 0)) client->page().SendToPage(*text);
}

void OnSdkException() { g_exceptionPath.load()(); }

}  // namespace sdk_callbacks
}  // namespace cv
