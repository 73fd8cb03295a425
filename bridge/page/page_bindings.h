// The script objects of one window object: `videoplugin` with postMessage and
// addEventListener (served by the extension handler), and `NativeLogin` on
// the global object. Web process main thread only.
#pragma once

#include <jsc/jsc.h>

#include <memory>

#include "bridge/page/v8_handler.h"

// The object that the old extension text declared, as plain script: the
// native functions are handed in and stay out of the page's reach.
// postMessage passes exactly one argument on, whatever the page gave.
inline constexpr char kVideoPluginPrelude[] =
    "var videoplugin;if (!videoplugin)  videoplugin = {};"
    "(function(nativePostMessage, nativeAddEventListener) {"
    "   videoplugin.postMessage=function(msg) {        return nativePostMessage(msg);   };"
    "   videoplugin.addEventListener=function(a,b,c) {        return nativeAddEventListener(a,b,c);   };"
    "})";

// Defines `videoplugin` in `context` over `handler` (which outlives the
// context); commands go to `sender`. False when the prelude did not run.
bool InstallVideoPlugin(JSCContext* context, CCefV8HandlerEx* handler, CCefV8HandlerEx::CommandSender sender);

// Sets the native function "NativeLogin" on the global object, served by a
// handler of its own that lives as long as the function.
void BindNativeLogin(JSCContext* context, std::unique_ptr<CCefV8HandlerEx> handler);
