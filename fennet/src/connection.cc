#include "fennet/src/connection.h"

#include "fennet/src/context.h"

void arq_conn_free(ArqConnection* conn) {
  if (conn == nullptr) return;
  if (conn->ops != nullptr && conn->ops->close != nullptr) conn->ops->close(conn);
  if (conn->is_stream && conn->sock >= 0 && conn->ctx != nullptr) {
    conn->ctx->env->Shutdown(conn->sock);
    conn->ctx->env->Close(conn->sock);
    conn->sock = fennet::kNoSocket;
  }
  delete conn;
}
