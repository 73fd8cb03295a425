#include "bridge/page/v8_handler.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/utf8.h"

namespace {

// A JSCValue reference that is released with its scope.
struct ValueRef {
  explicit ValueRef(JSCValue* v) : value(v) {}
  ~ValueRef() {
    if (value != nullptr) g_object_unref(value);
  }
  ValueRef(const ValueRef&) = delete;
  ValueRef& operator=(const ValueRef&) = delete;
  JSCValue* value;
};

// A getter or proxy trap of the page may throw; its member counts as
// undefined and the exception goes no further.
bool TookException(JSCValue* owner) {
  JSCContext* context = jsc_value_get_context(owner);
  if (jsc_context_get_exception(context) == nullptr) return false;
  jsc_context_clear_exception(context);
  return true;
}

std::string ValueText(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  if (TookException(value) || text == nullptr) {
    g_free(text);
    return std::string();
  }
  std::string out(text);
  g_free(text);
  return out;
}

bool IsTextOrDate(JSCValue* value) {
  if (jsc_value_is_string(value)) return true;
  if (!jsc_value_is_object(value)) return false;
  const bool is_date = jsc_value_object_is_instance_of(value, "Date");
  return !TookException(value) && is_date;
}

// JavaScriptCore has one number type: an element counts as an integer where
// the engine would have kept it as a signed or unsigned 32-bit one.
bool IsIntegerElement(double d) {
  return d >= -2147483648.0 && d <= 4294967295.0 && d == std::trunc(d) && !(d == 0 && std::signbit(d));
}

// Lists an object's members as the page's for-in does, reading each value on
// the way, and gives up once more than `limit` names came: a wide object costs
// at most the bound. An array-like whose engine would list every index at once
// (a String object) is sized first; so is one whose length cannot be read (a
// proxy of a typed array), by whether it holds an element past the bound. Syntax only, as the page may have replaced
// any built-in. Gives {0: value, ..., n, listed, names} with the names in one
// text, each after its length in UTF-16 units and a comma ("1,a2,bc"), or,
// when `apart`, {0: name, 1: value, ..., n, listed}; null when over.
constexpr char kMemberLister[] =
    "(function (o, limit, apart) {"
    "  var len, hidden = false;"
    "  try { len = o.length; } catch (e) { hidden = true; }"
    "  if (typeof len === 'number' && len > limit && (len - 1) in o) return null;"
    "  if (hidden && limit in o) return null;"
    "  var out = {__proto__: null}, n = 0, listed = 0, names = '';"
    "  for (var k in o) {"
    "    if (listed++ === limit) return null;"
    "    var v;"
    "    try { v = o[k]; } catch (e) { continue; }"
    "    if (v === undefined) continue;"
    "    if (apart) out[n++] = k; else names += k.length + ',' + k;"
    "    out[n++] = v;"
    "  }"
    "  out.n = n;"
    "  out.listed = listed;"
    "  out.names = names;"
    "  return out;"
    "})";

// Splits the lister's joined names; false when the text does not add up (a
// name holding a lone surrogate comes out of the engine otherwise).
bool SplitNames(std::string_view joined, std::size_t count, std::vector<std::string>& names) {
  names.reserve(count);
  std::size_t pos = 0;
  while (pos < joined.size()) {
    std::size_t units = 0;
    while (pos < joined.size() && joined[pos] >= '0' && joined[pos] <= '9') {
      units = units * 10 + static_cast<std::size_t>(joined[pos++] - '0');
      if (units > joined.size()) return false;
    }
    if (pos == joined.size() || joined[pos++] != ',') return false;
    const std::size_t start = pos;
    while (units > 0) {
      if (pos == joined.size()) return false;
      const char32_t c = cv::NextUtf8CodePoint(joined, pos);
      const std::size_t width = c >= 0x10000 ? 2 : 1;
      if (width > units) return false;
      units -= width;
    }
    names.emplace_back(joined.substr(start, pos - start));
  }
  return names.size() == count;
}

JSCValue* MemberLister(JSCValue* value, PageValueBudget& budget) {
  if (budget.lister == nullptr) {
    budget.lister = jsc_context_evaluate(jsc_value_get_context(value), kMemberLister, -1);
    if (TookException(value) && budget.lister != nullptr) {
      g_object_unref(budget.lister);
      budget.lister = nullptr;
    }
  }
  return budget.lister;
}

std::size_t CountOf(JSCValue* listing, const char* name) {
  ValueRef count(jsc_value_object_get_property(listing, name));
  const double d = count.value != nullptr ? jsc_value_to_double(count.value) : 0;
  return d > 0 ? static_cast<std::size_t>(d) : 0;
}

template <typename T>
void AppendElements(const void* data, std::size_t length, cv::PageValue::Dictionary& members) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  char name[24];
  for (std::size_t i = 0; i < length; ++i) {
    T element;
    std::memcpy(&element, bytes + i * sizeof(T), sizeof(T));
    double d = static_cast<double>(element);
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();  // as the engine reads it
    const auto end = std::to_chars(name, name + sizeof name, i).ptr;
    members.push_back({std::string(name, end), cv::PageValue::Double(d)});
  }
}

