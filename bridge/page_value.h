// The value of one page command: null, bool, 32-bit integer, double, UTF-8
// text, list or dictionary (member names in the order the page gave them).
// The dispatcher and every command body work on it. A value is owned by whoever
// holds it; it is not safe to change one value from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cv {

class PageValue {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kList, kDictionary };

  struct Member;
  using List = std::vector<PageValue>;
  using Dictionary = std::vector<Member>;  // ordered; names are unique

  PageValue() = default;  // null
  static PageValue Bool(bool v);
  static PageValue Int(std::int32_t v);
  static PageValue Double(double v);
  static PageValue String(std::string v);
  static PageValue NewList(std::size_t size = 0);  // `size` null entries
  static PageValue NewDictionary();
  // A dictionary of `members` in their order, built in linear time; a
  // repeated name keeps its first place and takes its last value, as Set does.
  static PageValue FromMembers(Dictionary members);
  // The same without the check. REQUIRES: the names are unique.
  static PageValue FromUniqueMembers(Dictionary members);

  Type type() const { return static_cast<Type>(value_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsNumber() const { return type() == Type::kInt || type() == Type::kDouble; }
  bool IsString() const { return type() == Type::kString; }
  bool IsList() const { return type() == Type::kList; }
  bool IsDictionary() const { return type() == Type::kDictionary; }

  // The getters answer the value of their own kind; any other kind gives
  // false, 0 or empty text. GetDouble also reads an integer.
  bool GetBool() const;
  std::int32_t GetInt() const;
  double GetDouble() const;
  const std::string& GetString() const;

  // Lists: empty for any other kind.
  const List& list() const;
  // REQUIRES: IsList().
  List& mutable_list();

  // Dictionaries: empty for any other kind.
  const Dictionary& dictionary() const;
  // The member's value, or null when absent (or not a dictionary).
  const PageValue* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Replaces a member in place or appends it; linear in the members, so
  // bulk conversions use FromMembers. REQUIRES: IsDictionary().
  PageValue& Set(std::string_view name, PageValue value);

  // A compact JSON-like text for logs and test messages; integers print
  // bare, doubles with a fraction or exponent ("5.0"), null as null.
  std::string DebugString() const;

  friend bool operator==(const PageValue& a, const PageValue& b);

 private:
  std::variant<std::monostate, bool, std::int32_t, double, std::string, List, Dictionary> value_;
};

struct PageValue::Member {
  std::string name;
  PageValue value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

}  // namespace cv
