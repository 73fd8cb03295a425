// The device library's interface: connector manager, connectors, video,
// playback, download, record search, capture, recording, talk, audio, PTZ,
// fisheye, media information and rendering into a given OpenGL context.
//
// Handles are 32-bit: the connector manager, a connector ("conn") and the
// renderer are 0 on failure. Texts are zero-terminated UTF-8 and need to live
// only for the call. Any thread may call; results reach the caller through
// the callbacks of SdkCallbackTable, which run on the library's own threads
// with no lock of the library held. The library keeps the addresses of the
// callback table and the init block for the rest of the process.
#pragma once

#include <cstdint>
#include <string>

#define KEVO_API __attribute__((visibility("default")))

using KevoHandle = std::uint32_t;

extern "C" {

// Callbacks, in the order of the table. `context` is the table's context at
// the moment of the call. Buffers handed to a callback live only during it.
using KevoOnSearchRecData = void (*)(KevoHandle handle, std::int32_t starttime, std::int32_t endtime,
                                     std::int32_t type, KevoHandle conn, std::uint32_t theend, void* context);
using KevoOnConnected = void (*)(KevoHandle handle, KevoHandle conn, void* context);
using KevoOnDisconnected = void (*)(KevoHandle handle, KevoHandle conn, std::int32_t error, void* context);
using KevoOnPlaybackUpdateTime = void (*)(KevoHandle handle, std::int32_t time, std::int32_t reserved1,
                                          std::int32_t reserved2, KevoHandle conn, void* context);
using KevoOnDownLoadProgressUpdate = void (*)(KevoHandle handle, std::uint64_t value, std::int32_t progress,
                                              KevoHandle conn, void* context);
using KevoOnFirstFrame = void (*)(KevoHandle handle, std::uint32_t wallmode, std::int32_t videowidth,
                                  std::int32_t videoheight, KevoHandle conn, void* context);
using KevoOnVconData = void (*)(KevoHandle handle, const std::uint8_t* data, std::int32_t len, KevoHandle conn,
                                void* context);
// `picture` is I420 (Y, then U, then V planes, no padding) of width x height.
using KevoOnDrawFrame = void (*)(std::int32_t reserved1, const std::uint8_t* picture, std::int32_t reserved2,
                                 std::int32_t width, std::int32_t height, std::int32_t reserved3, void* context,
                                 std::int32_t window_index, std::int32_t flag);
using KevoOnFisheyeNotify = std::int32_t (*)(KevoHandle conn, std::int32_t notify, void* context);
using KevoOnAudioData = void (*)(KevoHandle conn, const void* data, std::int32_t len, void* context);
using KevoOnSpeakResult = void (*)(std::int32_t reserved1, std::int32_t reserved2, std::int32_t type,
                                   std::uint32_t ok, void* context);
using KevoOnSdkException = void (*)();

// Window handles are X11 window ids.
using KevoWindow = unsigned long;
inline constexpr int kKevoWindowCount = 64;

// Static storage for the whole process. Only `context` changes after the
// table has been handed over; both sides access it with std::atomic_ref
// (release store, acquire load).
struct SdkCallbackTable {
  void* context;
  KevoOnSearchRecData OnSearchRecData;
  KevoOnConnected OnConnected;
  KevoOnDisconnected OnDisconnected;
  KevoOnPlaybackUpdateTime OnPlaybackUpdateTime;
  KevoOnDownLoadProgressUpdate OnDownLoadProgressUpdate;
  KevoOnFirstFrame OnFirstFrame;
  KevoOnVconData OnVconData;
  KevoOnDrawFrame OnDrawFrame;
  KevoOnFisheyeNotify OnFisheyeNotify;
  KevoOnAudioData OnAudioData;
  KevoOnSpeakResult OnSpeakResult;
  KevoWindow windows[kKevoWindowCount];
  KevoOnSdkException OnSdkException;
};

using KevoInitHook = void (*)();

// Static storage for the whole process; handed to KEVO_V2_Init.
struct SdkInitBlock {
  std::uint8_t reserved[2052];
  KevoInitHook hook1;
  KevoInitHook hook2;
};

// Start-up and rendering.
KEVO_API int SetDebugConf(int enable);
KEVO_API KevoHandle KEVO_V2_CreateConnectorManager(int reserved, SdkCallbackTable* table);
// Render thread, with its OpenGL context current.
KEVO_API KevoHandle KEVO_V2_Init(int width, int height, int reserved1, int reserved2, KevoHandle mgr,
                                 SdkInitBlock* block);
KEVO_API int KEVO_V2_RequestDraw(KevoHandle gl, int reserved);
// Returns how busy the renderer is: the higher, the less the caller pauses.
KEVO_API int KEVO_V2_MessageHandle(KevoHandle gl);

// Connections.
KEVO_API KevoHandle KEVO_V2_CreateConnector(KevoHandle mgr);
KEVO_API int KEVO_V2_ConnectDevice(KevoHandle mgr, KevoHandle conn, const char* connstr, const char* verify,
                                   int window_index, int p2p_type, const char* ext_verify);
KEVO_API int KEVO_V2_regLvDevice(std::string connstr, std::string identity_id, std::string iot_id,
                                 std::string product_key, std::string device_name);
KEVO_API int KEVO_V2_SetP2PServer(const char* addr);  // 0 on success
KEVO_API int KEVO_V2_UpdateAuthcode(const char* code);
KEVO_API int KEVO_V2_DisconnectAll(KevoHandle mgr);

// Live video.
KEVO_API int KEVO_V2_OpenVideo(KevoHandle mgr, int channel, int stream, int window_index, KevoHandle conn,
                               const char* video_url);
KEVO_API int KEVO_V2_DisconnectVideo(KevoHandle mgr, int channel, int stream, int window_index, KevoHandle conn);
KEVO_API int KEVO_V2_CloseVideo(KevoHandle mgr, int channel, int stream, KevoHandle conn);
KEVO_API int KEVO_V2_ChangeStreamVideo(KevoHandle mgr, int channel, int old_stream, int stream, int window_index,
                                       KevoHandle conn);

// Record search, playback, download. Times are 32-bit words.
KEVO_API int KEVO_V2_SearchRecrod(KevoHandle mgr, std::uint32_t starttime, std::uint32_t endtime, int channel,
                                  KevoHandle conn);
// `video_url` may be null.
KEVO_API int KEVO_V2_StartPlayback(KevoHandle mgr, std::uint32_t starttime, std::uint32_t endtime, int channel,
                                   int window_index, KevoHandle conn, const char* video_url);
KEVO_API int KEVO_V2_StopPlayback(KevoHandle mgr, int channel, int window_index, KevoHandle conn);
KEVO_API int KEVO_V2_PausePlaybackEx(KevoHandle mgr, int channel, int window_index, KevoHandle conn);
KEVO_API int KEVO_V2_ContinuePlaybackEx(KevoHandle mgr, KevoHandle conn);
KEVO_API int KEVO_V2_DoFastPlayback(KevoHandle mgr, int channel, KevoHandle conn, int fast);
KEVO_API int KEVO_V2_StartDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn, std::uint32_t starttime,
                                           std::uint32_t endtime, const char* video_url, const char* output_file);
