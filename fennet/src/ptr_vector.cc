/*
 * Stores pointers in one contiguous array that grows on append and closes the gap on removal, so
 * items keep their order but an index is good only until an earlier item is removed. Appending may
 * move the array, which makes a saved items pointer stale.
 */
#include "fennet/src/ptr_vector.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int32_t kInitialCapacity = 10;
}

ArqPtrVector* ptrvec_create() {
  auto* vec = static_cast<ArqPtrVector*>(std::calloc(1, sizeof(ArqPtrVector)));
  if (vec == nullptr) return nullptr;
  vec->items = static_cast<void**>(std::calloc(kInitialCapacity, sizeof(void*)));
  if (vec->items == nullptr) {
    std::free(vec);
    return nullptr;
  }
  vec->capacity = kInitialCapacity;
  return vec;
}

int ptrvec_append(ArqPtrVector* vec, void* item) {
  if (vec->count >= vec->capacity) {
    // Growth by 1.5 in single precision, truncated: 10, 15, 22, 33, 49, ...
    auto grown = static_cast<int32_t>(static_cast<float>(vec->capacity) * 1.5f);
    // Truncation can stop growth: capacity 1 gives 1.5, cut to 1, so one slot is added instead.
    if (grown <= vec->capacity) grown = vec->capacity + 1;
    void* slots = std::realloc(vec->items, static_cast<size_t>(grown) * sizeof(void*));
    // The old array is still valid and owned by the vector here.
    if (slots == nullptr) return -1;
    vec->items = static_cast<void**>(slots);
    vec->capacity = grown;
  }
  vec->items[vec->count++] = item;
  return 0;
}

void* ptrvec_at(const ArqPtrVector* vec, int32_t index) {
  if (index < 0 || index >= vec->count) return nullptr;
  return vec->items[index];
}

void ptrvec_remove_at(ArqPtrVector* vec, int32_t index) {
  if (index < 0 || index >= vec->count) return;
  // Removing index 1 of 4 moves two pointers; removing the last moves none.
  std::memmove(&vec->items[index], &vec->items[index + 1],
               static_cast<size_t>(vec->count - index - 1) * sizeof(void*));
  --vec->count;
}

void ptrvec_destroy(ArqPtrVector* vec) {
  if (vec == nullptr) return;
  std::free(vec->items);
  std::free(vec);
}
