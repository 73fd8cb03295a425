// A fresh JavaScriptCore context per test; no display needed.
#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstring>
#include <string>

namespace cv::test {

class JscTest : public ::testing::Test {
 protected:
  JscTest() : context_(jsc_context_new()) {}
  ~JscTest() override { g_object_unref(context_); }

  // Evaluates `code`; the caller owns the result. A thrown exception fails the test.
  JSCValue* Eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << code << ": " << jsc_exception_get_message(e);
      jsc_context_clear_exception(context_);
    }
    return v;
  }

  std::string EvalString(const std::string& code) {
    JSCValue* v = Eval(code);
    char* text = jsc_value_to_string(v);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(v);
    return out;
  }

  JSCContext* context_;
};

}  // namespace cv::test