KEVO_API int KEVO_V2_StopDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn);
KEVO_API int KEVO_V2_ContinueDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn);
KEVO_API int KEVO_V2_PauseDownloadPlayback(KevoHandle mgr, int channel, KevoHandle conn);

// Snapshots and local recording; media information of the files they write:
// height, width and duration in seconds, in that order.
KEVO_API int KEVO_V2_CapturePicture(KevoHandle mgr, KevoHandle conn, const char* filename);
KEVO_API int KEVO_V2_StartRecord(KevoHandle mgr, KevoHandle conn, const char* filename);
KEVO_API int KEVO_V2_StopRecord(KevoHandle mgr, KevoHandle conn);
KEVO_API int KEVO_V2_GetMediaInfo(const char* path, std::int32_t* high, std::int32_t* wide, std::int32_t* dur);

// Serial data, talk, audio broadcast, audio.
KEVO_API int KEVO_V2_SendData(KevoHandle mgr, const char* data, int len, KevoHandle conn, int type);
KEVO_API int SpeakCommand(KevoHandle mgr, KevoHandle conn, int channel, int command);
KEVO_API int KEVO_V2_AudioRadio(KevoHandle conn, int channel, std::string file, int type, std::string protocol,
                                int is_real);
KEVO_API int KEVO_V2_PlayAudio(const void* data, int len);
KEVO_API int KEVO_V2_StopAudio();

// PTZ and fisheye.
KEVO_API int KEVO_V2_PtzCtrl2(KevoHandle mgr, int channel, int type, int param1, int param2, KevoHandle conn);
KEVO_API int KEVO_V2_StopPtz(KevoHandle mgr, int channel, KevoHandle conn);
KEVO_API int KEVO_V2_SetInstallMode(KevoHandle gl, int install_mode, int window_index);
KEVO_API int KEVO_V2_SwitchMode(KevoHandle gl, int mode, int window_index, int reserved);

}  // extern "C"
