/*
 * A chained hash table with integer or string keys, plus a list of all keys so that callers can
 * walk the entries without visiting the buckets. Insertion, lookup and removal pick a bucket from
 * the key and its type, then follow that bucket's chain; insertion and removal keep chain and key
 * list in step. The map owns its nodes and key objects, while values and key strings are freed on
 * removal only when asked. It has no lock of its own, so callers must serialise access.
 */
#include "fennet/src/hash_map.h"

#include <cstdlib>
#include <cstring>

namespace {

// The type is compared first because both kinds of key can share a bucket, and an integer key has
// a null str_key that must not reach strcmp.
bool KeyMatches(const ArqMapKey* key, const char* str_key, int32_t int_key, uint8_t type) {
  if (key->type != type) return false;
  if (type == kArqKeyString) return std::strcmp(key->str_key, str_key) == 0;
  return key->int_key == int_key;
}

uint32_t Bucket(const char* str_key, int32_t int_key, uint8_t type) {
  return type == kArqKeyString ? hashmap_bucket_str(str_key) : hashmap_bucket_int(int_key);
}

}  // namespace

// Sign extension followed by the unsigned cast keeps the index in range for negative keys.
// Connection id 0xFFFFFFFF arrives as -1 and is reduced from 2^64 - 1.
uint32_t hashmap_bucket_int(int32_t key) {
  auto wide = static_cast<uint64_t>(static_cast<int64_t>(key));
  return static_cast<uint32_t>(wide % kArqHashBuckets);
}

// Multiplies by 33 and adds each byte as a signed value, with unsigned wraparound on overflow. "a"
// gives 5381 * 33 + 97 = 177670 before the modulo, and a byte of 0xFF counts as -1.
uint32_t hashmap_bucket_str(const char* key) {
  uint64_t h = 5381;
  for (const char* p = key; *p != '\0'; ++p) {
    auto c = static_cast<int64_t>(static_cast<int8_t>(*p));
    h = h * 33 + static_cast<uint64_t>(c);
  }
  return static_cast<uint32_t>(h % kArqHashBuckets);
}

ArqHashMap* hashmap_new() {
  auto* map = static_cast<ArqHashMap*>(std::calloc(1, sizeof(ArqHashMap)));
  if (map == nullptr) return nullptr;
  map->keys = ptrvec_create();
  map->buckets = static_cast<ArqMapNode**>(std::calloc(kArqHashBuckets, sizeof(ArqMapNode*)));
  if (map->keys == nullptr || map->buckets == nullptr) {
    ptrvec_destroy(map->keys);
    std::free(map->buckets);
    std::free(map);
    return nullptr;
  }
  // The default suits values from malloc. For other values the caller must replace it or pass
  // false for freeing, and must not put a different value over an existing one.
  map->free_value = std::free;
  return map;
}

// link points at the pointer that leads to the current node, so an empty bucket and the end of a
// chain are handled alike. On -1 the map is unchanged and the value remains the caller's.
int hashmap_put(ArqHashMap* map, void* value, char* str_key, int32_t int_key, uint8_t type) {
  ArqMapNode** link = &map->buckets[Bucket(str_key, int_key, type)];
  for (; *link != nullptr; link = &(*link)->next) {
    ArqMapNode* node = *link;
    if (!KeyMatches(node->key, str_key, int_key, type)) continue;
    // Putting the same pointer again must not free it, or the map would keep a dangling value. On
    // a replacement the old key stays and the str_key passed in is not stored.
    if (node->value != nullptr && node->value != value) map->free_value(node->value);
    node->value = value;
    return 0;
  }
  auto* key = static_cast<ArqMapKey*>(std::calloc(1, sizeof(ArqMapKey)));
  auto* node = static_cast<ArqMapNode*>(std::calloc(1, sizeof(ArqMapNode)));
  // The append is tested last, so on failure the key is not in the list and both allocations can
  // simply be freed.
  if (key == nullptr || node == nullptr || ptrvec_append(map->keys, key) != 0) {
    std::free(key);
    std::free(node);
    return -1;
  }
  key->map = map;
  key->type = type;
  key->int_key = type == kArqKeyString ? 0 : int_key;
  key->str_key = type == kArqKeyString ? str_key : nullptr;
  node->key = key;
  node->value = value;
  *link = node;  // tail of the chain
  return 0;
}

int hashmap_put_int(ArqHashMap* map, int32_t key, void* value) {
  return hashmap_put(map, value, nullptr, key, kArqKeyInt);
}

// Null means either no such key or a stored null value.
void* hashmap_find(const ArqHashMap* map, int32_t key) {
  for (ArqMapNode* node = map->buckets[hashmap_bucket_int(key)]; node != nullptr;
       node = node->next) {
    if (KeyMatches(node->key, nullptr, key, kArqKeyInt)) return node->value;
  }
  return nullptr;
}

void hashmap_remove(ArqHashMap* map, const char* str_key, int32_t int_key, uint8_t type,
                    bool free_value, bool free_str_key) {
  ArqMapNode** link = &map->buckets[Bucket(str_key, int_key, type)];
  while (*link != nullptr && !KeyMatches((*link)->key, str_key, int_key, type)) {
    link = &(*link)->next;
  }
  ArqMapNode* node = *link;
  if (node == nullptr) return;
  *link = node->next;
  // The list is searched by key address, so a removal takes time in proportion to the number of
  // entries. It must happen before the key is freed.
  for (int32_t i = 0; i < map->keys->count; ++i) {
    if (map->keys->items[i] == node->key) {
      ptrvec_remove_at(map->keys, i);
      break;
    }
  }
  if (free_value && node->value != nullptr) map->free_value(node->value);
  if (free_str_key && node->key->type == kArqKeyString) std::free(node->key->str_key);
  std::free(node->key);
  std::free(node);
}

void hashmap_remove_int(ArqHashMap* map, int32_t key, bool free_value) {
  hashmap_remove(map, nullptr, key, kArqKeyInt, free_value, false);
}

void hashmap_free(ArqHashMap* map, bool free_values, bool free_str_keys) {
  if (map == nullptr) return;
  for (int b = 0; b < kArqHashBuckets; ++b) {
    ArqMapNode* node = map->buckets[b];
    while (node != nullptr) {
      // Read before the node is freed, since the link lives inside it.
      ArqMapNode* next = node->next;
      if (free_values && node->value != nullptr) map->free_value(node->value);
      if (free_str_keys && node->key->type == kArqKeyString) std::free(node->key->str_key);
      std::free(node->key);
      std::free(node);
      node = next;
    }
  }
  // The keys went with their nodes above, so only the list itself is left to destroy.
  ptrvec_destroy(map->keys);
  std::free(map->buckets);
  std::free(map);
}
