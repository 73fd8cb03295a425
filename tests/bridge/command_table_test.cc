/*
 * Checks the command table against a second, hand-kept copy: a list of names and a parallel string
 * of kind letters, compared position by position. It also checks that looking up a name gives its
 * position in the table and that only an exact spelling is found. A change to the table's order,
 * names or kinds has to be made here too.
 */
#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits on any run of whitespace, so the trailing space in each piece of the name list adds no
// empty word.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The page's command names in comparison order, and per name where its body
// lives: D device commands, U page utility and window commands, - no action.
const std::vector<std::string> kNames = Words(
      "SendTokenForThird OpenJSLogFile WriteJSLog CloseJSLogFile WriteFile ReadFile getfilelist "
      "showrenderwind hiderenderwind ShowLoginEnd openWeb closeWeb setFullScreen endFullScreen "
      "GetBrowserWH excuteSelectSql excuteSql MsgTips selectpath opendir CreateDir DeleteFile "
      "searchdev LoadingBox CloseLoadingBox SpeakCall CancelCall Speaking SpeakPause audio_radio "
      "Setp2pserverAddr lv_auth_code fastPlayBack connect changewindows connectvideo disconnectvideo "
      "openvideo closevideo disconnect SoftDoubleClik SetVideoWinMax splitscreen switchmode "
      "searchrecord connectandsearchrecord startplayback startdownloadplayback stopdownloadplayback "
      "continuedownloadplayback pausedownloadplayback connectandplayback stopplayback pauseplayback "
      "continueplayback capturepicture startrecord stoprecord senddata setscreencount changestreammode "
      "stoploadinganimation startloadinganimation startmotiontracking stopmotiontracking "
      "startanimation stopanimation updateviewangle setinstallmode enablegrid disablegrid ptzctrl "
      "stopptz getcurrentposition startpresetcurise getcuriseselectIndex stoppresetcurise startcurise "
      "stopcurise SearchDevice tutk_get_channel_number openaudio closeaudio switchbmax disconnectall ");
// One letter per name, at the same index as in kNames: the fourth letter is '-', so CloseJSLogFile
// has no action. Adding or removing a name without its letter shifts every kind after it.
const std::string kKinds = "UUU-UUUUUUUUUUUUUUUUUUUUUDDDDDDDDDUDDDDDUUUUDDDDDDDDDDDDDDDUD----------DD--------DD-D";

TEST(CommandTable, HoldsTheEightyFiveNamesInOrder) {
  // The sizes are asserted, not just expected, because the loop indexes kNames by table position
  // and would read past its end if the table were longer.
  ASSERT_EQ(kNames.size(), 85u);
  ASSERT_EQ(cv::kCommandTable.size(), 85u);
  std::set<std::string_view> distinct;
  for (std::size_t i = 0; i < cv::kCommandTable.size(); ++i) {
    const cv::CommandEntry& e = cv::kCommandTable[i];
    EXPECT_EQ(e.name, kNames[i]) << i;
    const char kind = e.kind == cv::CommandKind::kDevice ? 'D' : e.kind == cv::CommandKind::kPageUtility ? 'U' : '-';
    EXPECT_EQ(kind, kKinds[i]) << e.name;
    // The lookup has to return this very position, so a name listed twice would fail here for one
    // of its entries as well as in the distinct count below.
    EXPECT_EQ(cv::FindCommand(e.name), i) << e.name;
    distinct.insert(e.name);
  }
  EXPECT_EQ(distinct.size(), 85u);
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name : {"Connect", "connect ", " connect", "CONNECT", "", "postMessage", "connectvide"}) {
    EXPECT_FALSE(cv::FindCommand(name)) << name;
  }
  // The explicit length of 9 keeps the zero byte and the x in the view. Code that treated the name
  // as a C string would stop at the zero byte and find "connect".
  EXPECT_FALSE(cv::FindCommand(std::string_view("connect\0x", 9)));
  EXPECT_TRUE(cv::FindCommand("connect"));
}

}  // namespace
