// The video windows, the page, full screen and the grid, the loading box, and
// the window commands that are read and ignored.
#include <string>

#include "base/base64.h"
#include "bridge/window_rules.h"
#include "client/utility_commands.h"

namespace cv::utility_commands {

namespace {

// Reads the value itself because call.Number is used for 32-bit integers and could not carry a
// fraction. A missing key gives 0.0.
double ReadDouble(const CommandCall& call, std::string_view key) {
  const PageValue* value = call.command().Find(key);
  return value != nullptr ? value->GetDouble() : 0.0;
}

// "SoftDoubleClik" and "SetVideoWinMax": the reply carries the index read.
void RegisterWindowAction(CommandDispatcher& dispatcher, const UtilityCommandContext& context, const char* name,
                          const char* reply, void (UtilityWindows::*action)(int)) {
  // The body keeps the reply pointer, not a copy of the text, so pass a string literal or
  // something else that lives as long as the dispatcher.
  dispatcher.Register(name, [context, reply, action](CommandCall& call) {
    const std::int32_t index = call.Number("winIndex");
    const bool valid = InWindowRange(index);
    // An index out of range never reaches the action, yet the page gets an answer with that index
    // and Result -1.
    if (valid) (context.windows->*action)(index);
    context.page->SendToPage(std::string("{\"cmd\":\"") + reply + "\",\"winIndex\":" + std::to_string(index) +
                             ",\"Result\":" + (valid ? "0" : "-1") + "}");
    return true;
  });
}

void RegisterLoadingBoxCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  dispatcher.Register("LoadingBox", [context](CommandCall& call) {
    UtilityWindows& windows = *context.windows;
    // Without video or a main window there is nothing to show the box over: a box still open is
    // asked to close, and the page is told of the failure at once.
    if (!windows.HasVideo() || !windows.MainWindowExists()) {
      context.loading_box->RequestClose();
      SendResult(*context.page, "OnLoadingBox", false);
      return true;
    }
    std::string text = CBase64().Decode(call.String("text"));
    const std::int32_t timeout = call.Number("timeout");
    const bool user_close = call.Number("userClose") != 0;
    // Text, timeout and client must be in place before ShowLoadingAsync, since the box may open as
    // soon as that is called.
    context.loading_box->SetRequest(std::move(text), timeout, user_close ? 1 : 0);
    context.loading_box->SetClient(context.loading_client);
    // Input stays paused after this body returns; "CloseLoadingBox" is the command that releases
    // it.
    windows.SetInputPaused(true);
    // The box reports its opening and closing itself.
    windows.ShowLoadingAsync();
    return true;
  });

  dispatcher.Register("CloseLoadingBox", [context](CommandCall&) {
    // The close request below is made even without video; only the input switch depends on it.
    if (context.windows->HasVideo()) context.windows->SetInputPaused(false);
    context.loading_box->RequestClose();
    return true;
  });
}

}  // namespace

void RegisterWindowCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  // The bodies below copy this pointer, not the local variable, and do not test it for null, so it
  // must be set at registration.
  UtilityWindows* windows = context.windows;
  dispatcher.Register("showrenderwind", [windows](CommandCall&) {
    windows->ShowRenderWindows();
    return true;
  });
  dispatcher.Register("hiderenderwind", [windows](CommandCall&) {
    windows->HideRenderWindows();
    return true;
  });
  dispatcher.Register("ShowLoginEnd", [windows](CommandCall&) {
    windows->ShowLoginEnd();
    // ShowLoginEnd runs in either case; only maximizing needs the main window.
    if (windows->MainWindowExists()) windows->ShowMaximized();
    return true;
  });
  dispatcher.Register("openWeb", [windows](CommandCall& call) {
    // The video windows are hidden before the load; "closeWeb" undoes both steps by showing them
    // and loading the start page.
    windows->HideRenderWindows();
    windows->LoadUrl(call.String("url"));
    return true;
  });
  dispatcher.Register("closeWeb", [windows](CommandCall&) {
    windows->ShowRenderWindows();
    windows->LoadStartPage();
    return true;
  });
  // Registers two commands with one body. Each copies its own value of on: true for
  // "setFullScreen", false for "endFullScreen".
  for (const bool on : {true, false}) {
    dispatcher.Register(on ? "setFullScreen" : "endFullScreen", [windows, on](CommandCall&) {
      if (windows->MainWindowExists()) windows->SetFullScreen(on);
      return true;
    });
  }
  dispatcher.Register("GetBrowserWH", [windows](CommandCall& call) {
    const double width = ReadDouble(call, "nWidth");
    const double height = ReadDouble(call, "nHeight");
    // A size missing from the command arrives here as 0.0, and no reply is sent.
    windows->SetPageWidth(width, height);
    return true;
  });

  RegisterWindowAction(dispatcher, context, "SoftDoubleClik", "OnSoftDoubleClik", &UtilityWindows::SoftDoubleClick);
  RegisterWindowAction(dispatcher, context, "SetVideoWinMax", "OnSetVideoWinMax", &UtilityWindows::SetVideoWinMax);
  dispatcher.Register("splitscreen", [windows](CommandCall& call) {
    windows->RequestSplit(call.Byte("mode"));
    return true;
  });

  // Read and ignored.
  dispatcher.Register("changewindows", [](CommandCall& call) {
    (void)call.Number("currentwindows");
    return true;
  });
  dispatcher.Register("switchmode", [](CommandCall& call) {
    (void)call.Byte("mode");
    (void)call.Number("winIndex");
    return true;
  });
  dispatcher.Register("setscreencount", [](CommandCall& call) {
    (void)call.Byte("count");
    return true;
  });

  // Takes the whole context, since these bodies need the box, its client and the page besides the
  // windows.
  RegisterLoadingBoxCommands(dispatcher, context);
}

}  // namespace cv::utility_commands
