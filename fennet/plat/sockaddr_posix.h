// Ipv4Endpoint to and from the system's address record, for the POSIX platform files.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include "fennet/plat/env.h"

namespace fennet::plat {

inline sockaddr_in ToSockaddr(Ipv4Endpoint at) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(at.addr);
  sa.sin_port = htons(at.port);
  return sa;
}

inline Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

}  // namespace fennet::plat
