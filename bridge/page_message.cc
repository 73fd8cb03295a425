#include "bridge/page_message.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "bridge/command_keys.h"

namespace cv {

namespace {

enum Tag : std::uint8_t { kNull, kFalse, kTrue, kInt, kDouble, kText, kList, kDictionary };

void PutU32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  out.append(bytes, 4);
}

void PutText(std::string& out, std::string_view text) {
  const std::string valid = ToValidUtf8(text);
  PutU32(out, static_cast<std::uint32_t>(valid.size()));
  out += valid;
}

void Encode(std::string& out, const PageValue& value) {
  switch (value.type()) {
    case PageValue::Type::kNull: out += static_cast<char>(kNull); return;
    case PageValue::Type::kBool: out += static_cast<char>(value.GetBool() ? kTrue : kFalse); return;
    case PageValue::Type::kInt:
      out += static_cast<char>(kInt);
      PutU32(out, static_cast<std::uint32_t>(value.GetInt()));
      return;
    case PageValue::Type::kDouble: {
      out += static_cast<char>(kDouble);
      std::uint64_t bits;
      const double d = value.GetDouble();
      std::memcpy(&bits, &d, sizeof bits);
      PutU32(out, static_cast<std::uint32_t>(bits));
      PutU32(out, static_cast<std::uint32_t>(bits >> 32));
      return;
    }
    case PageValue::Type::kString:
      out += static_cast<char>(kText);
      PutText(out, value.GetString());
      return;
    case PageValue::Type::kList:
      out += static_cast<char>(kList);
      PutU32(out, static_cast<std::uint32_t>(value.list().size()));
      for (const PageValue& item : value.list()) Encode(out, item);
      return;
    case PageValue::Type::kDictionary:
      out += static_cast<char>(kDictionary);
      PutU32(out, static_cast<std::uint32_t>(value.dictionary().size()));
      for (const PageValue::Member& m : value.dictionary()) {
        PutText(out, m.name);
        Encode(out, m.value);
      }
      return;
  }
}

// Reads bytes from another process: every length is checked against what is
// left before it is used.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }

  std::optional<PageValue> Value(int depth) {
    if (depth > kMaxPageValueDepth || at_ == bytes_.size()) return std::nullopt;
    switch (static_cast<std::uint8_t>(bytes_[at_++])) {
      case kNull: return PageValue();
      case kFalse: return PageValue::Bool(false);
      case kTrue: return PageValue::Bool(true);
      case kInt: {
        std::uint32_t v;
        if (!U32(v)) return std::nullopt;
        return PageValue::Int(static_cast<std::int32_t>(v));
      }
      case kDouble: {
        std::uint32_t low, high;
        if (!U32(low) || !U32(high)) return std::nullopt;
        const std::uint64_t bits = std::uint64_t{high} << 32 | low;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return PageValue::Double(d);
      }
      case kText: {
        std::string text;
        if (!Text(text)) return std::nullopt;
        return PageValue::String(std::move(text));
      }
      case kList: {
        std::uint32_t count;
        if (!Count(count)) return std::nullopt;
        PageValue list = PageValue::NewList();
        list.mutable_list().reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::optional<PageValue> item = Value(depth + 1);
          if (!item) return std::nullopt;
          list.mutable_list().push_back(std::move(*item));
        }
        return list;
      }
      case kDictionary: {
        std::uint32_t count;
        if (!Count(count)) return std::nullopt;
        PageValue::Dictionary members;
        members.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::string name;
          if (!Text(name)) return std::nullopt;
          std::optional<PageValue> item = Value(depth + 1);
          if (!item) return std::nullopt;
          members.push_back(PageValue::Member{std::move(name), std::move(*item)});
        }
        return PageValue::FromMembers(std::move(members));
      }
      default: return std::nullopt;
    }
  }

 private:
  bool U32(std::uint32_t& v) {
    if (bytes_.size() - at_ < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
    v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    at_ += 4;
    return true;
  }
  // A count of entries, each of at least one byte, so that no reservation
  // outgrows the message.
  bool Count(std::uint32_t& count) { return U32(count) && count <= bytes_.size() - at_; }
  bool Text(std::string& out) {
    std::uint32_t length;
    if (!U32(length) || length > bytes_.size() - at_) return false;
    out = ToValidUtf8(bytes_.substr(at_, length));
    at_ += length;
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The dictionary bytes of "(ayss)" parameters, or empty.
std::string_view DictionaryBytes(GVariant* parameters) {
  GVariant* child = g_variant_get_child_value(parameters, 0);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child, &size, 1));
  g_variant_unref(child);  // the data lives as long as the parameters
  return data != nullptr && size > 0 && static_cast<std::uint8_t>(data[0]) == kDictionary
             ? std::string_view(data, size)
             : std::string_view();
}

}  // namespace

std::string EncodePageValue(const PageValue& value) {
  std::string out;
  Encode(out, value);
  return out;
}

std::optional<PageValue> DecodePageValue(std::string_view bytes) {
  Decoder decoder(bytes);
  std::optional<PageValue> value = decoder.Value(0);
  if (!value || !decoder.done()) return std::nullopt;
  return value;
}

GVariant* BuildPostMessageParameters(const PageValue& command, const std::string& frame_uri) {
  auto* bytes = new std::string(EncodePageValue(command));
  GVariant* dictionary = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes->data(), bytes->size(), TRUE,
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  return g_variant_new("(@ayss)", dictionary, ToValidUtf8(frame_uri).c_str(),
                       ToValidUtf8(ReadStringKey(command, "command")).c_str());
}

std::optional<PostedHeader> PeekPostMessageParameters(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ayss)"))) return std::nullopt;
  if (DictionaryBytes(parameters).empty()) return std::nullopt;
  const char* uri = nullptr;
  const char* name = nullptr;
  g_variant_get_child(parameters, 1, "&s", &uri);
  g_variant_get_child(parameters, 2, "&s", &name);
  return PostedHeader{uri, name};
}

std::optional<PostedCommand> ParsePostMessageParameters(GVariant* parameters) {
  const std::optional<PostedHeader> header = PeekPostMessageParameters(parameters);
  if (!header) return std::nullopt;
  std::optional<PageValue> command = DecodePageValue(DictionaryBytes(parameters));
  // The name was judged before the dictionary was read: they must agree.
  if (!command || ReadStringKey(*command, "command") != header->command_name) return std::nullopt;
  return PostedCommand{std::move(*command), header->frame_uri};
}

}  // namespace cv
