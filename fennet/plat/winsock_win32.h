// Winsock start-up and its error numbers, shared by the Windows platform files.
#pragma once

namespace fennet::plat {

// Starts Winsock once for the process; safe from any thread.
void EnsureWinsock();
// The last Winsock error as the errno value the library compares against (EAGAIN,
// ECONNRESET...), or the raw Winsock number when it has no counterpart.
int LastSocketError();
int MapSocketError(int wsa_error);

}  // namespace fennet::plat
