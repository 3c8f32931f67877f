/*
 * Tests the UU-encoded multi-part posting and the queue that feeds it. TPostEntry::Prepare
 * measures a file into 45-byte lines and splits them into parts of a given line count. It then
 * yields the subjects, per-part line counts and totals that TMultiPost::BuildPart and the queue
 * rely on. An optional description becomes part 0. TPostQueue is driven through disable, edit,
 * take, finish, reorder and remove, so the tests check which entry TakeNext hands out and when an
 * entry may be freed.
 */
#include "post/multi_post.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/user_interface.h"
#include "post/encoder.h"
#include "post/post_queue.h"
#include "support/encoders.h"
#include "support/scripted_ui.h"
#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_post::Lines;
using testing_post::TTempDir;

// Opens a fresh encoder on the entry's file for each call and returns the body lines of the built
// part. A failed Open is recorded, but the test still goes on to build the part.
std::vector<std::string> Part(const TPostEntry& e, int32_t p) {
  TEncoder enc;
  EXPECT_TRUE(enc.Open(e.filePath));
  return Lines(*TMultiPost::BuildPart(e, p, enc));
}

TEST(MultiPostTest, SmallFileIsOnePartWithFooterBeginLinesAndEnd) {
  TTempDir dir;
  TPostEntry e;
  e.shortDescription = "short";
  // 100 bytes at 45 per line gives 45 + 45 + 10, hence 3 lines and, at 16000 lines per part, a
  // single part.
  ASSERT_TRUE(e.Prepare(dir.File("f.bin", ref::RandomBytes(100, 1)), 16000));
  EXPECT_EQ(e.totalLines, 3);
  EXPECT_EQ(e.partCount, 1);
  EXPECT_EQ(e.PartSubject(1), "short - \"f.bin\" (1/1)");
  const auto lines = Part(e, 1);
  // Four footer lines, the begin line, three data lines, the zero-length line and "end".
  ASSERT_EQ(lines.size(), 4u + 1 + 3 + 1 + 1);
  EXPECT_EQ(lines[0], std::string(kFooterRule));  // no empty line before the footer
  EXPECT_EQ(lines[4], "begin 666 f.bin");
  EXPECT_EQ(lines[5][0], 'M');
  // The uuencode length character is 32 plus the byte count, so 10 bytes give '*' (42), while the
  // full lines above start with 'M' (77).
  EXPECT_EQ(lines[7][0], '*');  // 10 bytes
  EXPECT_EQ(lines[8], "`");
  EXPECT_EQ(lines[9], "end");
}

TEST(MultiPostTest, ExactMultipleStillEndsWithTheZeroLengthLine) {
  TTempDir dir;
  TPostEntry e;
  // 2700 bytes are exactly 60 full lines, so at 30 lines per part neither part has a short last
  // line.
  ASSERT_TRUE(e.Prepare(dir.File("g.bin", ref::RandomBytes(45 * 30 * 2, 2)), 30));
  EXPECT_EQ(e.partCount, 2);
  const auto p1 = Part(e, 1);
  // Part 1 is the footer, the begin line and 30 data lines. It has no "end", because the data
  // continues in part 2.
  EXPECT_EQ(p1.size(), 4u + 1 + 30);
  const auto p2 = Part(e, 2);
  ASSERT_EQ(p2.size(), 32u);
  EXPECT_EQ(p2[29][0], 'M');
  EXPECT_EQ(p2[30], "`");  // a strict decoder would read "end" as data without it
  EXPECT_EQ(p2[31], "end");
  EXPECT_EQ(e.PartLines(1), 30);
  EXPECT_EQ(e.PartLines(2), 30);
  EXPECT_EQ(e.linesToPost, 60);
}

TEST(MultiPostTest, SubjectsDigitsAndDescription) {
  TTempDir dir;
  TPostEntry e;
  e.shortDescription = "Holiday";
  // 14851 bytes make 330 full lines plus a 1-byte line, which is 331 lines. At 30 per part that is
  // 11 full parts and a twelfth part holding one line.
  ASSERT_TRUE(e.Prepare(dir.File("h.jpg", ref::RandomBytes(45 * 30 * 11 + 1, 3)), 30));
  EXPECT_EQ(e.partCount, 12);
  // With 12 parts the numbers are padded to two digits.
  EXPECT_EQ(e.PartSubject(1), "Holiday - \"h.jpg\" (01/12)");
  EXPECT_EQ(e.PartSubject(12), "Holiday - \"h.jpg\" (12/12)");
  // Text holding only whitespace and single characters does not count as a description, so no part
  // 0 is added.
  e.SetDescription("  \n x\n\t\n");  // blank and one-character lines only
  EXPECT_EQ(e.hasDescription, 0);
  EXPECT_EQ(e.partsToPost, 12);
  e.SetDescription("The pictures\r\nof the trip\r\n");
  EXPECT_EQ(e.hasDescription, 1);
  EXPECT_EQ(e.PartSubject(0), "Holiday - \"h.jpg\" (00/12)");
  EXPECT_EQ(e.partsToPost, 13);
  const auto p0 = Part(e, 0);
  // Two description lines, a blank separator and the four footer lines.
  ASSERT_EQ(p0.size(), 2u + 5);
  EXPECT_EQ(p0[0], "The pictures");
  EXPECT_EQ(p0[3], std::string(kFooterRule));
  // Part 0 counts its 7 article lines, and the data parts count their 331 data lines, giving 338.
  EXPECT_EQ(e.linesToPost, 7 + 45 * 30 * 11 / 45 + 1);
  for (int p = 0; p <= 12; ++p) e.SetPartEnabled(p, false);
  EXPECT_EQ(e.partsToPost, 0);
  EXPECT_EQ(PartDigits(9), 1);
  EXPECT_EQ(PartDigits(99), 2);
  EXPECT_EQ(PartDigits(100), 3);
}

