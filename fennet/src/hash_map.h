// The connection table: a hash map from key to untyped value with 20000 fixed buckets
// and a key list in first-insertion order. No lock of its own: the context mutex
// guards it.
#pragma once

#include <cstdint>

#include "fennet/src/ptr_vector.h"

constexpr int kArqHashBuckets = 20000;

enum : uint8_t { kArqKeyInt = 1, kArqKeyString = 2 };

struct ArqHashMap;

struct ArqMapKey {
  ArqHashMap* map;
  uint8_t type;
  int32_t int_key;
  char* str_key;  // taken over from the caller; freed only when asked
};

struct ArqMapNode {
  ArqMapKey* key;
  void* value;
  ArqMapNode* next;
};

struct ArqHashMap {
  ArqPtrVector* keys;    // ArqMapKey*, oldest first
  ArqMapNode** buckets;  // kArqHashBuckets chain heads
  // Frees a value that hashmap_put replaces or that a free-value flag releases.
  // std::free at creation.
  void (*free_value)(void* value);
};

// The bucket of an integer key (sign-extended, then taken as unsigned 64-bit) and of a
// string key (djb2 over signed bytes in wrapping 64-bit arithmetic).
uint32_t hashmap_bucket_int(int32_t key);
uint32_t hashmap_bucket_str(const char* key);

// An empty table, or nullptr when memory runs out.
ArqHashMap* hashmap_new();
// Stores value under the key; a value already stored there is freed (unless it is the
// same pointer) and its key keeps its place. 0, or -1 when memory runs out (nothing
// changed; the caller keeps the value and the string).
int hashmap_put(ArqHashMap* map, void* value, char* str_key, int32_t int_key, uint8_t type);
int hashmap_put_int(ArqHashMap* map, int32_t key, void* value);
// The value under the integer key, or nullptr.
void* hashmap_find(const ArqHashMap* map, int32_t key);
// Unlinks the entry; an absent key changes nothing.
void hashmap_remove(ArqHashMap* map, const char* str_key, int32_t int_key, uint8_t type,
                    bool free_value, bool free_str_key);
void hashmap_remove_int(ArqHashMap* map, int32_t key, bool free_value);
// Frees every node and key record (values and string keys when asked), then the map.
void hashmap_free(ArqHashMap* map, bool free_values, bool free_str_keys);
