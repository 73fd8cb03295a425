// The connection exports. Outgoing connections, sends and removal are not served yet:
// each gives its failure result.
#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"

namespace {

bool IsLibraryId(uint32_t id) { return id == ARQ_ID_LISTENER || id == ARQ_ID_UDP; }

bool InTable(ArqContext* ctx, uint32_t id) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return hashmap_find(ctx->conns, static_cast<int32_t>(id)) != nullptr;
}

int Send(ArqContext* ctx, uint32_t id, int len) {
  if (ctx == nullptr || len < 0) return -1;
  if (IsLibraryId(id) || !InTable(ctx, id)) return -2;
  return -1;
}

}  // namespace

extern "C" {

FENNET_API int arq_add_conn(ArqContext* ctx, uint32_t, ArqAddr, uint16_t, int) {
  if (ctx == nullptr) return -1;
  return -1;
}

FENNET_API int arq_add_conn_v3(ArqContext* ctx, uint32_t, ArqAddr, uint16_t, int, int,
                               const char*) {
  if (ctx == nullptr) return -1;
  return -1;
}

FENNET_API int arq_del_conn(ArqContext* ctx, uint32_t id) {
  if (ctx == nullptr || IsLibraryId(id) || !InTable(ctx, id)) return -1;
  return -1;
}

FENNET_API int arq_send(ArqContext* ctx, uint32_t id, const void*, int len) {
  return Send(ctx, id, len);
}

FENNET_API int arq_send_priority(ArqContext* ctx, uint32_t id, const void*, int len) {
  return Send(ctx, id, len);
}

}  // extern "C"
