// The page's utility and window commands: the login token echo, the page's
// own log, its files and folders, the recordings list, the video windows, the
// page and full screen, the grid, the register's SQL, the message box, LAN
// discovery and the loading box. Their bodies run on the dispatcher thread.
#pragma once

#include <cstdint>
#include <functional>

#include "bridge/command_dispatcher.h"
#include "bridge/page_event_sink.h"
#include "client/loading_box.h"
#include "client/utility_windows.h"
#include "platform/message_box.h"

class CDatabaseManager;
class CFileManager;

namespace cv {

inline constexpr std::uint64_t kDefaultReadFileMaxBytes = 64ull << 20;

// What the bodies act on. Every pointee outlives the dispatcher.
struct UtilityCommandContext {
  PageEventSink* page = nullptr;  // the browser client's SendToPage
  UtilityWindows* windows = nullptr;
  MessageBoxShower* message_box = nullptr;
  const CFileManager* files = nullptr;
  // CDatabaseManager::Instance: null when the register cannot be opened.
  std::function<CDatabaseManager*()> database;
  // Starts a LAN search whose results go to the browser client.
  std::function<void()> search_dev;
  CLoadingBox* loading_box = nullptr;
  // What the loading box reports through (the browser client and TLVideo).
  LoadingBoxClient* loading_client = nullptr;
  // The configuration's "NeedLogFile", asked at each command.
  std::function<bool()> need_log_file;
  // The "ReadFileMaxBytes" setting: a larger file is read as a missing one.
  std::uint64_t read_file_max_bytes = kDefaultReadFileMaxBytes;
};

// Registers every utility and window command's body with the dispatcher.
void RegisterUtilityCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context);

namespace utility_commands {

void RegisterPageCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context);
void RegisterFileCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context);
void RegisterWindowCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context);

// {"cmd":"<cmd>","result":"success"} or ... "failed".
void SendResult(PageEventSink& page, const char* cmd, bool success);

}  // namespace utility_commands

}  // namespace cv
