/*
 * Exercises the header queue and its history list through the shared fixture. The tests cover
 * adding picked headers (order, duplicates, per-header groups and incomplete-post questions),
 * moving and selecting entries, removal and clearing, and byte statistics. The downloader's cycle
 * is driven by hand: TakeNext marks the top waiting entry Downloading and hands out a second
 * reference. Finish then copies the entry into the history, sharing the header record, while
 * Release gives it back unfinished. Header flags set through flagLock are the state that the lists
 * and the store share. So tests clear InQueue, or make new records, before adding the same headers
 * again.
 */
#include "queue/header_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "queue_fixture.h"

namespace quillet::test {
namespace {

using Strings = std::vector<std::string>;
namespace hf = header_flag;

class HeaderQueueTest : public QueueFixture {};

TEST_F(HeaderQueueTest, PickedFilesKeepTheirOrderAtTheBottomAndAtTheTop) {
  auto recs = Records(one, 5);
  // AddHeaders returns how many it added.
  EXPECT_EQ(queue->AddHeaders(std::span(recs).first(2), {}, one, 0), 2);
  // Pick To Top with three headers: positions 0, 1, 2 in selection order.
  EXPECT_EQ(queue->AddHeaders(std::span(recs).subspan(2), {}, one, kAddAtTop), 3);
  EXPECT_EQ(Subjects(*queue), (Strings{"file102.bin", "file103.bin", "file104.bin", "file100.bin", "file101.bin"}));
  for (TQueueEntry* e : queue->Snapshot()) {
    EXPECT_TRUE(TestFlags(*e->header, hf::InQueue));
    EXPECT_EQ(e->group, one);
    EXPECT_EQ(e->status, kQueueStatusNone);
    // Only the list holds a waiting entry.
    EXPECT_EQ(e->RefCount(), 1);
  }
  EXPECT_EQ(queue->IndexOf(recs[0]), 3);
  EXPECT_EQ(queue->IndexOf(recs[4]), 2);
  THeaderRec* other = Record(two, 7, "elsewhere.bin");
  EXPECT_EQ(queue->IndexOf(other), -1);
  EXPECT_GE(CountPosted(UM_QUEUE_LIST_CHANGED), 2);
}

TEST_F(HeaderQueueTest, AGroupPerHeaderIsTakenFromTheArray) {
  THeaderRec* a = Record(one, 1, "a.bin");
  THeaderRec* b = Record(two, 2, "b.bin");
  std::array<THeaderRec*, 2> headers{a, b};
  std::array<TNewsGroup*, 2> perHeader{one, two};
  // With no single group given, each header takes the group at its own index in the second array.
  queue->AddHeaders(headers, perHeader, nullptr, 0);
  auto entries = queue->Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->group, one);
  EXPECT_EQ(entries[1]->group, two);
}

TEST_F(HeaderQueueTest, AHeaderAlreadyQueuedIsNotAddedAgainEvenWhenFinished) {
  auto recs = Records(one, 2);
  queue->AddHeaders(recs, {}, one, 0);
  // Both are already queued, so nothing is added and the return is 0.
  EXPECT_EQ(queue->AddHeaders(recs, {}, one, kAddAtTop), 0);
  TQueueEntry* e = queue->TakeNext();
  ASSERT_NE(e, nullptr);
  queue->Finish(e);
  // Finished and still standing in the queue: InQueue keeps it out.
  EXPECT_EQ(queue->AddHeaders(std::span(recs).first(1), {}, one, 0), 0);
  EXPECT_EQ(queue->Count(), 2);
}

TEST_F(HeaderQueueTest, IncompleteWarningCancelAddsNothingAndNoLeavesOneOut) {
  struct Case {
    TAnswer third;
    int added;
    int questions;
  };
  int64_t base = 1000;
  // Answers are scripted per question. Cancel on the third stops asking after three questions,
  // adds nothing and returns -1. No on the third skips that record, asks all five and adds four.
  // Yes adds all five.
  for (const Case& c : {Case{TAnswer::Cancel, -1, 3}, Case{TAnswer::No, 4, 5}, Case{TAnswer::Yes, 5, 5}}) {
    SCOPED_TRACE(static_cast<int>(c.third));
    MakeQueues();
    ui.Reset();
    // Each round uses new records, so none is already queued from the previous one.
    base += 10;
    auto recs = Records(one, 5, base);
    for (THeaderRec* r : recs) flagLock.SetFlags(*r, hf::Incomplete);
    ui.Script({TAnswer::Yes, TAnswer::Yes, c.third, TAnswer::Yes, TAnswer::Yes});
    EXPECT_EQ(queue->AddHeaders(recs, {}, one, kAddWarnIncomplete), c.added);
    EXPECT_EQ(static_cast<int>(ui.questions.size()), c.questions);
    EXPECT_EQ(ui.questions[2].caption, "Confirm incomplete message");
    EXPECT_EQ(ui.questions[2].text, "The message '" + Subject(recs[2]) +
                                        "' is incomplete. Are you sure you wish to download it ?");
    // -1 from a cancel means an empty queue, hence the max with 0.
    EXPECT_EQ(queue->Count(), std::max(c.added, 0));
    if (c.third == TAnswer::No) {
      EXPECT_EQ(queue->IndexOf(recs[2]), -1);
    }
    for (THeaderRec* r : recs) flagLock.ClearFlags(*r, hf::InQueue);
  }
  // Without the setting nobody is asked.
  ui.questions.clear();
  MakeQueues();
  auto recs = Records(one, 2, 5000);
  flagLock.SetFlags(*recs[0], hf::Incomplete);
  EXPECT_EQ(queue->AddHeaders(recs, {}, one, 0), 2);
  EXPECT_TRUE(ui.questions.empty());
}

TEST_F(HeaderQueueTest, MovesAtTheEdgesAndInTheMiddle) {
  auto recs = Records(one, 5);
  queue->AddHeaders(recs, {}, one, 0);
  const Strings start{"file100.bin", "file101.bin", "file102.bin", "file103.bin", "file104.bin"};

  // When the top entry is in the selection, MoveUp moves no entry at all, not even entry 2.
  queue->MoveUp(Select(*queue, {0, 2}));  // the top entry is selected: nothing moves
  EXPECT_EQ(Subjects(*queue), start);
  queue->MoveDown(Select(*queue, {1, 4}));  // the bottom entry is selected: nothing moves
  EXPECT_EQ(Subjects(*queue), start);
  queue->MoveToBottom(Select(*queue, {0, 1, 2, 3, 4}));
  EXPECT_EQ(Subjects(*queue), start);
  queue->MoveToTop(Select(*queue, {0, 1, 2, 3, 4}));
  EXPECT_EQ(Subjects(*queue), start);

  // Each selected entry moves up one place: 102 passes 101 and 104 passes 103.
  queue->MoveUp(Select(*queue, {2, 4}));
  EXPECT_EQ(Subjects(*queue), (Strings{"file100.bin", "file102.bin", "file101.bin", "file104.bin", "file103.bin"}));
  queue->MoveDown(Select(*queue, {0, 1}));
  EXPECT_EQ(Subjects(*queue), (Strings{"file101.bin", "file100.bin", "file102.bin", "file104.bin", "file103.bin"}));
  // Selection order decides the order at the destination.
  queue->MoveToTop(Select(*queue, {4, 2}));
  EXPECT_EQ(Subjects(*queue), (Strings{"file103.bin", "file102.bin", "file101.bin", "file100.bin", "file104.bin"}));
  // From 103,102,101,100,104, index 0 (103) and index 2 (101) go to the bottom, giving
  // 102,100,104,103,101.
  queue->MoveToBottom(Select(*queue, {0, 2}));
  EXPECT_EQ(Subjects(*queue), (Strings{"file102.bin", "file100.bin", "file104.bin", "file103.bin", "file101.bin"}));
  // Every entry knows its new position.
  auto entries = queue->Snapshot();
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->Index(), static_cast<int32_t>(i));
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(queue->IndexOf(entries[i]->header), static_cast<int32_t>(i));
}

