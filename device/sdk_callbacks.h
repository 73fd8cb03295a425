// The device library's callbacks: page events, pictures to the video side,
// the audio gate, the fisheye set-up and the exception hook. Each may run on
// any thread; each (but the talk result and the exception hook) does nothing
// when the table has no context.
#pragma once

#include "sdk/include/kevo_v2.h"

namespace cv {

// The process's table: filled once by the video side before it creates the
// connector manager; only its context changes afterwards.
extern SdkCallbackTable g_sdkCallbackTable;

// Sets the eleven callbacks and the exception hook of `table`; the context
// and the window handles are left as they are.
void InstallSdkCallbacks(SdkCallbackTable& table);

// What the exception hook runs: the crash path (SeTranslator (0, null)) unless
// replaced; tests replace it, as the crash path starts a new process.
void SetSdkExceptionPath(void (*path)());

namespace sdk_callbacks {

void OnSearchRecData(KevoHandle handle, std::int32_t starttime, std::int32_t endtime, std::int32_t type,
                     KevoHandle conn, std::uint32_t theend, void* context);
void OnConnected(KevoHandle handle, KevoHandle conn, void* context);
void OnDisconnected(KevoHandle handle, KevoHandle conn, std::int32_t error, void* context);
void OnPlaybackUpdateTime(KevoHandle handle, std::int32_t time, std::int32_t reserved1, std::int32_t reserved2,
                          KevoHandle conn, void* context);
void OnDownLoadProgressUpdate(KevoHandle handle, std::uint64_t value, std::int32_t progress, KevoHandle conn,
                              void* context);
void OnFirstFrame(KevoHandle handle, std::uint32_t wallmode, std::int32_t videowidth, std::int32_t videoheight,
                  KevoHandle conn, void* context);
void OnVconData(KevoHandle handle, const std::uint8_t* data, std::int32_t len, KevoHandle conn, void* context);
// Per picture: no lock, no lookup, no allocation.
void OnDrawFrame(std::int32_t reserved1, const std::uint8_t* picture, std::int32_t reserved2, std::int32_t width,
                 std::int32_t height, std::int32_t reserved3, void* context, std::int32_t window_index,
                 std::int32_t flag);
std::int32_t OnFisheyeNotify(KevoHandle conn, std::int32_t notify, void* context);
void OnAudioData(KevoHandle conn, const void* data, std::int32_t len, void* context);
void OnSpeakResult(std::int32_t reserved1, std::int32_t reserved2, std::int32_t type, std::uint32_t ok,
                   void* context);
void OnSdkException();

}  // namespace sdk_callbacks
}  // namespace cv
