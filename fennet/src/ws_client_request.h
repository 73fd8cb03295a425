// The upgrade request an outgoing stream connection opens with, in its plain form
// and its query form. No state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennet {

inline constexpr size_t kWsRequestCapacity = 1024;
inline constexpr char kWsDefaultClientKey[] = "Tq9Lm2XcV8sNw4ZyHd6KjA==";

struct WsRequestArgs {
  uint32_t id = 0;
  const char* host = "";  // written after "Host: "
  const char* key = kWsDefaultClientKey;
  bool query_form = false;
  uint32_t timeout = 0;          // query form: 0 becomes 10
  const char* extra = nullptr;   // query form: none or empty becomes "TEST=true"
};

// Writes the request into out. Its length; -1 when it would not fit cap (it is never
// sent cut), or when the extra text holds CR, LF or a blank, or host or key a CR or LF.
int ws_compose_request(char* out, size_t cap, const WsRequestArgs& args);

}  // namespace fennet