// A typed array as for-in and member reads would give it: its indices in
// order, each element a number and so a double. The elements of a BigInt
// array are neither and are left out. False over the bulk bound, before any
// element is read. Members the page added beside the elements are not read:
// the engine could list them only after every index.
bool TypedArrayToDictionary(JSCValue* value, cv::PageValue& dictionary, PageValueBudget& budget) {
  gsize length = 0;
  const void* data = jsc_value_typed_array_get_data(value, &length);
  if (length > budget.bulk_left) return false;
  budget.bulk_left -= length;
  budget.bulk += length;
  void (*append)(const void*, std::size_t, cv::PageValue::Dictionary&) = nullptr;
  switch (jsc_value_typed_array_get_type(value)) {
    case JSC_TYPED_ARRAY_INT8: append = AppendElements<std::int8_t>; break;
    case JSC_TYPED_ARRAY_INT16: append = AppendElements<std::int16_t>; break;
    case JSC_TYPED_ARRAY_INT32: append = AppendElements<std::int32_t>; break;
    case JSC_TYPED_ARRAY_UINT8:
    case JSC_TYPED_ARRAY_UINT8_CLAMPED: append = AppendElements<std::uint8_t>; break;
    case JSC_TYPED_ARRAY_UINT16: append = AppendElements<std::uint16_t>; break;
    case JSC_TYPED_ARRAY_UINT32: append = AppendElements<std::uint32_t>; break;
    case JSC_TYPED_ARRAY_FLOAT32: append = AppendElements<float>; break;
    case JSC_TYPED_ARRAY_FLOAT64: append = AppendElements<double>; break;
    default: break;  // BigInt elements, or a kind this code does not know
  }
  cv::PageValue::Dictionary members;
  if (append != nullptr && data != nullptr && length > 0) {
    members.reserve(length);
    append(data, length, members);
  }
  dictionary = cv::PageValue::FromUniqueMembers(std::move(members));
  return true;
}

// Converts a nested array or object into `out`; false over the budget.
bool ConvertContainer(JSCValue* value, cv::PageValue& out, PageValueBudget& budget) {
  if (budget.depth_left <= 0) return false;
  --budget.depth_left;
  bool ok;
  if (jsc_value_is_array(value)) {
    out = cv::PageValue::NewList();
    ok = CCefV8HandlerEx::V8ArrayToList(value, out, budget);
  } else {
    out = cv::PageValue::NewDictionary();
    ok = CCefV8HandlerEx::V8ObjectToDictionary(value, out, budget);
  }
  ++budget.depth_left;
  return ok;
}

}  // namespace

PageValueBudget::~PageValueBudget() {
  if (lister != nullptr) g_object_unref(lister);
}

bool CCefV8HandlerEx::Execute(std::string_view name, GPtrArray* arguments, const CommandSender& sender) {
  if (name != "postMessage") return false;
  if (arguments == nullptr || arguments->len != 1) return true;
  auto* argument = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  cv::PageValue dictionary = cv::PageValue::NewDictionary();
  PageValueBudget budget;
  if (!V8ObjectToDictionary(argument, dictionary, budget)) {
    DebugLog("@@ postMessage: command not sent, it is nested deeper than %d or holds more than %zu values\n",
             cv::kMaxPageValueDepth, kMaxPageValues);
    return true;
  }
  if (sender) sender(dictionary);
  return true;
}

