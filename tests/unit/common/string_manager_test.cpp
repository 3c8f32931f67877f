/*
 * Tests the string hash, the interned string set TStringManager, its chunked free list, its
 * thread-safe variant, and saving a set to settings. A set hashes each text with StringHash and
 * picks a bucket from the low bits of the hash. It keeps one reference-counted entry per distinct
 * byte sequence, NUL bytes included. Entries come from a free list in chunks whose size follows
 * the bucket count, and freed entries are handed out again zero-filled before any new chunk is
 * taken. Iteration walks the buckets in order, newest entry first within each, and SaveStringSet
 * writes in that same order.
 */
#include "common/string_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/string_hash.h"
#include "platform/settings.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

// Every table value must be a 16-bit value sign-extended to 32 bits: bits 15 to 31 are either all
// clear or all set. All 256 values must also differ.
TEST(StringHashTest, TableHoldsDistinctSignExtendedSixteenBitValues) {
  std::set<uint32_t> seen;
  for (uint32_t v : kStringHashTable) {
    const uint32_t high = v & 0xFFFF8000u;
    EXPECT_TRUE(high == 0 || high == 0xFFFF8000u) << std::hex << v;
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 256u);
}

TEST(StringHashTest, HashesBytesAsUnsignedAndChainsFromTheStartValue) {
  // One byte from 0: h = T[b], also for bytes above 0x7F.
  for (unsigned b : {0x01u, 0x41u, 0x7Fu, 0x80u, 0xE9u, 0xFFu}) {
    // Each byte indexes the table as unsigned, so bytes 0x80 to 0xFF select entries 128 to 255.
    const char text[2] = {static_cast<char>(b), 0};
    EXPECT_EQ(StringHash(text), kStringHashTable[b]) << b;
  }
  const uint32_t h1 = kStringHashTable['a'];
  // One chaining step: h = ((h >> 15) + 2h) XOR T[byte], where h1 is the hash of "a".
  EXPECT_EQ(StringHash("ab"), ((h1 >> 15) + 2 * h1) ^ kStringHashTable['b']);
  // The second argument is the start value, so hashing a text in two parts gives the same result
  // as hashing it whole.
  EXPECT_EQ(StringHash("ab"), StringHash("b", StringHash("a")));
  // The string_view overload hashes the full length, embedded NUL included, just as
  // StringHashBytes does.
  EXPECT_EQ(StringHash(std::string_view("ab\0c", 4)), StringHashBytes("ab\0c", 4));
  // An empty text leaves the start value of 0 unchanged.
  EXPECT_EQ(StringHash(""), 0u);
  EXPECT_NE(StringHash("Rar"), StringHash("rar"));
}

TEST(StringManagerTest, InternFindRemove) {
  // The second argument is the bucket bits, so 4 gives 16 buckets. The first is the room after
  // each entry for owner data, read through Extra().
  TStringManager set(0, 4);
  TStringEntry* a = set.Intern("rar");
  // Intern and Find each add a reference. The same entry comes back every time while its count
  // goes 1, 2, 3.
  EXPECT_EQ(a->refCount, 1u);
  EXPECT_EQ(set.Intern("rar"), a);
  EXPECT_EQ(a->refCount, 2u);
  EXPECT_EQ(set.Find("rar"), a);
  EXPECT_EQ(a->refCount, 3u);
  EXPECT_EQ(a->set, &set);
  EXPECT_STREQ(a->text, "rar");
  EXPECT_EQ(set.Find("Rar"), nullptr);  // case matters
  EXPECT_FALSE(set.Contains("RAR"));
  EXPECT_EQ(set.Count(), 1u);

  set.Intern("zip");
  // Removing an absent text changes nothing.
  set.Remove("absent");
  EXPECT_EQ(set.Count(), 2u);
  set.Remove("rar");
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_FALSE(set.Contains("rar"));
  EXPECT_TRUE(set.Contains("zip"));
  // Three bytes each were added for rar and zip, and removing rar frees three.
  EXPECT_EQ(set.CharsAdded(), 6u);
  EXPECT_EQ(set.CharsFreed(), 3u);

  // Texts with the same bytes up to a NUL are still different texts.
  set.Intern(std::string_view("a\0b", 3));
  EXPECT_FALSE(set.Contains("a"));
  EXPECT_TRUE(set.Contains(std::string_view("a\0b", 3)));
}

