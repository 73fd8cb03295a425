#include "services/discovery_protocol.h"

#include <arpa/inet.h>

#include "base/base64.h"

namespace cv {

std::string SlashSixteenBroadcast(const std::string& local_ip) {
  in_addr parsed{};
  if (inet_pton(AF_INET, local_ip.c_str(), &parsed) != 1) return kAllOnesBroadcast;
  const std::size_t second_dot = local_ip.find('.', local_ip.find('.') + 1);
  return local_ip.substr(0, second_dot) + ".255.255";
}

std::vector<SearchThreadPlan> DefaultSearchPlan(const std::string& local_ip) {
  using Way = SearchTarget::Way;
  const std::string broadcast = SlashSixteenBroadcast(local_ip);
  auto hds = [&](std::uint16_t port, int type) {
    return std::vector<SearchTarget>{
        {kMulticastGroup1, port, Way::kMulticast, kHdsRequest, type},
        {kMulticastGroup2, port, Way::kMulticast, kHdsRequest, type},
        {broadcast, port, Way::kBroadcast, kHdsRequest, type},
    };
  };
  return {
      {"SearchNVRnewTask1", hds(kHdsPort, 3)},
      {"SearchNVRnewTask2", hds(kHdsAltPort, 4)},
      {"SearchNVRoldTask", {{kAllOnesBroadcast, kLegacyPort, Way::kBroadcast, kLegacyRequest, 1}}},
  };
}

void RunRepeatSender(const DiscoveryTiming& timing, const std::function<bool(int ms)>& sleep_ms,
                     const std::function<void()>& send) {
  send();
  // Counts requested sleep, not clock time. By default it sends at 0, 800, 1600 and so on up to
  // 8800, 12 sends in all, and returns at 9000. The tick must be above zero or the loop would not
  // end.
  for (int elapsed = 0; elapsed < timing.repeat_for_ms;) {
    if (!sleep_ms(timing.repeat_tick_ms)) return;
    elapsed += timing.repeat_tick_ms;
    if (elapsed % timing.repeat_every_ms == 0 && elapsed < timing.repeat_for_ms) send();
  }
}

std::string SearchDevEvent(std::string_view reply, int protocol_type, const std::string& source_ip) {
  if (protocol_type == 3 || protocol_type == 4) protocol_type = 0;
  reply = reply.substr(0, reply.find('\0'));
  // Base64 lets arbitrary reply bytes sit in the JSON text without escaping.
  const std::string encoded = CBase64().Encode(reply.data(), static_cast<int>(reply.size()));
  return R"({"cmd":"OnSearchDev","protocolType":)" + std::to_string(protocol_type) + R"(,"srcIP":")" + source_ip +
         R"(","result":")" + encoded + R"("})";
}

}  // namespace cv
