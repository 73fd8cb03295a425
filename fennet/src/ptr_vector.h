// A growable array of untyped pointers: the table's key list, the worker list and
// each worker's job queue. It owns its slot array, never the items.
// No lock of its own: the owner's lock guards it.
#pragma once

#include <cstdint>

struct ArqPtrVector {
  int32_t count;
  int32_t capacity;
  void** items;
};

// A vector with count 0 and capacity 10, or nullptr when memory runs out.
ArqPtrVector* ptrvec_create();
// 0, or -1 when the slot array cannot grow (the item is then not stored).
int ptrvec_append(ArqPtrVector* vec, void* item);
// The item, or nullptr for an index outside 0..count-1.
void* ptrvec_at(const ArqPtrVector* vec, int32_t index);
// Items behind the index move down one slot; an index at or past count changes nothing.
void ptrvec_remove_at(ArqPtrVector* vec, int32_t index);
// Frees the slot array and the vector, not the items. nullptr is ignored.
void ptrvec_destroy(ArqPtrVector* vec);