bool CCefV8HandlerEx::V8ObjectToDictionary(JSCValue* value, cv::PageValue& dictionary, PageValueBudget& budget) {
  if (!jsc_value_is_object(value)) return true;
  if (jsc_value_is_typed_array(value)) return TypedArrayToDictionary(value, dictionary, budget);
  JSCValue* lister = MemberLister(value, budget);
  if (lister == nullptr) return true;
  std::vector<std::string> names;
  JSCValue* listing = nullptr;
  std::size_t entries = 0;
  for (const bool apart : {false, true}) {
    listing = jsc_value_function_call(lister, JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
                                      static_cast<double>(budget.values_left), G_TYPE_BOOLEAN, apart, G_TYPE_NONE);
    // A proxy's trap that throws lists nothing.
    if (TookException(value) || listing == nullptr) {
      if (listing != nullptr) g_object_unref(listing);
      return true;
    }
    if (!jsc_value_is_object(listing)) {  // null: over the budget
      g_object_unref(listing);
      return false;
    }
    const std::size_t listed = CountOf(listing, "listed");
    budget.listed += listed;
    entries = CountOf(listing, "n");
    if (apart) break;
    ValueRef joined(jsc_value_object_get_property(listing, "names"));
    if (joined.value != nullptr && SplitNames(ValueText(joined.value), entries, names)) break;
    names.clear();
    g_object_unref(listing);
  }
  const ValueRef held(listing);
  const bool apart = names.empty() && entries > 0;
  const std::size_t listed = CountOf(listing, "listed");
  if (listed > budget.values_left) return false;
  budget.values_left -= listed;
  const std::size_t step = apart ? 2 : 1;
  cv::PageValue::Dictionary members;
  members.reserve(entries / step);
  bool ok = true;
  for (std::size_t i = 0; ok && i + step - 1 < entries; i += step) {
    ValueRef member(jsc_value_object_get_property_at_index(listing, static_cast<guint>(i + step - 1)));
    if (member.value == nullptr) continue;
    std::string key;
    if (apart) {
      ValueRef name(jsc_value_object_get_property_at_index(listing, static_cast<guint>(i)));
      if (name.value == nullptr) continue;
      key = ValueText(name.value);
    } else {
      key = std::move(names[i]);
    }
    JSCValue* m = member.value;
    if (jsc_value_is_boolean(m)) {
      members.push_back({std::move(key), cv::PageValue::Bool(jsc_value_to_boolean(m))});
    } else if (jsc_value_is_number(m)) {
      members.push_back({std::move(key), cv::PageValue::Double(jsc_value_to_double(m))});
    } else if (jsc_value_is_null(m)) {
      members.push_back({std::move(key), cv::PageValue()});
    } else if (IsTextOrDate(m)) {
      members.push_back({std::move(key), cv::PageValue::String(ValueText(m))});
    } else if (jsc_value_is_object(m)) {  // arrays too
      cv::PageValue nested;
      ok = ConvertContainer(m, nested, budget);
      if (ok) members.push_back({std::move(key), std::move(nested)});
    }
    // Anything else (a symbol) is left out, as undefined is.
  }
  if (ok) dictionary = cv::PageValue::FromMembers(std::move(members));
  return ok;
}

bool CCefV8HandlerEx::V8ArrayToList(JSCValue* value, cv::PageValue& list, PageValueBudget& budget) {
  ValueRef length_value(jsc_value_object_get_property(value, "length"));
  if (TookException(value) || length_value.value == nullptr) return true;
  const double length = jsc_value_to_double(length_value.value);
  if (!(length > 0)) return true;
  // Even the empty entries of a sparse array count: the list holds them all.
  if (length > static_cast<double>(budget.values_left)) return false;
  const auto count = static_cast<std::size_t>(length);
  budget.values_left -= count;
  budget.listed += count;
  list.mutable_list().assign(count, cv::PageValue());
  for (std::size_t i = 0; i < count; ++i) {
    ValueRef element(jsc_value_object_get_property_at_index(value, static_cast<guint>(i)));
    if (TookException(value) || element.value == nullptr) continue;
    JSCValue* e = element.value;
    cv::PageValue& slot = list.mutable_list()[i];
    if (jsc_value_is_boolean(e)) {
      slot = cv::PageValue::Bool(jsc_value_to_boolean(e));
    } else if (jsc_value_is_number(e)) {
      const double d = jsc_value_to_double(e);
      slot = IsIntegerElement(d) ? cv::PageValue::Int(static_cast<std::int32_t>(static_cast<std::int64_t>(d)))
                                 : cv::PageValue::Double(d);
    } else if (jsc_value_is_null(e)) {
      slot = cv::PageValue();
    } else if (IsTextOrDate(e)) {
      slot = cv::PageValue::String(ValueText(e));
    } else if (jsc_value_is_object(e)) {
      if (!ConvertContainer(e, slot, budget)) return false;
    }
  }
  return true;
}
