/*
 * Exercises TIntHash, a hash of 64-bit keys whose nodes keep a value only after
 * SetValueMode(true). Insert never looks for an existing key, so duplicates stack up. Find returns
 * the newest duplicate and Remove drops the newest first. The tests also check that nodes are
 * stored in chunks of kNodesPerChunk, that buckets grow, and that Clear empties the map.
 */
#include "common/int_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace quillet {
namespace {

TEST(IntHashTest, InsertFindAndDuplicates) {
  TIntHash map(4);
  map.SetValueMode(true);
  map.Insert(5, 50);
  map.Insert(5, 51);  // no look-up: a second node
  EXPECT_EQ(map.Count(), 2u);
  ASSERT_NE(map.Find(5), nullptr);
  EXPECT_EQ(map.Find(5)->value, 51u);  // the newer one
  EXPECT_FALSE(map.Contains(6));
  // InsertIfAbsent returns true when it finds the key and adds nothing; false means it added a
  // node.
  EXPECT_TRUE(map.InsertIfAbsent(5, 99));
  EXPECT_FALSE(map.InsertIfAbsent(6, 60));
  EXPECT_EQ(map.Find(6)->value, 60u);
  EXPECT_TRUE(map.Remove(5));
  EXPECT_EQ(map.Find(5)->value, 50u);
  EXPECT_TRUE(map.Remove(5));
  EXPECT_FALSE(map.Remove(5));
  EXPECT_EQ(map.Count(), 1u);
}

TEST(IntHashTest, KeysUseAllSixtyFourBits) {
  // Keys that differ only in their high or their low 32 bits must stay apart. The probes for 2 and
  // 1<<32, near the stored 1 and (1<<32)+1, must not give false hits.
  constexpr std::array<uint64_t, 6> kKeys = {
      1, (1ull << 32) + 1, (1ull << 31) + 7, 0xFFFFFFFFFFFFFFFFull, 0x00007f1234567890ull, 0};
  TIntHash map(2);
  map.SetValueMode(true);
  for (size_t i = 0; i < kKeys.size(); ++i) map.Insert(kKeys[i], i + 100);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    ASSERT_NE(map.Find(kKeys[i]), nullptr) << i;
    EXPECT_EQ(map.Find(kKeys[i])->value, i + 100);
  }
  EXPECT_FALSE(map.Contains(2));
  EXPECT_FALSE(map.Contains(1ull << 32));
}

TEST(IntHashTest, ValuesOnlyInValueMode) {
  TIntHash set(4);
  set.Insert(1, 77);
  // Without value mode the given value is dropped and reads back as 0.
  EXPECT_EQ(set.Find(1)->value, 0u);
}

TEST(IntHashTest, MillionKeysInFewChunksAndGrownBuckets) {
  TIntHash map(4);
  map.SetValueMode(true);
  constexpr uint64_t kN = 1000000;
  for (uint64_t k = 0; k < kN; ++k) map.Insert(k * 3 + (1ull << 33), k + 1);
  EXPECT_EQ(map.Count(), kN);
  // With one node per insert and no removals, a million nodes need exactly ceil(kN /
  // kNodesPerChunk) chunks.
  EXPECT_EQ(map.ChunkCount(), (kN + TIntHash::kNodesPerChunk - 1) / TIntHash::kNodesPerChunk);
  EXPECT_GE(map.BucketCount() * 2, kN);  // chains stay short
  for (uint64_t k = 0; k < kN; k += 997) {
    ASSERT_NE(map.Find(k * 3 + (1ull << 33)), nullptr) << k;
    EXPECT_EQ(map.Find(k * 3 + (1ull << 33))->value, k + 1);
  }
  EXPECT_FALSE(map.Contains(1 + (1ull << 33)));
  size_t visited = 0;
  map.ForEach([&](uint64_t, uint64_t) { ++visited; });
  EXPECT_EQ(visited, kN);
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  // Clear also frees every chunk, yet the map accepts inserts again afterwards.
  EXPECT_EQ(map.ChunkCount(), 0u);
  EXPECT_FALSE(map.Contains(1ull << 33));
  map.Insert(9);
  EXPECT_TRUE(map.Contains(9));
}

TEST(IntHashTest, GrowingKeepsTheNewestDuplicateFirst) {
  TIntHash map(1);
  map.SetValueMode(true);
  for (uint64_t v = 1; v <= 3; ++v) map.Insert(42, v);
  // With one starting bucket, 5000 inserts force repeated rehashing, which must keep the three
  // nodes for 42 in newest-first order.
  for (uint64_t k = 0; k < 5000; ++k) map.Insert(k + 1000, 1);  // many growths
  EXPECT_EQ(map.Find(42)->value, 3u);
  map.Remove(42);
  EXPECT_EQ(map.Find(42)->value, 2u);
}

}  // namespace
}  // namespace quillet
