#include "client/utility_commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "base/base64.h"
#include "base/debug_log.h"
#include "base/json_escape.h"
#include "base/text_encoding.h"
#include "client/page_files.h"
#include "services/database_manager.h"

namespace cv {

void RegisterUtilityCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  utility_commands::RegisterPageCommands(dispatcher, context);
  utility_commands::RegisterFileCommands(dispatcher, context);
  utility_commands::RegisterWindowCommands(dispatcher, context);
}

namespace utility_commands {

// cmd is inserted without JSON escaping, so pass only fixed names free of quotes and backslashes.
void SendResult(PageEventSink& page, const char* cmd, bool success) {
  page.SendToPage(std::string("{\"cmd\":\"") + cmd + "\",\"result\":\"" + (success ? "success" : "failed") + "\"}");
}

namespace {

// The page's own log file: opened at most once, never written, never closed.
struct JsLogFile {
  std::FILE* file = nullptr;
};

// Base64 of UTF-8 text, decoded and made valid UTF-8 for the display.
std::string DecodeDisplayText(const std::string& base64) { return WideToUtf8(Utf8ToCString(CBase64().Decode(base64))); }

// An empty function counts as logging turned off.
bool NeedLogFile(const UtilityCommandContext& context) { return context.need_log_file && context.need_log_file(); }

void RegisterLogCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  // Shared, so that copies of the registered body still see one file and do not open it again.
  auto js_log = std::make_shared<JsLogFile>();
  dispatcher.Register("OpenJSLogFile", [context, js_log](CommandCall& call) {
    const std::string name = call.String("FileName");
    // Asked once, so that the open and the reply's Result rest on the same answer.
    const bool need_log_file = NeedLogFile(context);
    // Only names below the working directory; a failed open is tried again
    // by the next command.
    if (need_log_file && js_log->file == nullptr && IsUsableLogFileName(name)) {
      // "w" empties an existing file; "e" closes the descriptor on exec, so child programs do not
      // inherit it.
      js_log->file = std::fopen(name.c_str(), "we");
    }
    std::string reply = "{\"cmd\":\"OnOpenJSLogFile\",\"File\":\"";
    AppendJsonEscaped(reply, name);
    reply += "\",\"Result\":";
    // Result tells only whether logging is turned on.
    reply += need_log_file ? "0" : "-1";
    reply += "}";
    context.page->SendToPage(reply);
    return true;
  });

  dispatcher.Register("WriteJSLog", [context](CommandCall& call) {
    if (!NeedLogFile(context)) return true;
    const std::string line = WideToAnsi(Utf8ToCString(call.String("str") + "\n"));
    // The line is page text and may contain percent signs, so it must be an argument and not the
    // format.
    DebugLog("%s", line.c_str());
    return true;
  });
}

void RegisterDatabaseCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  dispatcher.Register("excuteSelectSql", [context](CommandCall& call) {
    const std::string sql = call.String("sqlstr");
    const std::string code = call.String("requestCode");
    // The page's SQL may carry passwords: only its length goes to the log.
    DebugLog("##Do excuteSelectSql sqlstr:(%zu bytes) code:%s\n", sql.size(), code.c_str());
    // Asked for at each command, so a register that could not be opened earlier can still serve a
    // later one. Without a database the page gets no reply.
    CDatabaseManager* database = context.database ? context.database() : nullptr;
    if (database == nullptr) {
      DebugLog("## CDatabaseManager instan error!\n");
      return true;
    }
    try {
      context.page->SendToPage(database->ExcuteSelectSql(sql, code));
    } catch (const std::exception& e) {
      DebugLog("## excuteSelectSql code:%s failed: %s\n", code.c_str(), e.what());
    }
    return true;
  });

  dispatcher.Register("excuteSql", [context](CommandCall& call) {
    const std::string sql = call.String("sqlstr");
    const std::string code = call.String("requestCode");
    CDatabaseManager* database = context.database ? context.database() : nullptr;
    if (database == nullptr) return true;
    try {
      context.page->SendToPage(database->ExcuteSql(sql, code));
    } catch (const std::exception& e) {
      DebugLog("## excuteSql code:%s failed: %s\n", code.c_str(), e.what());
    }
    return true;
  });
}

}  // namespace

void RegisterPageCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  dispatcher.Register("SendTokenForThird", [context](CommandCall& call) {
    const std::string username = call.String("username");
    const std::string token = call.String("accesstoken");
    const std::int32_t type = call.Number("type");
    // A 512-byte buffer: values too long are cut at a whole character.
    constexpr std::size_t kMaxLength = 511;
    constexpr std::string_view kTokenKey = "\",\"accesstoken\":\"";
    constexpr std::string_view kEnd = "\"}";
    std::string reply = "{\"cmd\":\"OnThirdLogin\",\"type\":" + std::to_string(type) + ",\"username\":\"";
    AppendJsonEscapedWithin(reply, username, kMaxLength - kTokenKey.size() - kEnd.size());
    reply += kTokenKey;
    AppendJsonEscapedWithin(reply, token, kMaxLength - kEnd.size());
    reply += kEnd;
    context.page->SendToPage(reply);
    return true;
  });

  RegisterLogCommands(dispatcher, context);
  RegisterDatabaseCommands(dispatcher, context);

  dispatcher.Register("MsgTips", [context](CommandCall& call) {
    const std::string title = DecodeDisplayText(call.String("title"));
    const std::string message = DecodeDisplayText(call.String("Msg"));
    const std::int32_t mode = call.Number("mode");
    const int result = context.message_box != nullptr
                           ? context.message_box->ShowMsgTips(title, message, static_cast<std::uint32_t>(mode))
                           : 0;
    context.page->SendToPage("{\"cmd\":\"OnMsgTips\",\"result\":" + std::to_string(result) + "}");
    return true;
  });

  dispatcher.Register("searchdev", [context](CommandCall&) {
    if (context.search_dev) context.search_dev();
    return true;
  });
}

}  // namespace utility_commands

}  // namespace cv
