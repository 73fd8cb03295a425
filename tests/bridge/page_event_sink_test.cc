/*
 * Checks the JSON text built for an error event and the path by which a sink delivers it. Expected
 * texts are compared byte for byte, and ParsedMessage reads events back with a JSON parser to show
 * that they stay well formed after escaping, cutting and repair.
 */
#include "bridge/page_event_sink.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

#include "base/utf8.h"
#include "tests/bridge/fake_page_sink.h"

namespace {

// The parsed "err_msg", or a failure when the text is not one JSON object.
std::string ParsedMessage(const std::string& event) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(event.data(), event.data() + event.size(), &root, &errors)) << event << errors;
  return root["err_msg"].asString();
}

TEST(ErrorEvent, TemplateAndEscaping) {
  // The code is written as unsigned decimal text in quotes, so the largest 32-bit value does not
  // turn into -1.
  EXPECT_EQ(cv::BuildErrorEvent("no such device", 4294967295u),
            R"({"cmd":"OnError", "err_code":"4294967295", "err_msg":"no such device"})");
  const std::string tricky = "say \"x\"\\ \n\xe4\xb8\xad";
  const std::string event = cv::BuildErrorEvent(tricky, 3);
  // Hex escapes have no meaning in a raw string, so the expected text switches to an ordinary
  // literal for the three-byte character.
  EXPECT_EQ(event, R"({"cmd":"OnError", "err_code":"3", "err_msg":"say \"x\"\\ \n)"
                   "\xe4\xb8\xad\"}");
  EXPECT_EQ(ParsedMessage(event), tricky);
}

// The units include characters that take more room once escaped and one of three bytes, so a cut
// by plain byte count could split an escape or a character.
TEST(ErrorEvent, LongTextIsCutAtAWholeCharacterAndStaysJson) {
  for (const std::string unit : {"a", "\"", "\xe4\xb8\xad", "\n", "\x01"}) {
    std::string text;
    while (text.size() < 1000) text += unit;
    const std::string event = cv::BuildErrorEvent(text, 1);
    SCOPED_TRACE(event);
    EXPECT_LE(event.size(), 254u);
    // The lower bound keeps the cut from coming much earlier than the limit requires.
    EXPECT_GT(event.size(), 240u);
    const std::string message = ParsedMessage(event);
    EXPECT_EQ(text.compare(0, message.size(), message), 0);  // a prefix of whole characters
    // For the three-byte unit, a length that is no multiple of 3 would mean a character cut in
    // half.
    EXPECT_EQ(message.size() % unit.size(), 0u);
    EXPECT_EQ(event.substr(event.size() - 2), "\"}");
  }
}

TEST(ErrorEvent, IllFormedTextIsReplaced) {
  // A byte that cannot occur in UTF-8 becomes U+FFFD, so the event can still be parsed.
  EXPECT_EQ(ParsedMessage(cv::BuildErrorEvent("bad\xff", 0)), "bad\xef\xbf\xbd");
}

TEST(PageEventSink, SendErrorGoesThroughSendToPage) {
  cv::FakePageSink sink;
  sink.SendError("x", 7);
  sink.SendToPage("{\"cmd\":\"Y\"}");
  EXPECT_EQ(sink.events(), (std::vector<std::string>{R"({"cmd":"OnError", "err_code":"7", "err_msg":"x"})",
                                                     "{\"cmd\":\"Y\"}"}));
}

}  // namespace