TEST_F(HeaderQueueTest, TheDownloaderTakesFromTheTopAndFinishedEntriesReachTheHistory) {
  auto recs = Records(one, 3);
  queue->AddHeaders(recs, {}, one, 0);
  // The size of the first waiting entry; it drops to -1 once no entry is left to take.
  EXPECT_EQ(queue->PeekNextSize(), 1000);
  TQueueEntry* e = queue->TakeNext();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->header, recs[0]);
  // The list's reference plus the downloader's.
  EXPECT_EQ(e->RefCount(), 2);
  EXPECT_TRUE(TestFlags(*recs[0], hf::Downloading));
  EXPECT_EQ(StatusText(*recs[0]), "Downloading");
  EXPECT_GE(CountPosted(UM_QUEUE_ACTIVE_CHANGED), 1);
  // The next one is the second entry while the first is downloading.
  TQueueEntry* second = queue->TakeNext();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->header, recs[1]);

  e->status = 2;
  e->fileName = strings.Intern("file100.bin");
  e->path = strings.Intern("/downloads");
  flagLock.SetFlags(*e->header, hf::Success);
  queue->Finish(e);
  EXPECT_TRUE(TestFlags(*recs[0], hf::Done | hf::Finished | hf::History));
  EXPECT_FALSE(TestFlags(*recs[0], hf::Downloading));
  EXPECT_EQ(StatusText(*recs[0]), "Success");
  // Finish marks the entry but leaves it in the queue; it is also copied to the history.
  EXPECT_EQ(queue->Count(), 3);
  ASSERT_EQ(history->Count(), 1);
  TQueueEntryRef copy = history->GetRefAt(0);
  EXPECT_EQ(copy->header, recs[0]);
  EXPECT_EQ(copy->status, 2);
  EXPECT_EQ(strings.GetText(copy->fileName), "file100.bin");
  EXPECT_EQ(copy->group, one);
  // The history list holds one reference and `copy` holds the other.
  EXPECT_EQ(copy->RefCount(), 2);
  EXPECT_EQ(queue->GetRefAt(0)->RefCount(), 2);  // the list's and this one's
  EXPECT_GE(CountPosted(UM_HISTORY_LIST_CHANGED), 1);

  queue->Finish(second);
  TQueueEntry* third = queue->TakeNext();
  ASSERT_NE(third, nullptr);
  queue->Finish(third);
  EXPECT_EQ(queue->TakeNext(), nullptr);
  EXPECT_EQ(queue->PeekNextSize(), -1);
}

