// The files that the page names: where "WriteFile" and "ReadFile" put a name,
// which names "OpenJSLogFile" takes, and reading and writing those files
// without blocking on special files or leaving half-written ones.
// Stateless; any thread (the dispatcher thread in practice).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/regular_file.h"  // ReadRegularFile, for the page's reads

namespace cv {

// The path of a page file name: a relative name lies under base_folder
// (base folder, one "/", name); an absolute name (starting with "/") is
// itself, but only for a command from a trusted frame. Nothing for an empty
// name, one holding a zero byte, a relative name with a ".." component, or a
// relative name without a base folder.
std::optional<std::string> ResolvePageFileName(std::string_view name, std::string_view base_folder,
                                               bool from_trusted_frame);

// True for a name that "OpenJSLogFile" may open against the working
// directory: not empty, no zero byte, not absolute, no ".." component.
bool IsUsableLogFileName(std::string_view name);

// True when a "WriteFile"/"ReadFile" name falls under the config rule.
inline bool IsConfigFileName(std::string_view name) { return name.find("config.json") != std::string_view::npos; }

// Writes bytes to a new file beside path and renames it over path, so that
// path holds either its old content or all of the new. An existing file keeps
// its permissions; a new one gets those the umask leaves of 0666. False, with
// path unchanged, when any step fails or path names something other than a
// regular file.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace cv