// Entries per chunk are a quarter of the bucket count, at least 1 and at most 32. For example, 6
// bits give 64 buckets and 16 entries, while 10 bits are capped at 32.
TEST(StringManagerTest, ChunkSizeFollowsTheBucketCount) {
  struct Case {
    int bits;
    size_t perChunk;
  };
  constexpr std::array<Case, 5> kCases = {{{10, 32}, {7, 32}, {6, 16}, {5, 8}, {1, 1}}};
  for (const auto& [bits, perChunk] : kCases) {
    TStringManager set(0, bits);
    EXPECT_EQ(set.EntriesPerChunk(), perChunk) << bits;
    // This adds one text more than a chunk holds, forcing a second chunk. With 5 bits, 9 texts
    // fill 8 entries and spill one.
    for (size_t i = 0; i <= perChunk; ++i) set.Intern(std::to_string(i));
    EXPECT_EQ(set.FreeList()->ChunkCount(), 2u) << bits;
  }
}

TEST(StringManagerTest, IterationGoesBucketByBucketNewestFirst) {
  TStringManager set(0, 2);  // 4 buckets: many texts share one
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("t" + std::to_string(i));
  for (const auto& t : texts) set.Intern(t);
  // The expected order from the hash alone.
  std::vector<std::string> expected;
  // Buckets come in ascending order, and within each bucket the texts come in reverse insert
  // order, because new entries go to the front of their chain.
  for (uint32_t b = 0; b < 4; ++b)
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
      if ((StringHash(*it) & 3u) == b) expected.push_back(*it);
  EXPECT_EQ(set.Texts(), expected);
  // 40 texts spread over 4 buckets put at least 10 in one chain.
  EXPECT_GE(set.LongestChain(), 10u);
  std::set<uint32_t> used;
  for (const auto& t : texts) used.insert(StringHash(t) & 3u);
  // The average counts only buckets that hold a text: 40 divided by the number of used buckets.
  EXPECT_DOUBLE_EQ(set.AverageChain(), 40.0 / static_cast<double>(used.size()));

  set.Remove("t7");
  std::vector<std::string> walked;
  // Iterate links every entry through listNext, in the same order Texts returns.
  for (TStringEntry* e = set.Iterate(); e; e = e->listNext) walked.emplace_back(e->View());
  expected.erase(std::find(expected.begin(), expected.end(), "t7"));
  EXPECT_EQ(walked, expected);

  std::vector<std::string> sorted;
  // IterateSorted relinks the entries in the order std::sort gives for the same strings.
  for (TStringEntry* e = set.IterateSorted(); e; e = e->listNext) sorted.emplace_back(e->View());
  std::vector<std::string> want = expected;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
}

TEST(StringManagerTest, GrowthKeepsEveryTextAndReusesFreedEntries) {
  // Four extra bytes per entry hold the int copied in below. Starting with only 6 bucket bits, the
  // 20000 texts make the set grow.
  TStringManager set(4, 6);
  for (int i = 0; i < 20000; ++i) {
    TStringEntry* e = set.Intern("text" + std::to_string(i));
    std::memcpy(e->Extra(), &i, sizeof i);  // owner data after the entry
  }
  ASSERT_EQ(set.Count(), 20000u);
  // Every seventh text is checked after growth, and its owner bytes must still sit beside it.
  for (int i = 0; i < 20000; i += 7) {
    TStringEntry* e = set.Find("text" + std::to_string(i));
    ASSERT_NE(e, nullptr) << i;
    int stored;
    std::memcpy(&stored, e->Extra(), sizeof stored);
    EXPECT_EQ(stored, i);
  }
  const size_t chunks = set.FreeList()->ChunkCount();
  // These 1000 freed entries go back to the free list and are handed out again below.
  for (int i = 0; i < 1000; ++i) set.Remove("text" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) {
    TStringEntry* e = set.Intern("again" + std::to_string(i));
    EXPECT_EQ(e->flags, 0u);  // handed out zero-filled
    EXPECT_EQ(e->Extra()[0], 0);
  }
  // No new chunk was taken, since the 1000 new texts fit in the freed entries.
  EXPECT_EQ(set.FreeList()->ChunkCount(), chunks);
  set.Clear();
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_EQ(set.Iterate(), nullptr);
}

