/*
 * Builds, reads, compares and prints the values that page commands carry, all held in one variant.
 * The factories assign the alternative they stand for, and type() casts the variant's index to
 * Type, so both orders must agree. The const readers fall back to a neutral value for a wrong
 * kind, while mutable_list and Set throw std::bad_variant_access. Dictionaries are plain vectors,
 * so lookup is a linear scan.
 */
#include "bridge/page_value.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "base/json_escape.h"

namespace cv {

PageValue PageValue::Bool(bool v) {
  PageValue p;
  p.value_ = v;
  return p;
}

PageValue PageValue::Int(std::int32_t v) {
  PageValue p;
  p.value_ = v;
  return p;
}

PageValue PageValue::Double(double v) {
  PageValue p;
  p.value_ = v;
  return p;
}

PageValue PageValue::String(std::string v) {
  PageValue p;
  p.value_ = std::move(v);
  return p;
}

PageValue PageValue::NewList(std::size_t size) {
  PageValue p;
  p.value_ = List(size);
  return p;
}

PageValue PageValue::NewDictionary() {
  PageValue p;
  p.value_ = Dictionary();
  return p;
}

// Members a:1, b:2, a:3 come out as a:3, b:2.
PageValue PageValue::FromMembers(Dictionary members) {
  // An open-addressed table, at most half full, of the places of the names
  // kept so far; each slot also holds the name's hash, so that a probe
  // rarely has to read a member. The kept members move to the front in place.
  std::size_t slots = 16;
  while (slots < members.size() * 2) slots *= 2;
  struct Slot {
    // The all-ones place marks an empty slot, so real places must stay below it.
    std::uint32_t place = 0xffffffff;
    std::uint32_t hash = 0;
  };
  std::vector<Slot> table(slots);
  const std::hash<std::string_view> hash;
  std::size_t kept = 0;
  for (Member& m : members) {
    const std::size_t h = hash(m.name);
    // The slot count is a power of two, so the mask keeps the index in the table: 9 members give
    // 32 slots and mask 31.
    std::size_t at = h & (slots - 1);
    // The half-empty table guarantees that probing ends. Names are compared even when the hashes
    // agree, since different names can share 32 bits.
    while (table[at].place != 0xffffffff &&
           (table[at].hash != static_cast<std::uint32_t>(h) || members[table[at].place].name != m.name)) {
      at = (at + 1) & (slots - 1);
    }
    if (table[at].place != 0xffffffff) {
      members[table[at].place].value = std::move(m.value);
      continue;
    }
    // Records the member's place after compaction, because later probes read its name there.
    table[at] = Slot{static_cast<std::uint32_t>(kept), static_cast<std::uint32_t>(h)};
    // kept never runs ahead of m, so this overwrites only entries already handled. The address
    // test avoids moving a member onto itself, which could lose its text.
    if (&members[kept] != &m) members[kept] = std::move(m);
    ++kept;
  }
  members.resize(kept);
  PageValue p;
  p.value_ = std::move(members);
  return p;
}

// A repeated name would stay in the vector, where Find and Set reach just the first one.
PageValue PageValue::FromUniqueMembers(Dictionary members) {
  PageValue p;
  p.value_ = std::move(members);
  return p;
}

bool PageValue::GetBool() const {
  const bool* v = std::get_if<bool>(&value_);
  return v != nullptr && *v;
}

std::int32_t PageValue::GetInt() const {
  const std::int32_t* v = std::get_if<std::int32_t>(&value_);
  return v != nullptr ? *v : 0;
}

double PageValue::GetDouble() const {
  if (const double* d = std::get_if<double>(&value_)) return *d;
  if (const std::int32_t* i = std::get_if<std::int32_t>(&value_)) return *i;
  return 0.0;
}

const std::string& PageValue::GetString() const {
  // A static, so the returned reference stays valid after the call.
  static const std::string kEmpty;
  const std::string* v = std::get_if<std::string>(&value_);
  return v != nullptr ? *v : kEmpty;
}

const PageValue::List& PageValue::list() const {
  static const List kEmpty;
  const List* v = std::get_if<List>(&value_);
  return v != nullptr ? *v : kEmpty;
}

PageValue::List& PageValue::mutable_list() { return std::get<List>(value_); }

const PageValue::Dictionary& PageValue::dictionary() const {
  static const Dictionary kEmpty;
  const Dictionary* v = std::get_if<Dictionary>(&value_);
  return v != nullptr ? *v : kEmpty;
}

const PageValue* PageValue::Find(std::string_view name) const {
  for (const Member& m : dictionary()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

PageValue& PageValue::Set(std::string_view name, PageValue value) {
  Dictionary& members = std::get<Dictionary>(value_);
  for (Member& m : members) {
    if (m.name == name) {
      m.value = std::move(value);
      return m.value;
    }
  }
  // Appending may reallocate the vector, which invalidates references and pointers got earlier
  // from Set or Find.
  members.push_back(Member{std::string(name), std::move(value)});
  return members.back().value;
}

namespace {

void AppendDebug(std::string& out, const PageValue& v) {
  switch (v.type()) {
    case PageValue::Type::kNull: out += "null"; break;
    case PageValue::Type::kBool: out += v.GetBool() ? "true" : "false"; break;
    case PageValue::Type::kInt: out += std::to_string(v.GetInt()); break;
    case PageValue::Type::kDouble: {
      const double d = v.GetDouble();
      char buf[40];
      // Whole numbers keep one decimal to differ from integers: 5 prints as 5.0, while 0.1 takes
      // the other branch and prints as 0.10000000000000001.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.1f", d);
      } else {
        std::snprintf(buf, sizeof buf, "%.17g", d);
      }
      out += buf;
      break;
    }
    case PageValue::Type::kString:
      out += '"';
      AppendJsonEscaped(out, v.GetString());
      out += '"';
      break;
    case PageValue::Type::kList: {
      out += '[';
      bool first = true;
      for (const PageValue& item : v.list()) {
        if (!first) out += ',';
        first = false;
        AppendDebug(out, item);
      }
      out += ']';
      break;
    }
    case PageValue::Type::kDictionary: {
      out += '{';
      bool first = true;
      for (const PageValue::Member& m : v.dictionary()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        AppendJsonEscaped(out, m.name);
        out += "\":";
        AppendDebug(out, m.value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string PageValue::DebugString() const {
  std::string out;
  AppendDebug(out, *this);
  return out;
}

// The kind counts, so Int(5) differs from Double(5.0), and so does member order in dictionaries.
bool operator==(const PageValue& a, const PageValue& b) { return a.value_ == b.value_; }

}  // namespace cv
