/*
 * Narrows page values to the fixed-width types that command bodies use. A lookup yields a double,
 * 0.0 for a missing key, and the range-checked conversions reduce it. The optional readers test
 * for the key and then go through the plain readers, so a present value of the wrong kind gives 0
 * or empty text, not the fallback.
 */
#include "bridge/command_keys.h"

#include <cmath>

namespace cv {

// The bounds are exclusive and lie one past each end because truncation comes after the test:
// -2147483648.5 passes and gives -2147483648. NaN fails both comparisons, so the negated test
// catches it.
std::int32_t NumberFromDouble(double d) {
  // A C cast of an out-of-range double is undefined; the page's old host got
  // the processor's "integer indefinite" value, which is INT32_MIN.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(d);
}

std::uint32_t TimeFromDouble(double d) {
  // -2^63 is the 64-bit "integer indefinite" value, whose low 32 bits are 0.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  // Going through the signed 64-bit type makes negatives wrap: -2.5 becomes -2 and then
  // 4294967294. Casting a negative double straight to unsigned would be undefined.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}

namespace {

double ReadDouble(const PageValue& command, std::string_view key) {
  const PageValue* v = command.Find(key);
  return v != nullptr ? v->GetDouble() : 0.0;
}

}  // namespace

std::int32_t ReadNumberKey(const PageValue& command, std::string_view key) {
  return NumberFromDouble(ReadDouble(command, key));
}

std::int8_t ReadByteKey(const PageValue& command, std::string_view key) {
  return ByteFromNumber(ReadNumberKey(command, key));
}

std::uint32_t ReadTimeKey(const PageValue& command, std::string_view key) {
  return TimeFromDouble(ReadDouble(command, key));
}

std::string ReadStringKey(const PageValue& command, std::string_view key) {
  const PageValue* v = command.Find(key);
  return v != nullptr ? v->GetString() : std::string();
}

bool HasKey(const PageValue& command, std::string_view key) { return command.Has(key); }

std::int32_t ReadOptionalNumberKey(const PageValue& command, std::string_view key, std::int32_t fallback) {
  return HasKey(command, key) ? ReadNumberKey(command, key) : fallback;
}

std::int8_t ReadOptionalByteKey(const PageValue& command, std::string_view key, std::int8_t fallback) {
  return HasKey(command, key) ? ReadByteKey(command, key) : fallback;
}

std::uint32_t ReadOptionalTimeKey(const PageValue& command, std::string_view key, std::uint32_t fallback) {
  return HasKey(command, key) ? ReadTimeKey(command, key) : fallback;
}

std::string ReadOptionalStringKey(const PageValue& command, std::string_view key, std::string fallback) {
  return HasKey(command, key) ? ReadStringKey(command, key) : fallback;
}

}  // namespace cv
