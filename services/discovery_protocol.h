// LAN discovery on the wire: the search requests, the targets of the three
// search threads, the repeat sender's schedule and the "OnSearchDev" event.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// 109 bytes: five header lines and an empty line, each ended by CR LF.
inline constexpr std::string_view kHdsRequest =
    "SEARCH * HDS/1.0\r\n"
    "CSeq:1\r\n"
    "Client-ID:PortableScanClients3062915370\r\n"
    "Accept-Type:text/HDP\r\n"
    "Content-Length:0\r\n"
    "\r\n";
inline constexpr std::string_view kLegacyRequest = "SEARCHDEV";

inline constexpr std::uint16_t kHdsPort = 8002;
inline constexpr std::uint16_t kHdsAltPort = 18002;
inline constexpr std::uint16_t kLegacyPort = 9013;
inline constexpr const char* kMulticastGroup1 = "239.255.255.250";
inline constexpr const char* kMulticastGroup2 = "234.2.2.2";
inline constexpr const char* kAllOnesBroadcast = "255.255.255.255";

// Replies are read into this many bytes; one that fills them is dropped.
inline constexpr std::size_t kReplyBufferSize = 8192;

struct SearchTarget {
  enum class Way { kMulticast, kBroadcast };
  std::string address;  // dotted IPv4
  std::uint16_t port;
  Way way;
  std::string_view request;
  int protocol_type;  // 3 and 4: HDS searches, 1: the legacy search
};

struct SearchThreadPlan {
  const char* name;  // for the log
  std::vector<SearchTarget> targets;  // run one after the other
};

// The /16 broadcast of the local address ("a.b.255.255"); the all-ones
// broadcast when the address is unknown or no dotted IPv4 address.
std::string SlashSixteenBroadcast(const std::string& local_ip);

// The three threads' targets for the given local address.
std::vector<SearchThreadPlan> DefaultSearchPlan(const std::string& local_ip);

// Pacing of one target. Tests shrink it.
struct DiscoveryTiming {
  int receive_window_ms = 10000;
  int multicast_receive_timeout_ms = 5;
  int broadcast_receive_timeout_ms = 10;
  int repeat_tick_ms = 100;
  int repeat_every_ms = 800;
  int repeat_for_ms = 9000;
  int end_pause_ms = 77;
};

// The repeat sender: sends once, then sleeps tick by tick and sends again at
// every multiple of repeat_every_ms of counted sleep below repeat_for_ms.
// sleep_ms returns false when the search is being stopped.
void RunRepeatSender(const DiscoveryTiming& timing, const std::function<bool(int ms)>& sleep_ms,
                     const std::function<void()>& send);

// {"cmd":"OnSearchDev",...}: protocol types 3 and 4 become 0; the reply is
// taken up to its first zero byte and sent as base64.
std::string SearchDevEvent(std::string_view reply, int protocol_type, const std::string& source_ip);

}  // namespace cv
