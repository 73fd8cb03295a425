/*
 * Checks the builder that wraps an event text in a handleMessage('...') call for the page to
 * evaluate. The first test compares the script text itself; the second runs scripts in a real
 * JavaScript context and checks that the page function receives the original text back.
 */
#include "bridge/page/handle_message_script.h"

#include <gtest/gtest.h>

#include "tests/bridge/jsc_fixture.h"

namespace {

using HandleMessageScript = cv::test::JscTest;

TEST(HandleMessageScriptText, EscapesWhatCannotStandInTheLiteral) {
  EXPECT_EQ(cv::BuildHandleMessageScript(R"({"cmd":"A"})"), R"(handleMessage('{"cmd":"A"}'))");
  // U+2028 and U+2029 count as line ends in JavaScript source and are therefore escaped like CR
  // and LF. The literal is split before the "e" because that letter is a hex digit and would
  // otherwise join the \xa8 escape.
  EXPECT_EQ(cv::BuildHandleMessageScript("a'b\\c\r\nd\xe2\x80\xa8" "e\xe2\x80\xa9"),
            "handleMessage('a\\'b\\\\c\\r\\nd\\u2028e\\u2029')");
  // Other three-byte characters starting with E2 stay as they are.
  EXPECT_EQ(cv::BuildHandleMessageScript("\xe2\x80\xa6\xe2\x82\xac"), "handleMessage('\xe2\x80\xa6\xe2\x82\xac')");
  EXPECT_EQ(cv::BuildHandleMessageScript(""), "handleMessage('')");
}

TEST_F(HandleMessageScript, PageReceivesTheTextUnchanged) {
  // Eval hands over a reference to its result, so each call whose value is not needed has to
  // release it.
  g_object_unref(Eval("var got = []; function handleMessage(t) { got.push(t); }"));
  const std::string texts[] = {
      R"({"cmd":"OnFirstFrame", "winIndex":5})",
      R"({"cmd":"OnError", "err_msg":"say \"hi\" it's C:\\dir"})",
      "it's",
      "\\",
      "\\'",
      "trailing backslash \\",
      "line\nfeed\rreturn\r\n",
      "sep\xe2\x80\xa8para\xe2\x80\xa9",
      "</script><script>",
      "${not a template}",
      "\"double\" 'single' `back`",
      "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xe2\x80\xa6",
      "\t tab \x01 control \x7f",
      std::string(20000, 'x') + "'" + std::string(20000, '\\'),
  };
  for (const std::string& text : texts) {
    g_object_unref(Eval(cv::BuildHandleMessageScript(text)));
    EXPECT_EQ(EvalString("got[got.length - 1]"), text);
  }
  // Exactly one call per text: a text that broke out of its literal could add calls or lose one.
  EXPECT_EQ(EvalString("String(got.length)"), std::to_string(std::size(texts)));
}

}  // namespace
