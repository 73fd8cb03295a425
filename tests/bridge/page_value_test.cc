#include "bridge/page_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using cv::PageValue;

TEST(PageValue, GettersAnswerOnlyTheirOwnKind) {
  const PageValue values[] = {PageValue(), PageValue::Bool(true), PageValue::Int(-7), PageValue::Double(2.5),
                              PageValue::String("x"), PageValue::NewList(2), PageValue::NewDictionary()};
  for (const PageValue& v : values) {
    SCOPED_TRACE(v.DebugString());
    EXPECT_EQ(v.GetBool(), v.type() == PageValue::Type::kBool);
    EXPECT_EQ(v.GetInt(), v.type() == PageValue::Type::kInt ? -7 : 0);
    EXPECT_EQ(v.GetString(), v.IsString() ? "x" : "");
    EXPECT_EQ(v.list().size(), v.IsList() ? 2u : 0u);
    EXPECT_EQ(v.IsNumber(), v.type() == PageValue::Type::kInt || v.type() == PageValue::Type::kDouble);
  }
  EXPECT_EQ(PageValue::Int(-7).GetDouble(), -7.0);
  EXPECT_EQ(PageValue::Double(2.5).GetDouble(), 2.5);
  EXPECT_EQ(PageValue::Bool(true).GetDouble(), 0.0);
  EXPECT_EQ(PageValue::String("5").GetDouble(), 0.0);
}

TEST(PageValue, DictionaryKeepsOrderAndReplacesInPlace) {
  PageValue d = PageValue::NewDictionary();
  d.Set("z", PageValue::Int(1));
  d.Set("a", PageValue::Int(2));
  d.Set("z", PageValue::String("again"));
  ASSERT_EQ(d.dictionary().size(), 2u);
  EXPECT_EQ(d.dictionary()[0].name, "z");
  EXPECT_EQ(d.dictionary()[1].name, "a");
  EXPECT_EQ(d.DebugString(), R"({"z":"again","a":2})");
  EXPECT_TRUE(d.Has("a"));
  EXPECT_FALSE(d.Has("A"));  // names are case-sensitive
  EXPECT_EQ(PageValue::Int(3).Find("a"), nullptr);
}

TEST(PageValue, FromMembersKeepsTheRulesOfSet) {
  PageValue::Dictionary members;
  PageValue by_set = PageValue::NewDictionary();
  for (int i = 0; i < 1000; ++i) {
    // Every name comes back three times; "" and a name past the short-string size too.
    const std::string name = i % 7 == 0 ? "" : std::string(i % 3 == 0 ? 40 : 1, 'k') + std::to_string(i % 300);
    members.push_back(PageValue::Member{name, PageValue::Int(i)});
    by_set.Set(name, PageValue::Int(i));
  }
  const PageValue built = PageValue::FromMembers(std::move(members));
  EXPECT_EQ(built, by_set);
  EXPECT_EQ(PageValue::FromMembers({}), PageValue::NewDictionary());
}

TEST(PageValue, DebugStringTellsIntegersFromDoubles) {
  PageValue list = PageValue::NewList();
  list.mutable_list() = {PageValue::Int(5), PageValue::Double(5), PageValue::Double(5.5), PageValue(),
                         PageValue::Bool(false), PageValue::String("q\"\n"),
                         PageValue::Double(std::numeric_limits<double>::quiet_NaN())};
  EXPECT_EQ(list.DebugString(), R"([5,5.0,5.5,null,false,"q\"\n",nan])");
}

TEST(PageValue, EqualityIsByKindAndValue) {
  EXPECT_EQ(PageValue::Int(5), PageValue::Int(5));
  EXPECT_NE(PageValue::Int(5), PageValue::Double(5));
  PageValue a = PageValue::NewDictionary();
  a.Set("x", PageValue::Int(1));
  PageValue b = a;
  EXPECT_EQ(a, b);
  b.Set("x", PageValue::Int(2));
  EXPECT_NE(a, b);
}

}  // namespace
