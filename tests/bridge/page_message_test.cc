/*
 * Checks how a page's command dictionary travels between processes: it is encoded to tagged bytes,
 * packed in a GVariant with the frame's address and the command name, then unpacked and decoded.
 * Round trips cover well-formed values, and small helpers assemble bytes by hand to imitate a
 * sender that does not follow the rules. Malformed bytes, excessive nesting and a name that
 * differs from the dictionary's must be refused. The last test covers the UTF-8 repair on its own.
 */
#include "base/utf8.h"
#include "bridge/page_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using cv::PageValue;

// Holds null, bool, int, double, string, list and dictionary values, some of them nested. The
// names are not in alphabetical order, so a decoder that sorted them would change the debug text.
PageValue Sample() {
  PageValue inner = PageValue::NewDictionary();
  inner.Set("deep", PageValue::String("\xe4\xb8\xad"));
  PageValue list = PageValue::NewList();
  list.mutable_list() = {PageValue::Int(5), PageValue::Double(5.5), PageValue(), PageValue::Bool(true), inner,
                         PageValue::NewList()};
  PageValue d = PageValue::NewDictionary();
  d.Set("command", PageValue::String("openvideo"));
  d.Set("z", PageValue::Double(-0.0));
  d.Set("a", std::move(list));
  d.Set("n", PageValue());
  d.Set("i", PageValue::Int(INT32_MIN));
  d.Set("x", PageValue::Double(std::numeric_limits<double>::infinity()));
  d.Set("e", PageValue::NewDictionary());
  return d;
}

TEST(PageMessage, RoundTripKeepsKindsAndOrder) {
  const PageValue original = Sample();
  const auto back = cv::DecodePageValue(cv::EncodePageValue(original));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
  EXPECT_EQ(back->DebugString(), original.DebugString());
}

// Bytes as another process might send them.
std::string U32(std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Name(const std::string& n) { return U32(static_cast<std::uint32_t>(n.size())) + n; }
// Tag byte 3, then the value in four bytes, lowest first: 5 becomes 03 05 00 00 00.
std::string Int(std::int32_t v) { return "\x03" + U32(static_cast<std::uint32_t>(v)); }
// The count is given apart from the members so that a test can make the two disagree.
std::string Dict(std::uint32_t count, const std::string& members) { return "\x07" + U32(count) + members; }

// The '@' in the format takes the ready-made byte array as it is. The result is a floating
// reference, which callers must sink before they release it.
GVariant* Parameters(const std::string& bytes, const char* uri, const char* name) {
  return g_variant_new("(@ayss)",
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1), uri, name);
}

TEST(PageMessage, PostMessageParameters) {
  GVariant* built = g_variant_ref_sink(cv::BuildPostMessageParameters(Sample(), "file:///opt/cv/web/src/index.html"));
  // Through the serialised form, as the message travels.
  GVariant* p = g_variant_ref_sink(g_variant_new_from_data(G_VARIANT_TYPE("(ayss)"), g_variant_get_data(built),
                                                           g_variant_get_size(built), FALSE, nullptr, nullptr));
  const auto posted = cv::ParsePostMessageParameters(p);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->command, Sample());
  EXPECT_EQ(posted->frame_uri, "file:///opt/cv/web/src/index.html");
  // p was made over the bytes of built without copying them, so it has to be released first.
  g_variant_unref(p);
  g_variant_unref(built);
}

TEST(PageMessage, TheSenderAndNameAreReadWithoutTheDictionary) {
  // Too deep to convert, yet its sender can be judged.
  PageValue deep = PageValue::NewDictionary();
  // Runs one time more than the bound, which leaves the outermost dictionary too deep to decode.
  for (int i = 0; i <= cv::kMaxPageValueDepth; ++i) {
    PageValue outer = PageValue::NewDictionary();
    outer.Set("o", std::move(deep));
    deep = std::move(outer);
  }
  // Set last, on the outermost dictionary, because that is the level the command name is taken
  // from.
  deep.Set("command", PageValue::String("excuteSql"));
  GVariant* p = g_variant_ref_sink(cv::BuildPostMessageParameters(deep, "http://elsewhere.test/x"));
  const auto header = cv::PeekPostMessageParameters(p);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frame_uri, "http://elsewhere.test/x");
  EXPECT_EQ(header->command_name, "excuteSql");
  EXPECT_FALSE(cv::ParsePostMessageParameters(p));
  g_variant_unref(p);
}

TEST(PageMessage, ARepeatedNameKeepsItsFirstPlaceAndItsLastValue) {
  // Only a web process that is not ours sends such a dictionary.
  const auto back = cv::DecodePageValue(Dict(5, Name("b") + Int(1) + Name("a") + Int(2) + Name("b") + Int(3) +
                                                    Name("c") + Int(4) + Name("a") + "\x05" + Name("last")));
  ASSERT_TRUE(back);
  // Five members collapse to three: b stays first but ends as 3, and a stays second but takes the
  // later text.
  EXPECT_EQ(back->DebugString(), R"({"b":3,"a":"last","c":4})");
}

