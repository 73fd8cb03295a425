// The page events of device connections and of the device library's
// callbacks, each formatted from its fixed template into its buffer size (a
// longer text would be cut to the size minus one; none of these can be).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

std::string OnBeforeConnectEvent(std::uint32_t conn, std::int32_t window_index, std::int32_t usrdata);
std::string OnSearchRecDataEvent(std::uint32_t handle, std::int32_t starttime, std::int32_t endtime, std::int32_t type,
                                 std::uint32_t conn, std::uint8_t theend, std::int32_t usrdata);
std::string OnConnectedEvent(std::uint32_t handle, std::uint32_t conn, std::int32_t usrdata);
std::string OnDisconnectedEvent(std::int32_t error, std::uint32_t handle, std::uint32_t conn, std::int32_t usrdata);
std::string OnPlaybackUpdateTimeEvent(std::uint32_t handle, std::int32_t time, std::uint32_t conn,
                                      std::int32_t usrdata);
std::string OnDownLoadProgressUpdateEvent(std::uint32_t handle, std::int32_t progressnum, std::uint32_t conn,
                                          std::int32_t usrdata);
std::string OnFirstFrameEvent(std::uint32_t handle, std::uint8_t wallmode, std::uint32_t conn, std::int32_t usrdata,
                              std::int32_t videowidth, std::int32_t videoheight);
// The payload is base64-encoded; the text grows with it, so it is never cut.
std::string OnVconDataEvent(std::uint32_t handle, std::string_view payload, std::uint32_t conn, std::int32_t usrdata);
// Talk results: type 0 "OnSpeakCall", type 2 "OnSpeaking"; any other type has none.
std::optional<std::string> SpeakResultEvent(std::int32_t type, bool ok);

// The download progress number: `progress` when not 0; otherwise the value
// itself when it is one of the two markers 99999 and 88888, else the value
// divided by 1000; formatted from its low 32 bits.
std::int32_t DownloadProgressNumber(std::uint64_t value, std::int32_t progress);

// The serial payload: the bytes up to the first zero byte, at most `len`;
// empty for null data or a length of 0 or less.
std::string_view VconPayload(const std::uint8_t* data, std::int32_t len);

}  // namespace cv
