// The UDP service thread: the shared socket and every KCP connection of the context.
#include "fennet/src/context.h"

void* arq_udp_thread(void* arg) {
  auto* ctx = static_cast<ArqContext*>(arg);
  ctx->run_count.fetch_add(1);
  // The receive pass and the KCP service pass plug in here.
  while (!ctx->stopping.load()) ctx->env->SleepMs(1);
  return nullptr;
}
