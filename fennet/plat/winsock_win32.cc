/*
 * Starts Winsock and translates between its error codes and errno values. One table serves both
 * directions: MapSocketError goes from Winsock to errno for the socket code, and ErrorText goes
 * back from errno to Winsock to fetch the system's wording.
 */
#include "fennet/plat/winsock_win32.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fennet/plat/env.h"

namespace fennet::plat {

namespace {

struct ErrorPair {
  int wsa;
  int posix;
};

// Order matters for the way back, where the first match wins: EBADF finds WSAEBADF, not
// WSAENOTSOCK.
constexpr ErrorPair kErrors[] = {
    {WSAEWOULDBLOCK, EAGAIN},         {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},                {WSAENOTSOCK, EBADF},
    {WSAEACCES, EACCES},              {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},              {WSAEMFILE, EMFILE},
    {WSAEINPROGRESS, EINPROGRESS},    {WSAEALREADY, EALREADY},
    {WSAEMSGSIZE, EMSGSIZE},          {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},      {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},          {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},        {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},      {WSAENOBUFS, ENOBUFS},
    {WSAEISCONN, EISCONN},            {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},            {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},  {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEOPNOTSUPP, EOPNOTSUPP},      {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
};

}  // namespace

void EnsureWinsock() {
  // Never cleaned up: WSACleanup is not allowed while the loader lock is held, and the
  // library may be unloaded from DllMain.
  static const int started = [] {
    // The initialiser of a function's static runs once; threads arriving meanwhile wait until it
    // is done.
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

int MapSocketError(int wsa_error) {
  for (const ErrorPair& e : kErrors) {
    if (e.wsa == wsa_error) return e.posix;
  }
  // An unlisted code passes through unchanged. Winsock codes start at 10000, so it is not mistaken
  // for a small errno value.
  return wsa_error;
}

int LastSocketError() { return MapSocketError(WSAGetLastError()); }

}  // namespace fennet::plat

namespace fennet {

// Takes either sign. -ECONNRESET becomes ECONNRESET, the table gives WSAECONNRESET, and the text
// comes from Windows.
const char* ErrorText(int err) {
  if (err < 0) err = -err;
  int wsa = err;
  for (const auto& e : plat::kErrors) {
    if (e.posix == err) {
      wsa = e.wsa;
      break;
    }
  }
  // Below the Winsock range there was no table match, so the number is an ordinary errno value.
  if (wsa < WSABASEERR) return strerror(err);
  // Winsock's own wording, as perror gives it for the system's errors.
  thread_local char text[256];
  // The buffer belongs to the thread, so the text lasts until its next call here. Inserts are
  // ignored because no arguments are supplied for them.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(wsa), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                           sizeof text, nullptr);
  // System messages end in a full stop and a line break, which would spoil a log line; the test of
  // n stops at an empty text.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                   text[n - 1] == '.')) {
    text[--n] = '\0';
  }
  if (n == 0) snprintf(text, sizeof text, "Winsock error %d", wsa);
  return text;
}

}  // namespace fennet
