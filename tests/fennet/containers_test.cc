// The connection table and the pointer vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fennet/src/hash_map.h"
#include "fennet/src/ptr_vector.h"

namespace {

// Walks the table's key vector and not its buckets, so the result is the order the table keeps. It
// reads int_key, so it suits tables that hold integer keys alone.
std::vector<int32_t> KeyOrder(const ArqHashMap* map) {
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < map->keys->count; ++i) {
    keys.push_back(static_cast<ArqMapKey*>(ptrvec_at(map->keys, i))->int_key);
  }
  return keys;
}

// Heap values belong to the test, which must free them itself, because RecordFree only notes the
// pointer.
int* Value(int v) {
  int* p = static_cast<int*>(std::malloc(sizeof(int)));
  *p = v;
  return p;
}

// Counts frees instead of freeing, so that tests see what the table releases.
std::vector<void*>* g_freed = nullptr;
void RecordFree(void* value) { g_freed->push_back(value); }

// Hooks RecordFree into a fresh table. The callback receives nothing but the value, so the list is
// reached through a global, and only one Table may be alive at a time.
struct Table {
  Table() : map(hashmap_new()) {
    g_freed = &freed;
    map->free_value = RecordFree;
  }
  ~Table() {
    // With both flags false the table leaves the entries' contents alone, which matters because
    // many tests store addresses of local variables. g_freed is cleared only afterwards, so a
    // callback during the release would still have a list.
    hashmap_free(map, false, false);
    g_freed = nullptr;
  }
  ArqHashMap* map;
  std::vector<void*> freed;
};

TEST(PtrVector, GrowsByHalfInSinglePrecision) {
  ArqPtrVector* vec = ptrvec_create();
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(vec->capacity, 10);
  std::vector<int32_t> capacities;
  int32_t last = vec->capacity;
  static int items[300];
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(ptrvec_append(vec, &items[i]), 0);
    if (vec->capacity != last) {
      capacities.push_back(vec->capacity);
      last = vec->capacity;
    }
  }
  // Each step multiplies by 1.5 and drops the fraction: 15 gives 22.5, so 22, and 49 gives 73.5,
  // so 73. Growth ends at 366, the first capacity that holds 300 items.
  EXPECT_EQ(capacities, (std::vector<int32_t>{15, 22, 33, 49, 73, 109, 163, 244, 366}));
  EXPECT_EQ(vec->count, 300);
  EXPECT_EQ(ptrvec_at(vec, 0), &items[0]);
  EXPECT_EQ(ptrvec_at(vec, 299), &items[299]);
  EXPECT_EQ(ptrvec_at(vec, 300), nullptr);
  EXPECT_EQ(ptrvec_at(vec, -1), nullptr);
  ptrvec_destroy(vec);
}

TEST(PtrVector, RemoveKeepsOrderAndIgnoresIndexesPastTheEnd) {
  ArqPtrVector* vec = ptrvec_create();
  int a, b, c;
  ptrvec_append(vec, &a);
  ptrvec_append(vec, &b);
  ptrvec_append(vec, &c);
  // Index 3 equals the count, so it is the first one past the end; it and -1 must leave the vector
  // as it was.
  ptrvec_remove_at(vec, 3);
  ptrvec_remove_at(vec, -1);
  EXPECT_EQ(vec->count, 3);
  ptrvec_remove_at(vec, 0);
  ASSERT_EQ(vec->count, 2);
  EXPECT_EQ(ptrvec_at(vec, 0), &b);
  EXPECT_EQ(ptrvec_at(vec, 1), &c);
  ptrvec_destroy(vec);
  ptrvec_destroy(nullptr);
}

// An integer key is widened to 64 bits with its sign, then taken unsigned modulo 20000: -1 becomes
// 2^64 - 1, which ends in 51615 and leaves 11615. A 32-bit reduction would give 7295. Strings
// start at 5381 and multiply by 33 before adding each byte, so "abc" reaches 193485963 and bucket
// 5963.
TEST(HashMapBucket, IntegerAndStringRules) {
  struct IntCase {
    int32_t key;
    uint32_t bucket;
  };
  for (const IntCase& c : std::vector<IntCase>{
           {0, 0}, {5, 5}, {20005, 5}, {-1, 11615}, {-2, 11614}, {INT32_MAX, 3647}}) {
    EXPECT_EQ(hashmap_bucket_int(c.key), c.bucket) << c.key;
  }
  EXPECT_EQ(hashmap_bucket_str(""), 5381u);
  EXPECT_EQ(hashmap_bucket_str("abc"), 5963u);
  // Bytes from 0x80 count as negative: 5381 * 33 - 1 for "\xff".
  EXPECT_EQ(hashmap_bucket_str("\xff"), (5381u * 33u - 1u) % 20000u);
}

