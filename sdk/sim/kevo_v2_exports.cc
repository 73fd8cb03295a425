// The exported functions; for now every device call is accepted and does nothing.
#include <atomic>

#include "sdk/include/kevo_v2.h"

namespace {
std::atomic<KevoHandle> g_next_connector{1};
}

extern "C" {

int SetDebugConf(int) { return 0; }
KevoHandle KEVO_V2_CreateConnectorManager(int, SdkCallbackTable*) { return 1; }
KevoHandle KEVO_V2_Init(int, int, int, int, KevoHandle, SdkInitBlock*) { return 1; }
int KEVO_V2_RequestDraw(KevoHandle, int) { return 0; }
int KEVO_V2_MessageHandle(KevoHandle) { return 0; }
KevoHandle KEVO_V2_CreateConnector(KevoHandle) { return g_next_connector++; }
int KEVO_V2_ConnectDevice(KevoHandle, KevoHandle, const char*, const char*, int, int, const char*) { return 0; }
int KEVO_V2_regLvDevice(std::string, std::string, std::string, std::string, std::string) { return 0; }
int KEVO_V2_SetP2PServer(const char*) { return 0; }
int KEVO_V2_UpdateAuthcode(const char*) { return 0; }
int KEVO_V2_DisconnectAll(KevoHandle) { return 0; }
int KEVO_V2_OpenVideo(KevoHandle, int, int, int, KevoHandle, const char*) { return 0; }
int KEVO_V2_DisconnectVideo(KevoHandle, int, int, int, KevoHandle) { return 0; }
int KEVO_V2_CloseVideo(KevoHandle, int, int, KevoHandle) { return 0; }
int KEVO_V2_ChangeStreamVideo(KevoHandle, int, int, int, int, KevoHandle) { return 0; }
int KEVO_V2_SearchRecrod(KevoHandle, std::uint32_t, std::uint32_t, int, KevoHandle) { return 0; }
int KEVO_V2_StartPlayback(KevoHandle, std::uint32_t, std::uint32_t, int, int, KevoHandle, const char*) { return 0; }
int KEVO_V2_StopPlayback(KevoHandle, int, int, KevoHandle) { return 0; }
int KEVO_V2_PausePlaybackEx(KevoHandle, int, int, KevoHandle) { return 0; }
int KEVO_V2_ContinuePlaybackEx(KevoHandle, KevoHandle) { return 0; }
int KEVO_V2_DoFastPlayback(KevoHandle, int, KevoHandle, int) { return 0; }
int KEVO_V2_StartDownloadPlayback(KevoHandle, int, KevoHandle, std::uint32_t, std::uint32_t, const char*,
                                  const char*) {
  return 0;
}
int KEVO_V2_StopDownloadPlayback(KevoHandle, int, KevoHandle) { return 0; }
int KEVO_V2_ContinueDownloadPlayback(KevoHandle, int, KevoHandle) { return 0; }
int KEVO_V2_PauseDownloadPlayback(KevoHandle, int, KevoHandle) { return 0; }
int KEVO_V2_CapturePicture(KevoHandle, KevoHandle, const char*) { return 0; }
int KEVO_V2_StartRecord(KevoHandle, KevoHandle, const char*) { return 0; }
int KEVO_V2_StopRecord(KevoHandle, KevoHandle) { return 0; }
int KEVO_V2_GetMediaInfo(const char*, std::int32_t*, std::int32_t*, std::int32_t*) { return -1; }
int KEVO_V2_SendData(KevoHandle, const char*, int, KevoHandle, int) { return 0; }
int SpeakCommand(KevoHandle, KevoHandle, int, int) { return 0; }
int KEVO_V2_AudioRadio(KevoHandle, int, std::string, int, std::string, int) { return 0; }
int KEVO_V2_PlayAudio(const void*, int) { return 0; }
int KEVO_V2_StopAudio() { return 0; }
int KEVO_V2_PtzCtrl2(KevoHandle, int, int, int, int, KevoHandle) { return 0; }
int KEVO_V2_StopPtz(KevoHandle, int, KevoHandle) { return 0; }
int KEVO_V2_SetInstallMode(KevoHandle, int, int) { return 0; }
int KEVO_V2_SwitchMode(KevoHandle, int, int, int) { return 0; }

}  // extern "C"
