// Many datagrams per system call on Linux: sendmmsg/recvmmsg, and with offload on a
// socket, runs of one size to one address as one segmented send and coalesced receives
// split back into their datagrams. For env_posix.cc only; any thread.
#pragma once

#include "fennet/plat/env.h"

namespace fennet::plat {

// Asks the kernel for segmentation and coalescing on s. 0 when at least one is on, or
// minus an error number; what the kernel refuses is said once on standard error.
int EnableUdpOffload(Socket s);
// s is new or closed: whatever an earlier socket of that number had is forgotten.
void ForgetUdpOffload(Socket s);

int SendUdpBatch(Socket s, const SendItem* items, int count);
int RecvUdpBatch(Socket s, RecvSlot* slots, int count);

}  // namespace fennet::plat