TEST(HashMap, FindPutAndReplace) {
  Table t;
  int* five = Value(5);
  int* again = Value(6);
  int* other = Value(7);
  ASSERT_EQ(hashmap_put_int(t.map, 5, five), 0);
  ASSERT_EQ(hashmap_put_int(t.map, 20005, other), 0);
  EXPECT_EQ(hashmap_find(t.map, 5), five);
  EXPECT_EQ(hashmap_find(t.map, 20005), other) << "same bucket, told apart by the chain walk";
  // 40005 also falls into bucket 5 but was never stored, so the walk has to reach the end of the
  // chain and report nothing.
  EXPECT_EQ(hashmap_find(t.map, 40005), nullptr);

  // Freeing the old value here would leave the table holding a dangling pointer, as old and new
  // are the same.
  ASSERT_EQ(hashmap_put_int(t.map, 5, five), 0);
  EXPECT_TRUE(t.freed.empty()) << "the same pointer again is not freed";
  ASSERT_EQ(hashmap_put_int(t.map, 5, again), 0);
  EXPECT_EQ(t.freed, std::vector<void*>{five});
  EXPECT_EQ(hashmap_find(t.map, 5), again);
  // Replacing a value adds no second key and keeps the key's place in the order.
  EXPECT_EQ(KeyOrder(t.map), (std::vector<int32_t>{5, 20005}));
  // The table still points at again and other when they are freed; its destructor runs later and
  // does not touch the values.
  std::free(five);
  std::free(again);
  std::free(other);
}

TEST(HashMap, RemoveKeepsTheOrderOfTheOthers) {
  Table t;
  int a, b, c;
  hashmap_put_int(t.map, -1, &a);
  hashmap_put_int(t.map, 7, &b);
  hashmap_put_int(t.map, -2, &c);
  // Removing a key that was never stored changes nothing.
  hashmap_remove_int(t.map, 12345, false);
  EXPECT_EQ(KeyOrder(t.map), (std::vector<int32_t>{-1, 7, -2}));
  hashmap_remove_int(t.map, 7, false);
  EXPECT_EQ(KeyOrder(t.map), (std::vector<int32_t>{-1, -2}));
  EXPECT_EQ(hashmap_find(t.map, 7), nullptr);
  EXPECT_EQ(hashmap_find(t.map, -1), &a);
  EXPECT_EQ(hashmap_find(t.map, -2), &c);
  EXPECT_TRUE(t.freed.empty());
  // The last argument decides whether the removed value goes to free_value; with false, as above,
  // it stays with the caller.
  hashmap_remove_int(t.map, -1, true);
  EXPECT_EQ(t.freed, std::vector<void*>{&a});
}

TEST(HashMap, ChainRemovalAtHeadMiddleAndTail) {
  // Removing each of the three in turn covers head, middle and tail, whichever end of the chain
  // new entries join. A fresh table per round keeps the rounds independent.
  for (int victim = 0; victim < 3; ++victim) {
    Table t;
    int v[3];
    const int32_t keys[3] = {3, 20003, 40003};  // one bucket
    for (int i = 0; i < 3; ++i) hashmap_put_int(t.map, keys[i], &v[i]);
    hashmap_remove_int(t.map, keys[victim], false);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(hashmap_find(t.map, keys[i]), i == victim ? nullptr : &v[i]) << victim << i;
    }
  }
}

TEST(HashMap, StringKeysAreKeptApartFromIntegerKeys) {
  Table t;
  int a, b;
  // The key is a heap copy because the removal below frees it; a literal could not be freed.
  char* name = strdup("abc");
  ASSERT_EQ(hashmap_put(t.map, &a, name, 0, kArqKeyString), 0);
  // Both keys share bucket 5963, so only the kind of key tells them apart in the chain.
  ASSERT_EQ(hashmap_put_int(t.map, 5963, &b), 0);  // the bucket of "abc"
  EXPECT_EQ(hashmap_find(t.map, 5963), &b);
  EXPECT_EQ(t.map->keys->count, 2);
  hashmap_remove(t.map, "abc", 0, kArqKeyString, false, true);  // frees name
  EXPECT_EQ(KeyOrder(t.map), std::vector<int32_t>{5963});
  EXPECT_EQ(hashmap_find(t.map, 5963), &b);
}

TEST(HashMap, ManyKeysKeepInsertionOrder) {
  Table t;
  static int value;
  std::vector<int32_t> keys;
  for (int32_t k = 0; k < 5000; ++k) {
    // Steps of 7919 scatter the keys over the 20000 buckets, so a walk over the buckets would not
    // give back this order. The largest key is 39487081, well within int32_t.
    int32_t key = k * 7919 - 100000;
    keys.push_back(key);
    ASSERT_EQ(hashmap_put_int(t.map, key, &value), 0);
  }
  EXPECT_EQ(KeyOrder(t.map), keys);
}

}  // namespace
