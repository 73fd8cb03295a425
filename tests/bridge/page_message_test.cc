#include "base/utf8.h"
#include "bridge/page_message.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using cv::PageValue;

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
  GVariant* v = g_variant_ref_sink(cv::PageValueToGVariant(original));
  // Through the serialised form, as the message travels.
  GVariant* wire = g_variant_new_from_data(g_variant_get_type(v), g_variant_get_data(v), g_variant_get_size(v), FALSE,
                                           nullptr, nullptr);
  g_variant_ref_sink(wire);
  const auto back = cv::PageValueFromGVariant(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
  EXPECT_EQ(back->DebugString(), original.DebugString());
  g_variant_unref(wire);
  g_variant_unref(v);
}

TEST(PageMessage, PostMessageParameters) {
  GVariant* p = g_variant_ref_sink(cv::BuildPostMessageParameters(Sample(), "file:///opt/cv/web/src/index.html"));
  const auto posted = cv::ParsePostMessageParameters(p);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->command, Sample());
  EXPECT_EQ(posted->frame_uri, "file:///opt/cv/web/src/index.html");
  g_variant_unref(p);
}

TEST(PageMessage, TheSenderAndNameAreReadWithoutTheDictionary) {
  // Too deep to convert, yet its sender can be judged.
  PageValue deep = PageValue::NewDictionary();
  for (int i = 0; i <= cv::kMaxPageValueDepth; ++i) {
    PageValue outer = PageValue::NewDictionary();
    outer.Set("o", std::move(deep));
    deep = std::move(outer);
  }
  deep.Set("command", PageValue::String("excuteSql"));
  GVariant* p = g_variant_ref_sink(cv::BuildPostMessageParameters(deep, "http://elsewhere.test/x"));
  const auto header = cv::PeekPostMessageParameters(p);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frame_uri, "http://elsewhere.test/x");
  EXPECT_EQ(header->command_name, "excuteSql");
  EXPECT_FALSE(cv::ParsePostMessageParameters(p));
  g_variant_unref(p);
}

TEST(PageMessage, TextIsMadeValidUtf8) {
  PageValue d = PageValue::NewDictionary();
  d.Set("bad\xff", PageValue::String("x\xc3"));
  GVariant* v = g_variant_ref_sink(cv::PageValueToGVariant(d));
  const auto back = cv::PageValueFromGVariant(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DebugString(), "{\"bad\xef\xbf\xbd\":\"x\xef\xbf\xbd\"}");
  g_variant_unref(v);
}

TEST(PageMessage, ARepeatedNameKeepsItsFirstPlaceAndItsLastValue) {
  // Only a web process that is not ours sends such a dictionary.
  GVariant* v = g_variant_ref_sink(
      g_variant_new_parsed("{'b': <1>, 'a': <2>, 'b': <3>, 'c': <4>, 'a': <'last'>}"));
  const auto back = cv::PageValueFromGVariant(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DebugString(), R"({"b":3,"a":"last","c":4})");
  g_variant_unref(v);
}

TEST(PageMessage, OtherShapesAreRefused) {
  GVariant* refused[] = {
      g_variant_new_uint32(5),
      g_variant_new("(is)", 1, "x"),
      g_variant_new("(vs)", g_variant_new_parsed("{'command': <'x'>}"), "file:///"),
      g_variant_new("(vss)", g_variant_new_int32(1), "file:///", ""),  // not a dictionary
      g_variant_new("(vss)", g_variant_new_parsed("{'a': <uint64 1>}"), "file:///", ""),
      g_variant_new("(vss)", g_variant_new_parsed("{'a': <just <1>>}"), "file:///", ""),
      // The name judged is not the name in the dictionary.
      g_variant_new("(vss)", g_variant_new_parsed("{'command': <'excuteSql'>}"), "file:///", "closeWeb"),
      g_variant_new("(vss)", g_variant_new_parsed("{'command': <'closeWeb'>, 'command': <'x'>}"), "file:///",
                    "closeWeb"),
  };
  for (GVariant* v : refused) {
    g_variant_ref_sink(v);
    EXPECT_FALSE(cv::ParsePostMessageParameters(v)) << g_variant_print(v, TRUE);
    g_variant_unref(v);
  }
  EXPECT_FALSE(cv::ParsePostMessageParameters(nullptr));
  EXPECT_FALSE(cv::PeekPostMessageParameters(nullptr));
}

TEST(PageMessage, NestingBeyondTheBoundIsRefused) {
  PageValue deep = PageValue::NewDictionary();
  for (int i = 0; i < cv::kMaxPageValueDepth; ++i) {
    PageValue outer = PageValue::NewDictionary();
    outer.Set("o", std::move(deep));
    deep = std::move(outer);
  }
  GVariant* ok = g_variant_ref_sink(cv::PageValueToGVariant(deep));
  EXPECT_TRUE(cv::PageValueFromGVariant(ok));
  PageValue deeper = PageValue::NewDictionary();
  deeper.Set("o", std::move(deep));
  GVariant* over = g_variant_ref_sink(cv::PageValueToGVariant(deeper));
  EXPECT_FALSE(cv::PageValueFromGVariant(over));
  g_variant_unref(ok);
  g_variant_unref(over);
}

}  // namespace

namespace {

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
