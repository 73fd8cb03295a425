/*
 * Checks the rule that decides which page frames may send which commands. A frame counts as
 * trusted when its file path lies inside the page folder or its web origin is on a list; such a
 * frame may send any command tried here, and other frames only those on an allow list. The fixture
 * builds real folders and a link on disk because file frames are judged by where their path leads.
 * The tests go from frame trust to command acceptance, then to settings and origin parsing.
 */
#include "bridge/page_trust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/port_settings.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PageTrustTest : public ::testing::Test {
 protected:
  PageTrustTest() {
    fs::create_directories(program_.File("web/src/sub"));
    // The name begins with that of the real folder, so a plain prefix comparison of paths would
    // wrongly take its pages as inside.
    fs::create_directories(program_.File("web/srcx"));
    fs::create_directories(outside_.path());
    // A link inside the page folder that points out of it, so the test can tell whether links are
    // followed before the path is compared.
    fs::create_directory_symlink(outside_.path(), program_.File("web/src/link"));
  }

  std::string FileUri(const std::string& path) { return "file://" + path; }

  cv::test::TempDir program_;
  cv::test::TempDir outside_;
};

TEST_F(PageTrustTest, FileFramesAreTrustedByTheirPath) {
  // The path is compared after percent-decoding and after ".." steps are resolved: %69 is "i" and
  // stays inside, while sub%2F..%2F..%2Fother.html decodes to sub/../../other.html and ends in
  // web. Query and fragment are ignored, the file need not exist, and the folder itself does not
  // count. Only an empty host or localhost is accepted.
  const cv::PageTrust trust(program_.path() + "/web/src", {}, {"SendTokenForThird", "closeWeb"});
  const std::string root = program_.path();
  const struct {
    std::string uri;
    bool trusted;
  } cases[] = {
      {FileUri(root + "/web/src/index.html"), true},
      {FileUri(root + "/web/src/index.html?x=1#top"), true},
      {FileUri(root + "/web/src/sub/page.html"), true},
      {FileUri(root + "/web/src/not-there/page.html"), true},
      {FileUri(root + "/web/src/sub/../index.html"), true},
      {"file://localhost" + root + "/web/src/index.html", true},
      {FileUri(root + "/web/src/%69ndex.html"), true},
      {FileUri(root + "/web/src/../other.html"), false},
      {FileUri(root + "/web/src/%2e%2e/other.html"), false},
      {FileUri(root + "/web/src/sub%2F..%2F..%2Fother.html"), false},
      {FileUri(root + "/web/srcx/page.html"), false},
      {FileUri(root + "/web/src"), false},
      {FileUri(root + "/web/src/link/page.html"), false},  // a link that leaves the folder
      {"file://otherhost" + root + "/web/src/index.html", false},
      {"about:blank", false},
      {"", false},
      {"https://example.com/web/src/index.html", false},
      {"data:text/html,<p>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trust.IsTrustedFrame(c.uri), c.trusted) << c.uri;
}

TEST_F(PageTrustTest, ListedOriginsAreTrusted) {
  const cv::PageTrust trust(program_.path() + "/web/src", {"https://Login.Example.com", "http://10.0.0.5:8080/", "junk"},
                            {});
  const struct {
    const char* uri;
    bool trusted;
  } cases[] = {
      {"https://login.example.com/auth?token=x", true},
      {"https://LOGIN.example.com:443/", true},
      {"http://10.0.0.5:8080/index.html", true},
      {"http://10.0.0.5/index.html", false},
      {"http://login.example.com/", false},
      {"https://login.example.com.evil.net/", false},
      {"https://evil.net/?https://login.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trust.IsTrustedFrame(c.uri), c.trusted) << c.uri;
}

TEST_F(PageTrustTest, UntrustedFramesMaySendOnlyTheAllowList) {
  const cv::PageTrust trust(program_.path() + "/web/src", {}, {"SendTokenForThird", "closeWeb"});
  const std::string page = FileUri(program_.path() + "/web/src/index.html");
  // The allow list does not bind a trusted frame: excuteSql is not on it and still passes.
  EXPECT_TRUE(trust.Accepts(page, "excuteSql"));
  EXPECT_TRUE(trust.Accepts("https://evil.net/", "SendTokenForThird"));
  EXPECT_TRUE(trust.Accepts("https://evil.net/", "closeWeb"));
  EXPECT_FALSE(trust.Accepts("https://evil.net/", "excuteSql"));
  // Command names are compared with case, so "closeweb" is not the allowed "closeWeb".
  EXPECT_FALSE(trust.Accepts("https://evil.net/", "closeweb"));
  EXPECT_FALSE(trust.Accepts("https://evil.net/", ""));
}

TEST_F(PageTrustTest, SettingsAndDefaults) {
  cv::test::TempDir dir;
  dir.Write("none.json", "{}");
  dir.Write("set.json", R"({"TrustedOrigins": ["https://a.example"], "UntrustedPageCommands": ["closeWeb"]})");
  // With no settings, web/src under the program folder is still the page folder, no web origin is
  // trusted, and SendTokenForThird is open to every frame.
  const cv::PageTrust defaults = cv::PageTrust::FromSettings(cv::PortSettings(dir.File("none.json")), program_.path());
  EXPECT_TRUE(defaults.Accepts("https://a.example/", "SendTokenForThird"));
  EXPECT_FALSE(defaults.Accepts("https://a.example/", "connect"));
  EXPECT_TRUE(defaults.Accepts(FileUri(program_.path() + "/web/src/index.html"), "connect"));
  const cv::PageTrust set = cv::PageTrust::FromSettings(cv::PortSettings(dir.File("set.json")), program_.path());
  EXPECT_TRUE(set.Accepts("https://a.example/", "connect"));
  // A list in the settings replaces the default instead of adding to it, so SendTokenForThird is
  // refused once only closeWeb is listed.
  EXPECT_FALSE(set.Accepts("https://b.example/", "SendTokenForThird"));
  EXPECT_TRUE(set.Accepts("https://b.example/", "closeWeb"));
}

TEST(PageTrustOrigin, OriginOf) {
  // An origin is written in lower case, without the path and without the scheme's default port, so
  // equal origins compare equal as plain text.
  EXPECT_EQ(cv::PageTrust::OriginOf("HTTPS://Example.COM:443/a?b"), "https://example.com");
  EXPECT_EQ(cv::PageTrust::OriginOf("http://example.com:8080"), "http://example.com:8080");
  EXPECT_EQ(cv::PageTrust::OriginOf("http://[::1]:9/x"), "http://[::1]:9");
  // A file address has no origin and gives empty text, as does anything without a web host; file
  // frames are judged by their path instead.
  EXPECT_EQ(cv::PageTrust::OriginOf("file:///etc/passwd"), "");
  EXPECT_EQ(cv::PageTrust::OriginOf("about:blank"), "");
  EXPECT_EQ(cv::PageTrust::OriginOf("not a uri"), "");
}

}  // namespace
