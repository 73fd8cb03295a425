// Which frames may send page commands. WebKit gives file URLs no origin of
// their own, so a file: frame is trusted by its normalised path lying under
// the program's web/src folder; other frames by their origin being listed.
// Commands from any other frame are dropped, except those on the allow-list.
// Immutable; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv {

class PortSettings;

class PageTrust {
 public:
  // "scheme://host[:port]" in lower case, without a default port; empty for
  // a URI without a host (file:, about:, data:) or one that does not parse.
  static std::string OriginOf(std::string_view uri);

  // The "TrustedOrigins" and "UntrustedPageCommands" settings, and the
  // web/src folder of `program_folder`.
  static PageTrust FromSettings(const PortSettings& settings, const std::string& program_folder);

  PageTrust(const std::string& web_src_folder, const std::vector<std::string>& trusted_origins,
            std::vector<std::string> untrusted_commands);

  bool IsTrustedFrame(std::string_view frame_uri) const;

  // Whether `command` sent by the frame at `frame_uri` may run.
  bool Accepts(std::string_view frame_uri, std::string_view command) const;

 private:
  std::string web_src_;  // canonical, ending in "/"
  std::vector<std::string> trusted_origins_;
  std::vector<std::string> untrusted_commands_;
};

}  // namespace cv