TEST(PageMessage, TextIsMadeValidUtf8) {
  PageValue d = PageValue::NewDictionary();
  d.Set("bad\xff", PageValue::String("x\xc3"));
  // The second set of bytes never went through the encoder, so the decoder has to repair text by
  // itself. The lone \xc3 opens a two-byte character that never ends and becomes one U+FFFD.
  for (const std::string& bytes : {cv::EncodePageValue(d), Dict(1, Name("bad\xff") + "\x05" + Name("x\xc3"))}) {
    const auto back = cv::DecodePageValue(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DebugString(), "{\"bad\xef\xbf\xbd\":\"x\xef\xbf\xbd\"}");
  }
}

TEST(PageMessage, OtherShapesAreRefused) {
  const std::string command = Name("command") + "\x05" + Name("closeWeb");
  const std::string refused_bytes[] = {
      "",
      "\x08",                                  // no such tag
      Dict(1, Name("a")),                      // a name without its value
      Dict(2, Name("a") + Int(1)),             // fewer members than counted
      Dict(0xffffffff, ""),                    // a count no message holds
      Dict(1, U32(0xfffffff0) + "a"),          // a name longer than the message
      Dict(1, Name("a") + "\x04" + "1234"),    // a cut double
      Dict(1, Name("a") + Int(1)) + std::string(1, 0),  // bytes after the value
  };
  // Only the size is printed on failure, because the bytes themselves are not readable text.
  for (const std::string& bytes : refused_bytes) EXPECT_FALSE(cv::DecodePageValue(bytes)) << bytes.size();

  // The command name travels beside the dictionary so that it can be judged first, and must
  // therefore equal the one inside. In the last entry the dictionary names two commands; the later
  // one counts, so the name sent beside it does not match.
  GVariant* refused[] = {
      g_variant_new_uint32(5),
      g_variant_new("(vss)", g_variant_new_parsed("{'command': <'closeWeb'>}"), "file:///", "closeWeb"),
      Parameters("\x06" + U32(0), "file:///", ""),  // not a dictionary
      Parameters(Dict(1, Name("a")), "file:///", ""),
      // The name judged is not the name in the dictionary.
      Parameters(Dict(1, command), "file:///", "excuteSql"),
      Parameters(Dict(2, command + Name("command") + "\x05" + Name("excuteSql")), "file:///", "closeWeb"),
  };
  for (GVariant* v : refused) {
    g_variant_ref_sink(v);
    EXPECT_FALSE(cv::ParsePostMessageParameters(v)) << g_variant_print(v, TRUE);
    g_variant_unref(v);
  }
  EXPECT_FALSE(cv::ParsePostMessageParameters(nullptr));
  EXPECT_FALSE(cv::PeekPostMessageParameters(nullptr));
  // The same dictionary as in the mismatch case, now with the matching name, which shows that the
  // name alone caused that refusal.
  GVariant* accepted = g_variant_ref_sink(Parameters(Dict(1, command), "file:///", "closeWeb"));
  EXPECT_TRUE(cv::ParsePostMessageParameters(accepted));
  g_variant_unref(accepted);
}

TEST(PageMessage, NestingBeyondTheBoundIsRefused) {
  PageValue deep = PageValue::NewDictionary();
  // Wraps the dictionary exactly as many times as the bound allows, so this value sits on the last
  // accepted level.
  for (int i = 0; i < cv::kMaxPageValueDepth; ++i) {
    PageValue outer = PageValue::NewDictionary();
    outer.Set("o", std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(cv::DecodePageValue(cv::EncodePageValue(deep)));
  PageValue deeper = PageValue::NewList();
  // A list counts as a level just as a dictionary does, so this single wrapper crosses the bound.
  // deep is moved from here, which is why it was checked before.
  deeper.mutable_list().push_back(std::move(deep));
  EXPECT_FALSE(cv::DecodePageValue(cv::EncodePageValue(deeper)));
}

}  // namespace

namespace {

// A character cut short, such as E4 B8 before the x, becomes one U+FFFD and the x is kept. ED A0
// 80 would encode a surrogate, which UTF-8 forbids, so each of its three bytes is replaced. A
// U+FFFD already in the text passes unchanged.
TEST(ToValidUtf8, ReplacesOnlyWhatIsIllFormed) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xe4\xb8\xad\xef\xbf\xbd\xf0\x9f\x98\x80", "\xe4\xb8\xad\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xe4\xb8x\xed\xa0\x80", "\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cv::ToValidUtf8(c.in), c.out) << c.in;
}

}  // namespace