TEST(StringManagerTest, OptionsParentHooksAndSharedFreeList) {
  // Not owning: the caller's text is kept as it is.
  static const char kStatic[] = "static text";
  // kStringSetNoCopy keeps the caller's pointer as the entry text, so that text must outlive the
  // entry.
  TStringManager borrowed(0, 4, kStringSetNoCopy | kStringSetSingleAlloc);
  EXPECT_EQ(borrowed.Intern(kStatic)->text, kStatic);
  borrowed.Remove(kStatic);

  // Entries of a child point at the parent's copy when not copying.
  TStringManager parent(0, 4);
  TStringManager child(0, 4, kStringSetNoCopy);
  // With a parent set, a non-copying child also interns the text in the parent and points its own
  // entry at the parent's copy. That is why the temporary string passed below can go away.
  child.SetParent(&parent);
  TStringEntry* c = child.Intern(std::string("shared"));
  ASSERT_TRUE(parent.Contains("shared"));
  EXPECT_EQ(c->text, parent.Find("shared")->text);

  // Default flags and hooks.
  struct Counts {
    int copies = 0, frees = 0;
  } counts;
  TStringManager hooked(0, 4);
  // Every entry interned after this call starts with flags 0x40.
  hooked.SetDefaultFlags(0x40);
  // The copy hook must return a NUL-terminated text that the free hook later releases. Both hooks
  // receive the last argument, here &counts.
  hooked.SetHooks(
      [](std::string_view t, void* d) {
        ++static_cast<Counts*>(d)->copies;
        char* p = static_cast<char*>(std::malloc(t.size() + 1));
        std::memcpy(p, t.data(), t.size());
        p[t.size()] = 0;
        return p;
      },
      [](const char* t, void* d) {
        ++static_cast<Counts*>(d)->frees;
        std::free(const_cast<char*>(t));
      },
      &counts);
  EXPECT_EQ(hooked.Intern("x")->flags, 0x40u);
  const char* kept = hooked.Intern("y")->text;
  hooked.Remove("x");
  hooked.Remove("y", false);  // the caller takes the text over: no free
  EXPECT_STREQ(kept, "y");
  std::free(const_cast<char*>(kept));
  // There were two copies, for x and y, but only one free, because y was removed without freeing
  // and then freed by hand above.
  EXPECT_EQ(counts.copies, 2);
  EXPECT_EQ(counts.frees, 1);

  // Two sets on one list; a larger entry size gets a list of its own.
  TStringFreeList list;
  // Sets with the same entry size share list's chunks, so both texts fit in one chunk.
  TStringManager s1(0, 8, 0, &list), s2(0, 8, 0, &list);
  s1.Intern("a");
  s2.Intern("b");
  EXPECT_EQ(list.ChunkCount(), 1u);
  // With 64 extra bytes per entry, big gets a free list of its own, and list keeps its single
  // chunk.
  TStringManager big(64, 8, 0, &list);
  EXPECT_NE(big.FreeList(), &list);
  big.Intern("c");
  EXPECT_EQ(list.ChunkCount(), 1u);
}

TEST(StringManagerTest, ThreadSafeSetTakesConcurrentInserts) {
  // Both the set and its free list are the thread-safe kinds, for four threads interning at once.
  TThreadSafeStringFreeList list;
  TThreadSafeStringManager set(0, 8, 0, &list);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&set, t] {
      for (int i = 0; i < 2000; ++i) {
        set.Intern("common" + std::to_string(i));
        set.Intern("own" + std::to_string(t) + "_" + std::to_string(i));
      }
    });
  for (auto& th : threads) th.join();
  // The 2000 shared texts count once, plus 2000 texts of each thread's own.
  EXPECT_EQ(set.Count(), 2000u + 4 * 2000u);
  EXPECT_EQ(set.Find("common5")->refCount, 5u);  // four interns and this find
}

TEST(StringManagerTest, SavedInIterationOrderAndLoadedBack) {
  test::TSandbox sandbox;
  TSettingsStore store(sandbox.ConfigDir());
  TStringManager set(0, 3);
  for (const char* ext : {"exe", "nfo", "par2", "sfv", "url", "txt", "jpg", "diz", "nzb"}) set.Intern(ext);
  // Texts() gives the iteration order, which the saved values must follow.
  const std::vector<std::string> order = set.Texts();
  // Writes under qlt\extBlack a "count" value plus one value per index, named "0", "1" and so on.
  SaveStringSet(store, "qlt", "extBlack", set);
  TSettingsKey key = OpenSettings(store, "qlt\\extBlack");
  ASSERT_FALSE(key.createdNew);
  EXPECT_EQ(ReadInt(key, "count", -1), 9);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ReadString(key, std::to_string(i), ""), order[i]) << i;
  TStringManager loaded(0, 3);
  // The loaded set may hold the texts in another order, so only the sorted contents are compared.
  LoadStringSet(store, "qlt", "extBlack", loaded);
  std::vector<std::string> back = loaded.Texts(), want = order;
  std::sort(back.begin(), back.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(back, want);
}

}  // namespace
}  // namespace quillet
