#include "bridge/page/v8_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/jsc_fixture.h"

namespace {

class V8HandlerTest : public cv::test::JscTest {
 protected:
  // The dictionary made from the value of `expression`, as debug text.
  // `values` replaces the bound on values, for the plain form of a value
  // converted in bulk.
  std::string Convert(const std::string& expression, bool* ok = nullptr, PageValueBudget* counts = nullptr,
                      std::size_t values = kMaxPageValues) {
    JSCValue* v = Eval("(" + expression + ")");
    cv::PageValue dictionary = cv::PageValue::NewDictionary();
    PageValueBudget budget;
    budget.values_left = values;
    const bool converted = CCefV8HandlerEx::V8ObjectToDictionary(v, dictionary, budget);
    g_object_unref(v);
    if (ok != nullptr) *ok = converted;
    if (counts != nullptr) {
      counts->listed = budget.listed;
      counts->bulk = budget.bulk;
    }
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
      {"{'': 1, '1,2': 2, '\\ud83d\\ude00': 3, '12,a,': 4}", R"({"":1.0,"1,2":2.0,"😀":3.0,"12,a,":4.0})"},
      // The engine's text of a lone surrogate ends before it.
      {"{'a\\ud800b': 1, c: 2}", R"({"a":1.0,"c":2.0})"},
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

// Heavy and hostile shapes: each arrives as its plain equivalent converts, or
// is refused, and the engine never hands over more names and entries than
// the bound allows, whatever it held. A typed array is one value: its
// elements come from its bytes, never listed one by one, and are bounded apart.
TEST_F(V8HandlerTest, HeavyShapesAreConvertedOrRefusedWithinTheBound) {
  g_object_unref(Eval(
      "function plain(n, f) { var o = {}; for (var i = 0; i < n; i++) o[i] = f(i); return o; }"
      "function same(a) { return plain(a.length, function (i) { return a[i]; }); }"
      "function wide(n, v) { var o = {command: 'x'}; for (var i = 1; i < n; i++) o['k' + i] = v; return o; }"
      "function bytes(n) { var a = new Uint8Array(n); for (var i = 0; i < n; i++) a[i] = i * 7; return a; }"
      "function fill(a) { for (var i = 0; i < a.length; i++) a[i] = (i * 7919 - 400000) * 1.25; return a; }"
      "var kinds = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,"
      "             Float32Array, Float64Array].map(function (k) { return fill(new k(1000)); });"
      "var odd = new Float64Array([NaN, -0, Infinity, -Infinity, 5e-324, 1.5]);"
      "var odd32 = new Float32Array([NaN, -0, Infinity, 1 / 3, 3.4e38]);"
      "var view = new Int16Array(fill(new Int16Array(100)).buffer, 6, 50);"
      "var million = fill(new Int32Array(1e6));"
      "var tagged = new Uint8Array(2); tagged.x = 1;"
      "var bare = Object.setPrototypeOf(new Uint16Array([1, 2]), null);"
      "function keys(n) { var k = []; for (var i = 0; i < n; i++) k.push('k' + i); return k; }"
      "var any = {getOwnPropertyDescriptor: function () { return {value: 1, enumerable: true, configurable: true}; }};"
      "function listing(n) { return new Proxy({}, {ownKeys: function () { return keys(n); },"
      "                                           getOwnPropertyDescriptor: any.getOwnPropertyDescriptor}); }"
      "function args() { return arguments; }"));
  const std::string bound = std::to_string(kMaxPageValues);
  const std::string over = std::to_string(kMaxPageValues + 1);
  const std::string half = std::to_string(kMaxPageBulkElements / 2);
  const std::string half_over = std::to_string(kMaxPageBulkElements / 2 + 1);
  const struct {
    std::string page;
    std::string plain;  // the plain value it converts as; empty: refused
    std::size_t most_listed = kMaxPageValues;
  } cases[] = {
      {"{t: bytes(1000)}", "{t: plain(1000, function (i) { return i * 7 % 256; })}", 1},
      {"{t: new Float64Array([0.5, -1])}", "{t: {0: 0.5, 1: -1}}", 1},
      {"{k: kinds}", "{k: kinds.map(same)}", 10},
      {"{a: odd, b: odd32, v: view}", "{a: same(odd), b: same(odd32), v: same(view)}", 3},
      {"{t: new BigInt64Array(1000), u: new BigUint64Array([1n])}", "{t: {}, u: {}}", 2},  // no numbers
      {"{t: million}", "{t: same(million)}", 1},
      {"million.subarray(0, 1000)", "same(million.subarray(0, 1000))", 0},
      {"{t: tagged}", "{t: {0: 0, 1: 0}}", 1},  // what the page set beside the elements is not read
      {"{t: bare}", "{t: {0: 1, 1: 2}}", 1},
      {"{t: new Uint8Array(1e8)}", "", 1},
      {"new Uint8Array(1e8)", "", 0},
      {"{t: new Float64Array(1e8 / 8), u: 1}", "", 2},
      {"{a: new Uint8Array(" + half + "), b: new Uint8Array(" + half_over + ")}", "", 2},
      {"{b: new ArrayBuffer(1000)}", "{b: {}}", 1},
      {"{b: new ArrayBuffer(1e8)}", "{b: {}}", 1},
      {"{s: new String('abc')}", "{s: {0: 'a', 1: 'b', 2: 'c'}}"},
      {"{s: new String('x'.repeat(1e7))}", ""},
      {"new String('x'.repeat(1e7))", ""},
      {"(function () { var s = new String('x'.repeat(1e7)); Object.setPrototypeOf(s, null); return {s: s}; })()", ""},
      {"{a: args(1, 'b')}", "{a: {0: 1, 1: 'b'}}"},
      {"{length: 1e9, command: 'x'}", "{length: 1e9, command: 'x'}"},  // not array-like: no such element
      {"wide(" + bound + ", 1)", "wide(" + bound + ", 1)"},
      {"wide(" + over + ", 1)", ""},
      {"wide(" + over + ", undefined)", ""},  // a member left out was still listed
      {"{w: [wide(" + bound + ", 1)]}", ""},
      {"{a: new Array(" + bound + ").fill(0), b: 1}", ""},
      {"new Proxy({a: 1, b: 2}, {get: function (t, k) { return k === 'a' ? 5 : undefined; }})", "{a: 5}"},
      {"new Proxy({a: 1, b: 2}, {get: function (t, k) { if (k === 'a') throw 1; return 3; }})", "{b: 3}"},
      {"{p: new Proxy({}, {ownKeys: function () { throw new Error('no'); }}), k: 1}", "{p: {}, k: 1}"},
      {"new Proxy(new Uint8Array(3), {})", "{0: 0, 1: 0, 2: 0}", 3},
      {"{p: new Proxy(new Uint8Array(1e8), {}), k: 1}", "", 2},  // its length cannot be read through the proxy
      {"{get length() { throw 1; }, a: 1}", "{a: 1}", 2},
      {"listing(10)", "plain(0)"},  // listed, but reading the members gives undefined
      {"listing(" + over + ")", ""},
  };
  for (const auto& c : cases) {
    bool ok = false;
    PageValueBudget counts;
    const std::string got = Convert(c.page, &ok, &counts);
    EXPECT_LE(counts.listed, c.most_listed) << c.page;
    EXPECT_LE(counts.bulk, kMaxPageBulkElements) << c.page;
    EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << c.page;
    if (c.plain.empty()) {
      EXPECT_FALSE(ok) << c.page;
    } else {
      EXPECT_TRUE(ok) << c.page;
      EXPECT_EQ(got, Convert(c.plain, nullptr, nullptr, 10 * kMaxPageBulkElements)) << c.page;
    }
  }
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
