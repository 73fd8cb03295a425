// Start-up of the client. The main window, the page and the video grid are
// not built yet: for now the program reads its configuration, logs its start
// and says so.
#include <cstdio>

#include "client/app_config.h"
#include "client/debug_log.h"
#include "client/text_encoding.h"

int main() {
  CAppConfig* config = CAppConfig::GetInstance();
  DebugLog("@@ start, product \"%s\", log file %s\n", config->ProductNameUtf8.c_str(),
           config->NeedLogFile ? "on" : "off");
  std::printf("Corvaneview: configuration read (product \"%s\"); the main window is not built yet.\n",
              config->ProductNameUtf8.c_str());
  CloseLogFile();
  return 0;
}