TEST_F(HeaderQueueTest, RemovalWhileDownloadingKeepsTheEntryUntilFinish) {
  auto recs = Records(one, 2);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueEntry* e = queue->TakeNext();
  // Removal unlinks the entry and clears InQueue, but the downloader's reference keeps the object
  // alive.
  queue->RemoveEntries(Select(*queue, {0}));
  EXPECT_EQ(queue->Count(), 1);
  EXPECT_FALSE(TestFlags(*recs[0], hf::InQueue));
  EXPECT_FALSE(e->Linked());
  EXPECT_EQ(e->RefCount(), 1);
  // The workers still credit it.
  static_cast<TReceivedBytesSink*>(e)->AddBytes(500);
  EXPECT_EQ(e->bytesDown, 500);
  EXPECT_EQ(static_cast<TReceivedBytesSink*>(e)->Subject(), "file100.bin");
  // Finish drops that last reference and still records the entry in the history, with its 500
  // bytes.
  queue->Finish(e);  // frees it (ASan would see a use after free)
  ASSERT_EQ(history->Count(), 1);
  EXPECT_EQ(history->GetRefAt(0)->header, recs[0]);
  EXPECT_EQ(history->GetRefAt(0)->bytesDown, 500);
}

TEST_F(HeaderQueueTest, RedownloadOnlyReArmsDoneEntries) {
  auto recs = Records(one, 3);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueEntry* done = queue->TakeNext();
  flagLock.SetFlags(*done->header, hf::Error | hf::Deleted);
  queue->Finish(done);
  TQueueEntry* running = queue->TakeNext();  // recs[1] downloading, recs[2] waiting
  // All three are selected, but only the finished one is re-armed. The downloading and waiting
  // entries keep their flags.
  queue->MarkForRedownload(Select(*queue, {0, 1, 2}));
  EXPECT_TRUE(TestFlags(*recs[0], hf::ReDownload));
  EXPECT_FALSE(TestFlags(*recs[0], kRequeueMask));
  EXPECT_EQ(StatusText(*recs[0]), "Re-download");
  EXPECT_FALSE(TestFlags(*recs[1], hf::ReDownload));
  EXPECT_TRUE(TestFlags(*recs[1], hf::Downloading));
  EXPECT_FALSE(TestFlags(*recs[2], hf::ReDownload));
  EXPECT_EQ(StatusText(*recs[2]), "In Queue");
  // Eligible again, ahead of the waiting one.
  TQueueEntry* again = queue->TakeNext();
  EXPECT_EQ(again->header, recs[0]);
  queue->Release(again);
  queue->Release(running);
}

