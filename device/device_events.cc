#include "device/device_events.h"

#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/json_escape.h"

namespace cv {
namespace {

template <std::size_t N, typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[N];
  int n = std::snprintf(buffer, N, format, args...);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) >= N) n = static_cast<int>(N - 1);
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string OnBeforeConnectEvent(std::uint32_t conn, std::int32_t window_index, std::int32_t usrdata) {
  return Format<100>(R"({"cmd":"OnBeforeConnect", "conn":%u, "winIndex":%d, "usrdata":%d})", conn, window_index,
                     usrdata);
}

std::string OnSearchRecDataEvent(std::uint32_t handle, std::int32_t starttime, std::int32_t endtime, std::int32_t type,
                                 std::uint32_t conn, std::uint8_t theend, std::int32_t usrdata) {
  return Format<512>(
      R"({"cmd":"OnSearchRecData", "handle":%u, "starttime":%d, "endtime":%d, "type":%d, "conn":%u, "theend":%d, "usrdata":%d})",
      handle, starttime, endtime, type, conn, static_cast<int>(theend), usrdata);
}

std::string OnConnectedEvent(std::uint32_t handle, std::uint32_t conn, std::int32_t usrdata) {
  return Format<255>(R"({"cmd":"OnConnected","error":0,"handle":%u,"conn":%u, "usrdata":%d})", handle, conn, usrdata);
}

std::string OnDisconnectedEvent(std::int32_t error, std::uint32_t handle, std::uint32_t conn, std::int32_t usrdata) {
  return Format<255>(R"({"cmd":"OnDisconnected","error":%d,"handle":%u,"conn":%u, "usrdata":%d})", error, handle, conn,
                     usrdata);
}

std::string OnPlaybackUpdateTimeEvent(std::uint32_t handle, std::int32_t time, std::uint32_t conn,
                                      std::int32_t usrdata) {
  return Format<255>(R"({"cmd":"OnPlaybackUpdateTime","handle":%u,"time":%d,"conn":%u,"usrdata":%d})", handle, time,
                     conn, usrdata);
}

std::string OnDownLoadProgressUpdateEvent(std::uint32_t handle, std::int32_t progressnum, std::uint32_t conn,
                                          std::int32_t usrdata) {
  return Format<255>(
      R"({"cmd":"OnDownLoadProgressUpdate", "handle":%u, "progressnum":%d, "conn":%u, "usrdata":%d})", handle,
      progressnum, conn, usrdata);
}

std::string OnFirstFrameEvent(std::uint32_t handle, std::uint8_t wallmode, std::uint32_t conn, std::int32_t usrdata,
                              std::int32_t videowidth, std::int32_t videoheight) {
  return Format<255>(
      R"({"cmd":"OnFirstFrame", "handle":%u, "wallmode":%d, "conn":%u, "usrdata":%d, "videowidth":%d, "videoheight":%d})",
      handle, static_cast<int>(wallmode), conn, usrdata, videowidth, videoheight);
}

std::string OnVconDataEvent(std::uint32_t handle, std::string_view payload, std::uint32_t conn, std::int32_t usrdata) {
  const std::string encoded = CBase64().Encode(payload.data(), static_cast<int>(payload.size()));
  std::string text = Format<64>(R"({"cmd":"OnVconData","handle":%u,"buf":")", handle);
  AppendJsonEscaped(text, encoded);
  text += Format<96>(R"(","len":%d,"conn":%u,"usrdata":%d})", static_cast<std::int32_t>(encoded.size()), conn, usrdata);
  return text;
}

std::optional<std::string> SpeakResultEvent(std::int32_t type, bool ok) {
  const char* result = ok ? "success" : "failed";
  if (type == 2) return Format<512>(R"({"cmd":"OnSpeaking","result":"%s"})", result);
  if (type == 0) return Format<512>(R"({"cmd":"OnSpeakCall","result":"%s"})", result);
  return std::nullopt;
}

std::int32_t DownloadProgressNumber(std::uint64_t value, std::int32_t progress) {
  if (progress != 0) return progress;
  const std::uint64_t number = (value == 99999 || value == 88888) ? value : value / 1000;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

std::string_view VconPayload(const std::uint8_t* data, std::int32_t len) {
  if (data == nullptr || len <= 0) return {};
  const auto* begin = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(len));
  const std::size_t size = zero != nullptr ? static_cast<const char*>(zero) - begin : static_cast<std::size_t>(len);
  return {begin, size};
}

}  // namespace cv
