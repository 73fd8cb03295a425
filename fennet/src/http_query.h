// Query parameters of an upgrade request line, and the decimal fields they carry.
// No state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The value of the parameter with exactly this name in the query of the request line
// (the first line of the len bytes), copied zero-terminated into out. 0 found (also
// with an empty value); 1 not found; -1 the value does not fit cap.
int http_query_param(const char* request, size_t len, const char* name, char* out, size_t cap);

namespace fennet {

// A connection id: leading blanks, an optional sign, decimal digits up to the first
// other character (none: 0). Unsigned 32-bit; a negative form counts down from 2^32;
// values beyond either end stop at 0xFFFFFFFF or 0x80000000.
uint32_t ParseConnId(const char* text);
// A signed decimal as the runtime converts it, clamped to the signed 32-bit range.
int32_t ParseSigned32(const char* text);

}  // namespace fennet
