// Keeps page SQL inside the one database file. Stateless.
#pragma once

struct sqlite3;

namespace cv {

// Installs an authorizer that refuses ATTACH and DETACH (and so any other
// database file) on the connection and allows everything else.
void InstallAttachGuard(sqlite3* db);

}  // namespace cv
