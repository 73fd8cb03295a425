#include "bridge/page/page_bindings.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

struct NativeFunction {
  std::string name;
  CCefV8HandlerEx* handler;
  std::unique_ptr<CCefV8HandlerEx> owned;  // set for a handler of the function's own
  CCefV8HandlerEx::CommandSender sender;
};

void CallNative(GPtrArray* arguments, gpointer data) {
  auto* native = static_cast<NativeFunction*>(data);
  // A call that is not handled has no effect either: the page gets undefined.
  native->handler->Execute(native->name, arguments, native->sender);
}

void FreeNative(gpointer data) { delete static_cast<NativeFunction*>(data); }

JSCValue* NewNativeFunction(JSCContext* context, NativeFunction* native) {
  return jsc_value_new_function_variadic(context, native->name.c_str(), G_CALLBACK(CallNative), native, FreeNative,
                                         G_TYPE_NONE);
}

}  // namespace

bool InstallVideoPlugin(JSCContext* context, CCefV8HandlerEx* handler, CCefV8HandlerEx::CommandSender sender) {
  JSCValue* post = NewNativeFunction(context, new NativeFunction{"postMessage", handler, nullptr, sender});
  JSCValue* listen = NewNativeFunction(context, new NativeFunction{"addEventListener", handler, nullptr, sender});
  JSCValue* define = jsc_context_evaluate(context, kVideoPluginPrelude, std::strlen(kVideoPluginPrelude));
  bool ok = false;
  if (jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
  } else if (define != nullptr && jsc_value_is_function(define)) {
    JSCValue* result = jsc_value_function_call(define, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, listen, G_TYPE_NONE);
    ok = jsc_context_get_exception(context) == nullptr;
    if (!ok) jsc_context_clear_exception(context);
    if (result != nullptr) g_object_unref(result);
  }
  if (define != nullptr) g_object_unref(define);
  g_object_unref(listen);
  g_object_unref(post);
  return ok;
}

void BindNativeLogin(JSCContext* context, std::unique_ptr<CCefV8HandlerEx> handler) {
  CCefV8HandlerEx* raw = handler.get();
  JSCValue* function = NewNativeFunction(context, new NativeFunction{"NativeLogin", raw, std::move(handler), {}});
  jsc_context_set_value(context, "NativeLogin", function);
  g_object_unref(function);
}
