// Preloaded into corvaneview by the crash test: once the file "fault-now"
// appears in the working directory, the program's main thread meets a real
// memory fault. The file is removed first, so the restarted instance (which
// inherits the preload) runs on; the web processes ignore it.
#include <errno.h>
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

[[gnu::noinline]] void Segfault() {
  volatile std::uintptr_t nowhere = 16;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

gboolean CheckForFault(gpointer) {
  if (unlink("fault-now") == 0) Segfault();
  return G_SOURCE_CONTINUE;
}

[[gnu::constructor]] void WatchForFault() {
  if (std::strcmp(program_invocation_short_name, "corvaneview") != 0) return;
  // The default context is the one gtk_main runs, on the main thread.
  g_timeout_add(20, CheckForFault, nullptr);
}

}  // namespace