TEST(MultiPostTest, LargeSizesAre64BitAndTooManyPartsAreRefused) {
  TTempDir dir;
  const std::string path = (dir.path() / "sparse.bin").string();
  // 5 GB, sparse: only the size is read.
  ASSERT_EQ(truncate(dir.File("sparse.bin", "").c_str(), 5'000'000'000LL), 0);
  TPostEntry e;
  ASSERT_TRUE(e.Prepare(path, 32000));
  EXPECT_EQ(e.fileSize, 5'000'000'000LL);
  // 5e9 / 45 is 111111111.1, rounded up to 111111112 lines. At 32000 lines per part that gives
  // 3473 parts.
  EXPECT_EQ(e.totalLines, 111'111'112);
  EXPECT_EQ(e.partCount, 3473);
  std::string error;
  EXPECT_FALSE(e.Prepare(path, 30, &error));
  EXPECT_NE(error.find("at most 9999 parts"), std::string::npos) << error;
  // 111111112 / 9999 is 11112.2, so 11113 lines per part is the smallest count that stays within
  // 9999 parts.
  EXPECT_NE(error.find("Use at least 11113 lines per part."), std::string::npos) << error;
  TPostEntry fits;
  EXPECT_TRUE(fits.Prepare(path, 11113));
  EXPECT_LE(fits.partCount, 9999);
  // At 11112 lines per part the count would be 10000 parts, one past the limit.
  EXPECT_FALSE(fits.Prepare(path, 11112));
  EXPECT_FALSE(fits.Prepare((dir.path() / "missing").string(), 30, &error));
  EXPECT_EQ(error, "Failed to open " + (dir.path() / "missing").string());
}

TEST(PostQueueTest, TakeNextSkipsAndFinishes) {
  test::TScriptedUi ui;
  TPostQueue q(nullptr, &ui);
  TPostEntry prepared;
  std::vector<TPostEntry*> e;
  for (int i = 0; i < 4; ++i) {
    prepared.shortDescription = "e" + std::to_string(i);
    e.push_back(q.AddEntry(prepared));
  }
  // Each added entry starts in the initial queue status.
  EXPECT_EQ(e[2]->status.load(), task_status::queue_initial);
  q.SetDisabled({e[0]}, true);
  EXPECT_STREQ(e[0]->StatusText(), "Disabled");
  // The entry being edited is also skipped by TakeNext until EndEdit and Release, as the call
  // below shows.
  TPostEntry* edit = q.GetForEdit(TViewSelection{4, {1}, 1});
  ASSERT_EQ(edit, e[1]);
  // e[0] is disabled and e[1] is being edited, so the first entry handed out is e[2].
  TPostEntry* next = q.TakeNext();
  ASSERT_EQ(next, e[2]);
  EXPECT_STREQ(next->StatusText(), "Posting");
  // The entry being posted cannot be edited.
  EXPECT_EQ(q.GetForEdit(TViewSelection{4, {2}, 2}), nullptr);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "You cannot edit a post that is currently uploading");
  q.EndEdit(edit);
  q.Release(edit);
  // Finish marks the entry Done, and TakeNext no longer returns it.
  q.Finish(next);
  EXPECT_STREQ(e[2]->StatusText(), "Done");
  EXPECT_EQ(q.TakeNext(), e[1]);  // no longer being edited
  // A stale view selects nothing.
  EXPECT_TRUE(q.GetSelection(TViewSelection{3, {0}, 0}).empty());
  EXPECT_EQ(ui.messages.back().text, "Please select a header first");
  q.Finish(e[1]);
}

TEST(PostQueueTest, MovesAndRemovingTheEntryBeingPosted) {
  TPostQueue q;
  TPostEntry prepared;
  std::vector<TPostEntry*> e;
  for (int i = 0; i < 3; ++i) e.push_back(q.AddEntry(prepared));
  // MoveUp shifts the last entry one place up.
  q.MoveUp({e[2]});
  EXPECT_EQ(q.Snapshot(), (std::vector<TPostEntry*>{e[0], e[2], e[1]}));
  q.MoveUp({e[0]});  // already at the top: nothing
  EXPECT_EQ(q.Snapshot()[0], e[0]);
  // The two selected entries move down together, past e[1].
  q.MoveDown({e[0], e[2]});
  EXPECT_EQ(q.Snapshot(), (std::vector<TPostEntry*>{e[1], e[0], e[2]}));
  // The index field follows the entry's new position.
  EXPECT_EQ(e[2]->index.load(), 2);
  TPostEntry* posting = q.TakeNext();
  ASSERT_EQ(posting, e[1]);
  // The entry is taken out of the list at once but only flagged Cancel, because the poster still
  // holds it.
  q.RemoveEntries({posting});
  EXPECT_EQ(q.Count(), 2);
  EXPECT_TRUE(posting->HasFlag(post_flag::Cancel));  // still alive: the poster holds a reference
  q.Finish(posting);  // frees it
  EXPECT_EQ(q.Snapshot(), (std::vector<TPostEntry*>{e[0], e[2]}));
}

}  // namespace
}  // namespace quillet
