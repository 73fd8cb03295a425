/*
 * Checks the objects that native code installs in a page's script context: videoplugin, with its
 * postMessage and addEventListener, and the NativeLogin function. Each test evaluates script in
 * the fixture's context, and a callback records every dictionary that postMessage hands to native
 * code as debug text. The tests then compare that record with what the script sent.
 */
#include "bridge/page/page_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/jsc_fixture.h"

namespace {

class PageBindingsTest : public cv::test::JscTest {
 protected:
  // The base class has already created context_ when this body runs, so the bindings are in place
  // before any test evaluates script.
  PageBindingsTest() {
    EXPECT_TRUE(InstallVideoPlugin(context_, &handler_, [this](const cv::PageValue& c) {
      sent_.push_back(c.DebugString());
    }));
    BindNativeLogin(context_, std::make_unique<CCefV8HandlerEx>(nullptr));
  }

  CCefV8HandlerEx handler_{nullptr};
  std::vector<std::string> sent_;
};

TEST_F(PageBindingsTest, PostMessagePassesExactlyOneArgumentOn) {
  EXPECT_EQ(EvalString("typeof videoplugin.postMessage(" "{command: 'openvideo', conn: 5, a: [5, 5.5]})"),
            "undefined");
  EXPECT_EQ(EvalString("typeof videoplugin.postMessage()"), "undefined");  // sends an empty dictionary
  EvalString("videoplugin.postMessage({command: 'first'}, {command: 'second'})");
  EvalString("videoplugin.postMessage('connect')");
  // Extra arguments are dropped, while no argument, or one that is not an object, arrives as an
  // empty dictionary. A number held directly by the object arrives as a double, 5.0, but a whole
  // number inside an array arrives as the integer 5.
  EXPECT_EQ(sent_, (std::vector<std::string>{R"({"command":"openvideo","conn":5.0,"a":[5,5.5]})", "{}",
                                             R"({"command":"first"})", "{}"}));
}

TEST_F(PageBindingsTest, AddEventListenerAndNativeLoginDoNothing) {
  EXPECT_EQ(EvalString("typeof videoplugin.addEventListener('a', function() {}, false)"), "undefined");
  EXPECT_EQ(EvalString("typeof NativeLogin"), "function");
  EXPECT_EQ(EvalString("typeof NativeLogin({user: 'x'})"), "undefined");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PageBindingsTest, NativesStayOutOfThePagesReach) {
  // typeof on an undeclared name gives "undefined" instead of throwing, so the three joined
  // results show that none of these helpers is a global.
  EXPECT_EQ(EvalString("typeof postMessage + typeof nativePostMessage + typeof addEventListener"),
            "undefinedundefinedundefined");
}

TEST_F(PageBindingsTest, AnExistingVideoPluginObjectIsKept) {
  JSCContext* other = jsc_context_new();
  JSCValue* v = jsc_context_evaluate(other, "var videoplugin = {mine: 1};", -1);
  g_object_unref(v);
  std::vector<std::string> sent;
  // Installing into an object the page already made adds the methods and leaves its own
  // properties, as the value of mine coming back as 1.0 shows. This context is separate from the
  // fixture's, so the bindings installed there play no part.
  EXPECT_TRUE(InstallVideoPlugin(other, &handler_, [&](const cv::PageValue& c) { sent.push_back(c.DebugString()); }));
  v = jsc_context_evaluate(other, "videoplugin.postMessage({m: videoplugin.mine})", -1);
  g_object_unref(v);
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"m":1.0})"}));
  g_object_unref(other);
}

}  // namespace
