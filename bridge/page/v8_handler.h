// The page side's native-function handler and the conversion of page values
// from JavaScriptCore. Web process main thread only.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "bridge/page_message.h"
#include "bridge/page_value.h"

class ClientAppRender;

inline constexpr std::size_t kMaxPageValues = 100000;
// A typed array is one value, converted from its bytes without an engine call
// per element; the elements of all typed arrays of one command are bounded
// apart, by what the dictionaries they become may cost (about 70 bytes an
// element in this process and again in the browser's).
inline constexpr std::size_t kMaxPageBulkElements = std::size_t{1} << 21;

// What one page command may hold: nesting depth and the number of values in
// all, where every member name and array entry the engine hands over counts,
// so that a command over the bound is refused after at most that much work.
// Also what the conversion has done so far. One conversion, one thread.
struct PageValueBudget {
  PageValueBudget() = default;
  ~PageValueBudget();
  PageValueBudget(const PageValueBudget&) = delete;
  PageValueBudget& operator=(const PageValueBudget&) = delete;

  int depth_left = cv::kMaxPageValueDepth;
  std::size_t values_left = kMaxPageValues;
  std::size_t bulk_left = kMaxPageBulkElements;
  std::size_t listed = 0;  // member names and array entries read from the engine
  std::size_t bulk = 0;    // typed array elements read from their bytes
  JSCValue* lister = nullptr;  // the page context's member lister, made at first use
};

class CCefV8HandlerEx {
 public:
  // Sends a converted command to the browser host through the calling
  // frame's page; empty when the caller has no page (then nothing is sent).
  using CommandSender = std::function<void(const cv::PageValue& command)>;

  // `app` is kept, not used.
  explicit CCefV8HandlerEx(ClientAppRender* app) : app_(app) {}

  // The native function `name` called with `arguments` (JSCValue*). Returns
  // false, doing nothing, for names other than "postMessage"; sends the
  // command only when there is exactly one argument and it stays within the
  // budget (a command over it is logged and not sent).
  bool Execute(std::string_view name, GPtrArray* arguments, const CommandSender& sender);

  // Makes `dictionary` the object's enumerable members; a value that is
  // no object gives none. False when the budget ran out.
  static bool V8ObjectToDictionary(JSCValue* value, cv::PageValue& dictionary, PageValueBudget& budget);
  // Fills `list` (sized to the array's length) from the array's elements.
  static bool V8ArrayToList(JSCValue* value, cv::PageValue& list, PageValueBudget& budget);

 private:
  ClientAppRender* app_;
};