TEST_F(HeaderQueueTest, StatisticsCountAWholeFileWithinOnePercent) {
  struct Case {
    int64_t bytesDown;
    int64_t counted;
  };
  // The file is 1000 bytes. A recount keeps 991 as 991, counts 992 as the whole 1000, caps 2000 at
  // 1000 and keeps 0 as 0.
  for (const Case& c : {Case{991, 991}, Case{992, 1000}, Case{0, 0}, Case{2000, 1000}}) {
    MakeQueues();
    // Article numbers vary with the case, so each round gets new records.
    THeaderRec* rec = Record(one, 900 + c.bytesDown, "stats" + std::to_string(c.bytesDown) + ".bin", 1000);
    THeaderRec* failed = Record(one, 5000 + c.bytesDown, "failed" + std::to_string(c.bytesDown) + ".bin", 300);
    queue->AddHeaders(std::span(&rec, 1), {}, one, 0);
    TQueueEntry* e = queue->TakeNext();
    queue->ResetBytes(e);
    EXPECT_EQ(queue->GetStats().downloadedBytes, 0);
    e->AddBytes(c.bytesDown);
    // AddBytes moves the downloaded total directly...
    EXPECT_EQ(queue->GetStats().downloadedBytes, c.bytesDown);
    // ...and a recount (after a change of the list) caps it at the size.
    queue->AddHeaders(std::span(&failed, 1), {}, one, 0);
    flagLock.SetFlags(*failed, hf::Error);
    const TQueueTotals t = queue->GetStats();
    // 1000 for the downloading file plus 300 for the failed one. The Error flag puts those 300
    // into errorBytes.
    EXPECT_EQ(t.totalBytes, 1300);
    EXPECT_EQ(t.downloadedBytes, c.counted) << c.bytesDown;
    EXPECT_EQ(t.errorBytes, 300);
    queue->Release(e);
    // Returns both records to unqueued for the next round.
    flagLock.ClearFlags(*rec, hf::InQueue | hf::Downloading);
    flagLock.ClearFlags(*failed, hf::InQueue);
  }
  EXPECT_GE(CountPosted(UM_QUEUE_STATS), 4);
}

