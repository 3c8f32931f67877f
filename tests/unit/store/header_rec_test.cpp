/*
 * Tests the flag lock that changes a header record's flags, the status text and image chosen from
 * those flags, and the packed sizes of records and part pairs. The fixture gives the lock a
 * callback that collects each posted record pointer and a clock that reads nowMs. Tests move time
 * by changing nowMs. A null pointer in the collected list stands for the folded-up notice that
 * covers suppressed changes.
 */
#include "store/header_rec.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace quillet {
namespace {

using namespace header_flag;

// Records what the flag lock posts, with a clock the test moves.
class FlagLockTest : public ::testing::Test {
 protected:
  // The clock holds a plain function plus a context pointer, so this static function casts the
  // context back to the fixture to read the time the test controls.
  static uint32_t Clock(void* self) { return static_cast<FlagLockTest*>(self)->nowMs; }

  // Starts at 5000 ms. Tests add to it by hand to stay inside one one-second window or to cross
  // into the next.
  uint32_t nowMs = 5000;
  std::vector<const THeaderRec*> posted;
  // Declared after nowMs and posted, so both exist when the lock is built around the lambda and
  // the clock that point at them.
  THeaderFlagLock lock{[this](const THeaderRec* rec) { posted.push_back(rec); }, TTickClock{&Clock, this}};
};

TEST_F(FlagLockTest, SetAndClearReportAndPostOnlyRealChanges) {
  THeaderRec rec;
  EXPECT_TRUE(lock.SetFlags(rec, InQueue));
  // Setting a bit that is already set changes nothing, so the call returns false and posts
  // nothing.
  EXPECT_FALSE(lock.SetFlags(rec, InQueue));
  // "Changed" for a set means none of the mask's bits was set before.
  EXPECT_FALSE(lock.SetFlags(rec, InQueue | Done));
  EXPECT_EQ(rec.Flags(), InQueue | Done);
  // Counts as a change because Done was set, even though Error was not.
  EXPECT_TRUE(lock.ClearFlags(rec, Done | Error));
  EXPECT_FALSE(lock.ClearFlags(rec, Done | Error));
  // Sets Success and clears InQueue in one call, and posts once.
  EXPECT_TRUE(lock.UpdateFlags(rec, Success, InQueue));
  EXPECT_FALSE(lock.UpdateFlags(rec, Success, InQueue));
  EXPECT_EQ(rec.Flags(), Success);
  // Three posts, one for each call that returned true. Calls that returned false posted nothing.
  EXPECT_EQ(posted, (std::vector<const THeaderRec*>{&rec, &rec, &rec}));

  EXPECT_TRUE(lock.TestFlags(rec, Success | Error));
  EXPECT_FALSE(lock.TestFlags(rec, Error));
  // Masks the flags with the first argument and compares the result with the second: Success &
  // (Success|Error) equals Success.
  EXPECT_TRUE(lock.TestFlagsEqual(rec, Success | Error, Success));
  EXPECT_FALSE(lock.TestFlagsEqual(rec, Success | Error, Success | Error));
}

TEST_F(FlagLockTest, AtMostAHundredRecordMessagesASecondThenOneForAll) {
  std::array<THeaderRec, 150> recs;
  // 150 changes in the same second. Only the first 100 post, and the other 50 are held back.
  for (THeaderRec& rec : recs) lock.SetFlags(rec, Error);
  ASSERT_EQ(posted.size(), 100u);
  EXPECT_EQ(posted.front(), &recs[0]);
  EXPECT_EQ(posted.back(), &recs[99]);

  // Still the same second: nothing more.
  nowMs += 500;
  lock.SetFlags(recs[0], Success);
  EXPECT_EQ(posted.size(), 100u);

  // The first change of a later second posts the fold-up first, then itself.
  nowMs += 1000;
  lock.ClearFlags(recs[1], Error);
  ASSERT_EQ(posted.size(), 102u);
  // The null entry is the fold-up. It comes before the change that opened the new second.
  EXPECT_EQ(posted[100], nullptr);
  EXPECT_EQ(posted[101], &recs[1]);

  // Nothing was suppressed in that second, so the next one has no fold-up.
  nowMs += 1000;
  lock.ClearFlags(recs[2], Error);
  ASSERT_EQ(posted.size(), 103u);
  EXPECT_EQ(posted[102], &recs[2]);
}

TEST(HeaderRec, StatusTextTakesTheFirstRuleThatMatches) {
  struct Case {
    uint32_t flags;
    std::string_view text;
    int image;
  };
  // Each case sets two flags, and the first-named flag's rule must win. This checks the rule order
  // pair by pair. An image of -1 means no image, and FromServer|Countable matches no rule.
  constexpr std::array cases{
      Case{0, "", -1},
      Case{Downloading | DelIncomplete | Error, "Downloading", -1},
      Case{DelIncomplete | Deleted, "Deleted-Incomplete", -1},
      Case{Deleted | Error, "Deleted", -1},
      Case{Error | Success, "Error", -1},
      Case{Success | Done, "Success", -1},
      Case{Done | ReDownload, "Done", -1},
      Case{ReDownload | InQueue, "Re-download", 3},
      Case{InQueue | Incomplete, "In Queue", 3},
      Case{Incomplete | PartZero, "Incomplete", 2},
      Case{PartZero, "Desc (read)", -1},
      Case{FromServer | Countable, "", -1},
  };
  for (const auto& [flags, text, image] : cases) {
    THeaderRec rec;
    rec.flags = flags;
    EXPECT_EQ(StatusText(rec), text) << flags;
    EXPECT_EQ(ImageIndex(rec), image) << flags;
  }
}

TEST(HeaderRec, PairsAndRecordsStayPacked) {
  EXPECT_EQ(sizeof(TPartPair), 12u);
  // 12 bytes fit a 4-byte part and an 8-byte article only with no padding. The 2^40|5 round trip
  // shows bits above 32 survive.
  EXPECT_LE(sizeof(THeaderRec), 72u);
  const TPartPair big(7, int64_t{1} << 40 | 5);
  EXPECT_EQ(big.Article(), (int64_t{1} << 40) | 5);
  EXPECT_EQ(big.part, 7);
}

}  // namespace
}  // namespace quillet
