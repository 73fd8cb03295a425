/*
 * Judges a page command by the URI of the frame that sent it. A file: URI is reduced to a
 * canonical local path and tested against the web/src prefix; other URIs are reduced to an origin
 * string and looked up in the trusted list. A frame that passes neither test gets only the
 * allow-listed commands. The constructor puts its folder and origins through the same reductions,
 * so plain string comparison is enough later.
 */
#include "bridge/page_trust.h"

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>

#include "base/port_settings.h"

namespace cv {

namespace {

// The path with "." and ".." folded and the links of its longest existing
// part resolved, so that a link inside web/src cannot lend its trust to a
// file elsewhere.
std::string CanonicalPath(const std::string& path) {
  // Folding works on the text alone and roots a relative path at "/", so the loop starts from an
  // absolute path.
  char* folded = g_canonicalize_filename(path.c_str(), "/");
  std::string head = folded;
  g_free(folded);
  std::string tail;
  // realpath fails for a missing file, so the last component moves from head to tail until a
  // parent resolves. With /a/link pointing to /b and no x.html there, /a/link/x.html becomes
  // /b/x.html.
  while (!head.empty()) {
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved) != nullptr) {
      std::string out = resolved;
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos) break;
    tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
    head.resize(slash == 0 ? 1 : slash);
  }
  return head + (tail.empty() ? "" : "/" + tail);
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  // With no known default, OriginOf keeps whatever port the URI spells out.
  return -1;
}

// The local path of a file: URI; empty when it is none or names a remote host.
std::string FilePathOf(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return {};
  std::string path;
  const char* host = g_uri_get_host(parsed);
  if (g_ascii_strcasecmp(g_uri_get_scheme(parsed), "file") == 0 &&
      (host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0)) {
    // An escaped "/" or NUL would change what the path names.
    char* unescaped = g_uri_unescape_string(g_uri_get_path(parsed), "/");
    // A null result leaves the path empty, and OriginOf gives nothing for file: either, so such a
    // frame is untrusted.
    if (unescaped != nullptr && unescaped[0] == '/') path = unescaped;
    g_free(unescaped);
  }
  g_uri_unref(parsed);
  return path;
}

}  // namespace

std::string PageTrust::OriginOf(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && *host != '\0' && g_ascii_strcasecmp(g_uri_get_scheme(parsed), "file") != 0) {
    char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    char* lower_host = g_ascii_strdown(host, -1);
    // g_uri_get_host returns an IPv6 literal without its brackets; they are put back so that its
    // colons cannot be confused with the port's.
    origin = std::string(scheme) + "://" + (std::string_view(lower_host).find(':') != std::string_view::npos
                                                ? "[" + std::string(lower_host) + "]"
                                                : std::string(lower_host));
    const int port = g_uri_get_port(parsed);
    // An https URI with port 443 gives the same origin as one without a port, while 8443 is
    // appended.
    if (port != -1 && port != DefaultPort(scheme)) origin += ":" + std::to_string(port);
    g_free(lower_host);
    g_free(scheme);
  }
  g_uri_unref(parsed);
  return origin;
}

PageTrust PageTrust::FromSettings(const PortSettings& settings, const std::string& program_folder) {
  return PageTrust(program_folder + "/web/src", settings.StringList("TrustedOrigins", {}),
                   settings.StringList("UntrustedPageCommands", {"SendTokenForThird", "closeWeb"}));
}

PageTrust::PageTrust(const std::string& web_src_folder, const std::vector<std::string>& trusted_origins,
                     std::vector<std::string> untrusted_commands)
    : web_src_(CanonicalPath(web_src_folder)), untrusted_commands_(std::move(untrusted_commands)) {
  // The closing slash stops a sibling folder such as web/src2 from matching the prefix.
  if (web_src_.empty() || web_src_.back() != '/') web_src_ += '/';
  for (const std::string& entry : trusted_origins) {
    std::string origin = OriginOf(entry);
    // Entries without an origin are dropped, so the list never holds an empty string.
    if (!origin.empty()) trusted_origins_.push_back(std::move(origin));
  }
}

bool PageTrust::IsTrustedFrame(std::string_view frame_uri) const {
  const std::string path = FilePathOf(frame_uri);
  // A local path settles the answer here; the origin list is not consulted for it.
  if (!path.empty()) return CanonicalPath(path).starts_with(web_src_);
  const std::string origin = OriginOf(frame_uri);
  return !origin.empty() && std::find(trusted_origins_.begin(), trusted_origins_.end(), origin) != trusted_origins_.end();
}

bool PageTrust::Accepts(std::string_view frame_uri, std::string_view command) const {
  if (IsTrustedFrame(frame_uri)) return true;
  return std::find(untrusted_commands_.begin(), untrusted_commands_.end(), command) != untrusted_commands_.end();
}

}  // namespace cv
