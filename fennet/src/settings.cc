#include "fennet/src/settings.h"

#include <cstdio>
#include <cstdlib>

#include "fennet/plat/env.h"

namespace {
constexpr uint32_t kDefaultProbeAddr = 0x08080808;  // 8.8.8.8, a public DNS resolver
}

ArqSettings arq_default_settings() { return ArqSettings{kDefaultProbeAddr}; }

ArqSettings arq_settings_from_environment() {
  ArqSettings settings = arq_default_settings();
  if (const char* probe = std::getenv("FENNET_PROBE_ADDR")) {
    if (!fennet::ParseIpv4(probe, &settings.probe_addr)) {
      std::fprintf(stderr, "FENNET_PROBE_ADDR: not an IPv4 address, using 8.8.8.8\n");
    }
  }
  return settings;
}