TEST_F(HeaderQueueTest, SizesAbove2GiBAreCounted) {
  // 6'000'000'000 is above 2^32, so the totals must be 64-bit.
  THeaderRec* big = Record(one, 1, "big.iso", 6'000'000'000LL);
  queue->AddHeaders(std::span(&big, 1), {}, one, 0);
  TQueueEntry* e = queue->TakeNext();
  EXPECT_EQ(queue->GetStats().totalBytes, 6'000'000'000LL);
  queue->AddBytes(e, 3'000'000'000LL);
  // ResetBytes zeroes the entry's count, so after the second AddBytes the total is 3e9, not 6e9.
  queue->ResetBytes(e);
  queue->AddBytes(e, 3'000'000'000LL);
  EXPECT_EQ(queue->GetStats().downloadedBytes, 3'000'000'000LL);
  queue->Release(e);
}

TEST_F(HeaderQueueTest, SelectionsFromAViewAndTheirMessages) {
  auto recs = Records(one, 4);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueSelection sel;
  // Quiet with nothing selected: all entries in list order.
  TViewSelection none{4, {}, -1};
  EXPECT_EQ(queue->GetSelection(&none, sel, true), 4);
  // A null view also yields every entry.
  EXPECT_EQ(queue->GetSelection(nullptr, sel, false), 4);
  // Not quiet with nothing selected: the message.
  EXPECT_EQ(queue->GetSelection(&none, sel, false), 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Error");
  EXPECT_EQ(ui.messages[0].text, "Please select a header first");
  // A stale view (row count differs): nothing, and the message unless quiet.
  TViewSelection stale{3, {0}, 0};
  EXPECT_EQ(queue->GetSelection(&stale, sel, true), 0);
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(queue->GetSelection(&stale, sel, false), 0);
  EXPECT_EQ(ui.messages.size(), 2u);
  // Rows in view order, the focused row, rows outside or named twice dropped.
  TViewSelection view{4, {3, 1, 3, 9}, 1};
  EXPECT_EQ(queue->GetSelection(&view, sel, false), 2);
  EXPECT_EQ(sel.entries[0]->header, recs[3]);
  EXPECT_EQ(sel.entries[1]->header, recs[1]);
  EXPECT_EQ(sel.focused->header, recs[1]);

  // GetSelected gives the first selected row. With nothing selected it returns nullptr and shows
  // the message again, so the count rises to 3.
  EXPECT_EQ(queue->GetSelected(view)->header, recs[3]);
  EXPECT_EQ(queue->GetSelected(none), nullptr);
  EXPECT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(queue->GetAt(4), nullptr);
  EXPECT_EQ(queue->GetAt(-1), nullptr);
}

TEST_F(HeaderQueueTest, RemoveAndClearGiveBackTheFlags) {
  auto recs = Records(one, 3);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueEntry* e = queue->TakeNext();
  queue->Finish(e);
  EXPECT_TRUE(TestFlags(*recs[0], hf::History));
  // Row 1 is named twice but removed once.
  TQueueSelection sel = Select(*queue, {1, 1});
  queue->RemoveEntries(sel);
  EXPECT_EQ(Subjects(*queue), (Strings{"file100.bin", "file102.bin"}));
  EXPECT_FALSE(TestFlags(*recs[1], hf::InQueue));
  // ClearAll also removes the finished entry. Its History flag stays until the history itself is
  // cleared.
  queue->ClearAll();
  EXPECT_EQ(queue->Count(), 0);
  EXPECT_EQ(queue->IndexOf(recs[0]), -1);
  EXPECT_FALSE(TestFlags(*recs[0], hf::InQueue));
  EXPECT_TRUE(TestFlags(*recs[0], hf::History));
  history->ClearAll();
  EXPECT_FALSE(TestFlags(*recs[0], hf::History));
  // Picked again: the re-queue mask goes.
  queue->AddHeaders(std::span(recs).first(1), {}, one, 0);
  EXPECT_FALSE(TestFlags(*recs[0], kRequeueMask));
  EXPECT_EQ(StatusText(*recs[0]), "In Queue");
}

TEST_F(HeaderQueueTest, WorkersCreditBytesFromSeveralThreads) {
  auto recs = Records(one, 1);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueEntry* e = queue->TakeNext();
  queue->ResetBytes(e);
  std::vector<std::thread> workers;
  // 4 threads × 1000 calls × 3 bytes = 12000. Any lost update would leave a smaller total.
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([e] {
      for (int i = 0; i < 1000; ++i) e->AddBytes(3);
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(e->bytesDown, 12000);
  queue->Finish(e);
}

}  // namespace
}  // namespace quillet::test
