// The stand-in page as a person meets it: with the video windows shown, the
// grid area (all but 240 pixels on the right and 90 at the bottom) is covered,
// so every control of the page must lie in those two bands and be the thing a
// click there hits.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/browser/browser_fixture.h"

namespace {

using cv::test::EvalInPage;
using cv::test::WaitFor;

class StandInPage : public cv::test::BrowserTest {};

// The controls that a click cannot reach, as a JSON text of names; the bands
// are those the grid leaves to the page.
constexpr const char* kUnreachable = R"((function () {
  var w = innerWidth, h = innerHeight, bad = [];
  document.querySelectorAll("button, input, #events").forEach(function (e) {
    var r = e.getBoundingClientRect();
    var inBands = r.left >= w - 240 || r.top >= h - 90;
    var inView = r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
    var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!inBands || !inView || hit === null || !(hit === e || e.contains(hit))) bad.push(e.id || e.textContent);
  });
  return bad.join(", ");
})())";

TEST_F(StandInPage, EveryControlLiesInTheBandsTheVideoWindowsLeave) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  // The main window's usual sizes: a 1920 x 1080 screen and the test display's.
  for (auto [width, height] : {std::pair{1920, 1080}, std::pair{1280, 1024}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    const std::string size = "[" + std::to_string(width) + "," + std::to_string(height) + "]";
    ASSERT_TRUE(WaitFor([&] { return EvalInPage(view_, "JSON.stringify([innerWidth, innerHeight])") == "\"" + size + "\""; }))
        << EvalInPage(view_, "JSON.stringify([innerWidth, innerHeight])");
    EXPECT_EQ(EvalInPage(view_, kUnreachable), "\"\"");
  }
}

}  // namespace
