// The page's files and folders: "WriteFile", "ReadFile", "getfilelist",
// "selectpath", "opendir", "CreateDir" and "DeleteFile".
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/debug_log.h"
#include "base/json_escape.h"
#include "base/text_encoding.h"
#include "client/page_files.h"
#include "client/utility_commands.h"
#include "services/file_manager.h"
#include "services/replace_all.h"

namespace cv::utility_commands {

namespace {

// Resolves a page's file name against the base folder, taking into account whether the calling
// frame is trusted. Both callers treat an empty result like a failed file operation, so a refused
// name never reaches the disk. context.files must be set.
std::optional<std::string> PathOf(const UtilityCommandContext& context, const CommandCall& call,
                                  const std::string& name) {
  return ResolvePageFileName(name, context.files->GetBaseFolder(), call.from_trusted_frame());
}

// Writes the data up to its first zero byte; the reply names the file as the
// page gave it. A file that cannot be written is reported with 0 bytes.
void WriteFile2Js(const UtilityCommandContext& context, const CommandCall& call, const std::string& name,
                  const std::string& data) {
  // A view into data, which must stay alive until the write is done. For "ab", a zero byte and
  // "cd", two bytes are written and WritSize is 2.
  const std::string_view bytes = std::string_view(data).substr(0, data.find('\0'));
  const std::optional<std::string> path = PathOf(context, call, name);
  // Without a path the write is not attempted. An empty file that was written also reports 0
  // bytes, as a failure does.
  const bool written = path && WriteFileReplacing(*path, bytes);
  if (!written) DebugLog("WriteFile2Js name:%s failed\n", name.c_str());
  std::string reply = "{\"cmd\":\"OnWriteFile\",\"File\":\"";
  AppendJsonEscaped(reply, name);
  reply += "\",\"WritSize\":" + std::to_string(written ? bytes.size() : 0) + "}";
  context.page->SendToPage(reply);
}

// Sends the file to the page as Base64 in one message. A refused name, an unreadable file and one
// above the size limit end alike: a log line and no reply.
void ReadFile2Js(const UtilityCommandContext& context, const CommandCall& call, const std::string& name) {
  // Decided by the name as the page gave it, not by the resolved path.
  const bool config = IsConfigFileName(name);
  const std::optional<std::string> path = PathOf(context, call, name);
  std::optional<std::string> content;
  if (path) content = ReadRegularFile(*path, context.read_file_max_bytes);
  if (!content) {
    DebugLog("ReadFile2Js name:%s failed, no file! \n", name.c_str());
    return;
  }
  // A config file is taken as ANSI text and turned into UTF-8 first, so it ends at its first zero
  // byte: in ISO-8859-1, the byte E9 is encoded as C3 A9. Other files keep their exact bytes.
  const std::string data =
      config ? CBase64().Encode(WideToUtf8(AnsiToWide(content->data(), static_cast<int>(content->size()))))
             : CBase64().Encode(*content);
  std::string reply = "{\"cmd\":\"OnReadFile\",\"File\":\"";
  AppendJsonEscaped(reply, name);
  // The data needs no escaping, as Base64 has no quotes or backslashes. ReadSize is the length of
  // the Base64 text, not of the file.
  reply += "\",\"Data\":\"" + data + "\",\"ReadSize\":" + std::to_string(data.size()) + "}";
  ReplaceAllFrom(reply, "\n", "");
  ReplaceAllFrom(reply, " ", "");
  context.page->SendToPage(reply);
}

}  // namespace

void RegisterFileCommands(CommandDispatcher& dispatcher, const UtilityCommandContext& context) {
  dispatcher.Register("WriteFile", [context](CommandCall& call) {
    const std::string name = call.String("FileName");
    const std::string data = call.String("Data");
    WriteFile2Js(context, call, name, data);
    return true;
  });

  dispatcher.Register("ReadFile", [context](CommandCall& call) {
    ReadFile2Js(context, call, call.String("FileName"));
    return true;
  });

  dispatcher.Register("getfilelist", [context](CommandCall& call) {
    const std::string path1 = call.String("path1");
    const std::string path2 = call.String("path2");
    const std::int32_t start = call.Number("startDate");
    const std::int32_t end = call.Number("endDate");
    // GetFileList builds the complete reply, which goes out unchanged. The casts keep the bits, so
    // a negative date arrives as a large unsigned number: -1 becomes 4294967295.
    context.page->SendToPage(
        context.files->GetFileList(path1, path2, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)));
    return true;
  });

  dispatcher.Register("selectpath", [context](CommandCall&) {
    std::string reply = "{\"cmd\":\"OnSelectPath\",\"path\":\"";
    // The body waits here until SelectPath returns. The path is escaped because a folder name may
    // contain quotes or backslashes.
    AppendJsonEscaped(reply, context.files->SelectPath());
    reply += "\"}";
    context.page->SendToPage(reply);
    return true;
  });

  // This command and the two below answer only with success or failed, without the path, so the
  // page must remember which request it made.
  dispatcher.Register("opendir", [context](CommandCall& call) {
    SendResult(*context.page, "OnOpendir", context.files->OpenDir(call.String("path")));
    return true;
  });

  dispatcher.Register("CreateDir", [context](CommandCall& call) {
    SendResult(*context.page, "OnCreateDir", context.files->tlCreateDirectory(call.String("path")));
    return true;
  });

  dispatcher.Register("DeleteFile", [context](CommandCall& call) {
    SendResult(*context.page, "OnDeleteFile", context.files->RemoveFile(call.String("path")));
    return true;
  });
}

}  // namespace cv::utility_commands
