// Base64 with the standard alphabet and "=" padding; Fennet's own, apart from the client.
#pragma once

#include <cstddef>
#include <string>

namespace fennet {

std::string Base64Encode(const void* data, size_t len);

}  // namespace fennet
