/*
 * Blocks attaching and detaching databases through SQLite's authorizer callback, which SQLite
 * consults while it compiles a statement.
 */
#include "services/sql_guard.h"

#include <sqlite3.h>

namespace cv {

namespace {

int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

void InstallAttachGuard(sqlite3* db) { sqlite3_set_authorizer(db, Authorize, nullptr); }

}  // namespace cv
