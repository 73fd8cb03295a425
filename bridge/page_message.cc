#include "bridge/page_message.h"

#include "base/utf8.h"
#include "bridge/command_keys.h"

namespace cv {

GVariant* PageValueToGVariant(const PageValue& value) {
  switch (value.type()) {
    case PageValue::Type::kNull: return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
    case PageValue::Type::kBool: return g_variant_new_boolean(value.GetBool());
    case PageValue::Type::kInt: return g_variant_new_int32(value.GetInt());
    case PageValue::Type::kDouble: return g_variant_new_double(value.GetDouble());
    case PageValue::Type::kString: return g_variant_new_string(ToValidUtf8(value.GetString()).c_str());
    case PageValue::Type::kList: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const PageValue& item : value.list()) g_variant_builder_add(&builder, "v", PageValueToGVariant(item));
      return g_variant_builder_end(&builder);
    }
    case PageValue::Type::kDictionary: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
      for (const PageValue::Member& m : value.dictionary()) {
        g_variant_builder_add(&builder, "{sv}", ToValidUtf8(m.name).c_str(), PageValueToGVariant(m.value));
      }
      return g_variant_builder_end(&builder);
    }
  }
  return nullptr;
}

namespace {

std::optional<PageValue> FromGVariant(GVariant* value, int depth) {
  if (depth > kMaxPageValueDepth) return std::nullopt;
  const GVariantType* type = g_variant_get_type(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE("mv"))) {
    GVariant* inner = g_variant_get_maybe(value);
    if (inner == nullptr) return PageValue();
    g_variant_unref(inner);
    return std::nullopt;
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) return PageValue::Bool(g_variant_get_boolean(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) return PageValue::Int(g_variant_get_int32(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE)) return PageValue::Double(g_variant_get_double(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* text = g_variant_get_string(value, &length);
    return PageValue::String(std::string(text, length));
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE("av"))) {
    const gsize count = g_variant_n_children(value);
    PageValue list = PageValue::NewList();
    list.mutable_list().reserve(count);
    for (gsize i = 0; i < count; ++i) {
      GVariant* boxed = g_variant_get_child_value(value, i);
      GVariant* item = g_variant_get_variant(boxed);
      std::optional<PageValue> converted = FromGVariant(item, depth + 1);
      g_variant_unref(item);
      g_variant_unref(boxed);
      if (!converted) return std::nullopt;
      list.mutable_list().push_back(std::move(*converted));
    }
    return list;
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE("a{sv}"))) {
    PageValue::Dictionary members;
    members.reserve(g_variant_n_children(value));
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* name = nullptr;
    GVariant* item = nullptr;
    // g_variant_iter_loop frees what the previous round got.
    while (g_variant_iter_loop(&iter, "{&sv}", &name, &item)) {
      std::optional<PageValue> converted = FromGVariant(item, depth + 1);
      if (!converted) {
        g_variant_unref(item);
        return std::nullopt;
      }
      members.push_back(PageValue::Member{name, std::move(*converted)});
    }
    return PageValue::FromMembers(std::move(members));
  }
  return std::nullopt;
}

}  // namespace

std::optional<PageValue> PageValueFromGVariant(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  return FromGVariant(value, 0);
}

GVariant* BuildPostMessageParameters(const PageValue& command, const std::string& frame_uri) {
  return g_variant_new("(vss)", PageValueToGVariant(command), ToValidUtf8(frame_uri).c_str(),
                       ToValidUtf8(ReadStringKey(command, "command")).c_str());
}

std::optional<PostedHeader> PeekPostMessageParameters(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(vss)"))) return std::nullopt;
  GVariant* boxed = nullptr;
  const char* uri = nullptr;
  const char* name = nullptr;
  g_variant_get(parameters, "(v&s&s)", &boxed, &uri, &name);
  const bool dictionary = g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{sv}"));
  g_variant_unref(boxed);
  if (!dictionary) return std::nullopt;
  return PostedHeader{uri, name};
}

std::optional<PostedCommand> ParsePostMessageParameters(GVariant* parameters) {
  const std::optional<PostedHeader> header = PeekPostMessageParameters(parameters);
  if (!header) return std::nullopt;
  // Data from another process is checked on every read of a child, which
  // costs more with every member; its normal form is checked once.
  GVariant* normal = g_variant_get_normal_form(parameters);
  GVariant* boxed = g_variant_get_child_value(normal, 0);
  GVariant* inner = g_variant_get_variant(boxed);
  std::optional<PageValue> command = PageValueFromGVariant(inner);
  g_variant_unref(inner);
  g_variant_unref(boxed);
  g_variant_unref(normal);
  // The name was judged before the dictionary was read: they must agree.
  if (!command || !command->IsDictionary() || ReadStringKey(*command, "command") != header->command_name) {
    return std::nullopt;
  }
  return PostedCommand{std::move(*command), header->frame_uri};
}

}  // namespace cv
