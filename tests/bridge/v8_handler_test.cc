#include "bridge/page/v8_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/jsc_fixture.h"

namespace {

class V8HandlerTest : public cv::test::JscTest {
 protected:
  // The dictionary made from the value of `expression`, as debug text.
  std::string Convert(const std::string& expression, bool* ok = nullptr) {
    JSCValue* v = Eval("(" + expression + ")");
    cv::PageValue dictionary = cv::PageValue::NewDictionary();
    PageValueBudget budget;
    const bool converted = CCefV8HandlerEx::V8ObjectToDictionary(v, dictionary, budget);
    g_object_unref(v);
    if (ok != nullptr) *ok = converted;
    EXPECT_TRUE(ok != nullptr || converted) << expression;
    return dictionary.DebugString();
  }
};

TEST_F(V8HandlerTest, ConversionTable) {
  const struct {
    const char* page;
    const char* dictionary;
  } cases[] = {
      // Object members that are numbers are doubles; whole array elements are integers.
      {"{n: 5}", R"({"n":5.0})"},
      {"{a: [5, 5.5]}", R"({"a":[5,5.5]})"},
      {"{command: 'openvideo', conn: 3, winindex: -1}", R"({"command":"openvideo","conn":3.0,"winindex":-1.0})"},
      {"{t: true, f: false, z: null}", R"({"t":true,"f":false,"z":null})"},
      {"{u: undefined, k: 1}", R"({"k":1.0})"},
      {"{a: [undefined, null, true, 's']}", R"({"a":[null,null,true,"s"]})"},
      {"{a: [-2147483648, 4294967295, 4294967296, -2147483649, -0, 0]}",
       R"({"a":[-2147483648,-1,4294967296.0,-2147483649.0,-0.0,0]})"},
      {"{a: [NaN, Infinity]}", R"({"a":[nan,inf]})"},
      {"{d: {e: {f: [1, {g: 'deep'}]}}}", R"({"d":{"e":{"f":[1,{"g":"deep"}]}}})"},
      {"{a: [[1, [2]], []]}", R"({"a":[[1,[2]],[]]})"},
      {"{s: '\\u4e2d\"\\n'}", R"({"s":"中\"\n"})"},
      {"{b: 2, a: 1, 10: 'x'}", R"({"10":"x","b":2.0,"a":1.0})"},  // the engine's member order
      {"{f: function() {}}", R"({"f":{}})"},
      {"{o: new Number(5)}", R"({"o":{}})"},
      {"{s: Symbol('x'), k: 1}", R"({"k":1.0})"},
      {"5", "{}"},
      {"'text'", "{}"},
      {"null", "{}"},
      {"[1, 2]", R"({"0":1.0,"1":2.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.page), c.dictionary) << c.page;
}

TEST_F(V8HandlerTest, DatesBecomeText) {
  const std::string expected = EvalString("String(new Date(0))");
  EXPECT_EQ(Convert("{d: new Date(0), a: [new Date(0)]}"),
            "{\"d\":\"" + expected + "\",\"a\":[\"" + expected + "\"]}");
}

TEST_F(V8HandlerTest, InheritedAndHiddenMembers) {
  g_object_unref(Eval("function P() { this.own = 1; } P.prototype.inherited = 2;"
                      "var hidden = {v: 1}; Object.defineProperty(hidden, 'h', {value: 2, enumerable: false});"));
  EXPECT_EQ(Convert("new P()"), R"({"own":1.0,"inherited":2.0})");
  EXPECT_EQ(Convert("hidden"), R"({"v":1.0})");
}

TEST_F(V8HandlerTest, ThrowingGettersAreLeftOutAndDoNotEscape) {
  EXPECT_EQ(Convert("{a: 1, get b() { throw new Error('no'); }, c: 3}"), R"({"a":1.0,"c":3.0})");
  EXPECT_EQ(jsc_context_get_exception(context_), nullptr);
  EXPECT_EQ(Convert("{a: [1, 2]}"), R"({"a":[1,2]})");
}

TEST_F(V8HandlerTest, SparseArraysKeepTheirEmptyEntries) {
  EXPECT_EQ(Convert("{a: (function() { var a = []; a[3] = 7; return a; })()}"), R"({"a":[null,null,null,7]})");
}

TEST_F(V8HandlerTest, ValuesOverTheBoundsAreRefused) {
  g_object_unref(Eval("var self = {x: 1}; self.me = self;"
                      "var sparse = []; sparse[4000000000] = 1;"
                      "function nest(n) { var o = {}; for (var i = 0; i < n; i++) o = {o: o}; return o; }"
                      "function nestArrays(n) { var a = []; for (var i = 0; i < n; i++) a = [a]; return {a: a}; }"
                      "var shared = {}; for (var i = 0; i < 30; i++) shared = {l: shared, r: shared};"));
  for (const char* expression : {"self", "{s: sparse}", "{s: [sparse]}", "nest(33)", "nestArrays(33)", "shared"}) {
    bool ok = true;
    Convert(expression, &ok);
    EXPECT_FALSE(ok) << expression;
  }
  bool ok = false;
  Convert("nest(32)", &ok);
  EXPECT_TRUE(ok);
  Convert("nestArrays(31)", &ok);
  EXPECT_TRUE(ok);
}

TEST_F(V8HandlerTest, ExecuteSendsOnlyPostMessageWithOneArgument) {
  CCefV8HandlerEx handler(nullptr);
  std::vector<std::string> sent;
  const CCefV8HandlerEx::CommandSender sender = [&](const cv::PageValue& c) { sent.push_back(c.DebugString()); };
  JSCValue* object = Eval("({command: 'x', n: 1})");
  JSCValue* number = Eval("7");
  JSCValue* looped = Eval("(function() { var o = {}; o.o = o; return o; })()");

  GPtrArray* none = g_ptr_array_new();
  GPtrArray* one = g_ptr_array_new();
  g_ptr_array_add(one, object);
  GPtrArray* two = g_ptr_array_new();
  g_ptr_array_add(two, object);
  g_ptr_array_add(two, object);
  GPtrArray* not_object = g_ptr_array_new();
  g_ptr_array_add(not_object, number);
  GPtrArray* over = g_ptr_array_new();
  g_ptr_array_add(over, looped);

  EXPECT_FALSE(handler.Execute("addEventListener", one, sender));
  EXPECT_FALSE(handler.Execute("NativeLogin", one, sender));
  EXPECT_TRUE(handler.Execute("postMessage", none, sender));
  EXPECT_TRUE(handler.Execute("postMessage", two, sender));
  EXPECT_TRUE(handler.Execute("postMessage", over, sender));
  EXPECT_TRUE(handler.Execute("postMessage", one, nullptr));  // no page: nothing is sent
  EXPECT_TRUE(handler.Execute("postMessage", one, sender));
  EXPECT_TRUE(handler.Execute("postMessage", not_object, sender));
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"command":"x","n":1.0})", "{}"}));

  for (GPtrArray* a : {none, one, two, not_object, over}) g_ptr_array_unref(a);
  for (JSCValue* v : {object, number, looped}) g_object_unref(v);
}

}  // namespace
