// The queue and history files: what Save writes, what Load makes of it, and
// damaged or odd files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "queue/header_queue.h"
#include "queue/list_file.h"
#include "queue/nzb.h"
#include "queue/queue_actions.h"
#include "queue_fixture.h"
#include "store/header_manager.h"

namespace quillet::test {
namespace {

namespace hf = header_flag;

// Fixture for the file tests: on top of the shared queue fixture it can rebuild the groups and
// both lists from what is on disk, so a test can compare the lists before Save with what Load
// rebuilt.
class HeaderQueueFileTest : public QueueFixture {
 protected:
  // Fresh group list (same settings, empty stores) and fresh lists loaded
  // from the files.
  struct TReloaded {
    // Declared first so it is destroyed last: the two lists below get a raw pointer to these
    // groups through their environment.
    std::unique_ptr<TNewsGroups> groups;
    std::unique_ptr<THeaderQueue> queue;
    std::unique_ptr<THeaderQueue> history;
  };
  // Groups are loaded before either list, because Load resolves each entry's group id against this
  // list. A Q line naming an id it does not hold is dropped, as the "unknown group" case shows.
  // The bool passed to each list is false for the queue and true for the history.
  TReloaded Reload() {
    TReloaded r;
    r.groups = MakeGroups();
    r.groups->Load();
    TQueueEnv env{strings, flagLock, r.groups.get(), nullptr, &ui};
    r.queue = std::make_unique<THeaderQueue>(env, false, QueuePath());
    r.history = std::make_unique<THeaderQueue>(env, true, HistoryPath());
    r.queue->Load();
    r.history->Load();
    return r;
  }

  // A header-file line of a one-part post in a group's store.
  std::string HeaderLine(THeaderRec* rec) {
    std::string line;
    // Goes through group one's store, so it only suits records of that group; a failed write fails
    // the calling test rather than yielding a bad line.
    EXPECT_TRUE(one->Headers().WriteHeaderLine(line, *rec));
    return line;
  }
};

// The two entries live in different stores, so headers are compared by content. Subject and author
// texts go through the shared string table, and the last check makes sure the reloaded entry
// points at a record of the fresh store, not the old one.
void ExpectSameEntry(TPSTable& strings, const TQueueEntry& a, const TQueueEntry& b) {
  EXPECT_EQ(a.group->Id(), b.group->Id());
  EXPECT_EQ(a.group->Name(), b.group->Name());
  EXPECT_EQ(a.bytesDown, b.bytesDown);
  EXPECT_EQ(a.fileName, b.fileName);  // same string table: same ids
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.errorMessage, b.errorMessage);
  EXPECT_EQ(strings.GetText(a.header->subject), strings.GetText(b.header->subject));
  EXPECT_EQ(strings.GetText(a.header->author), strings.GetText(b.header->author));
  EXPECT_EQ(a.header->size, b.header->size);
  EXPECT_EQ(a.header->date, b.header->date);
  EXPECT_EQ(a.header->partTotal, b.header->partTotal);
  EXPECT_EQ(a.header->partCount, b.header->partCount);
  EXPECT_EQ(a.header->FirstArticle(), b.header->FirstArticle());
  EXPECT_NE(a.header, b.header);  // a record of the fresh store
}

TEST_F(HeaderQueueFileTest, QueueAndHistorySurviveASaveAndReloadFieldByField) {
  auto recs = Records(one, 4);
  THeaderRec* multi = nullptr;
  // Each part adds an overview line, and all three land on one record, so multi ends with
  // partCount 3 (checked on after[2]).
  for (int part = 1; part <= 3; ++part) {
    multi = one->Headers().AddOverviewLine(
        OverviewLine(200 + part, "multi.rar (" + std::to_string(part) + "/3)", 250000));
  }
  THeaderRec* other = Record(two, 77, "other group.bin", 5000);
  queue->AddHeaders(recs, {}, one, 0);
  queue->AddHeaders(std::span(&multi, 1), {}, one, 0);
  queue->AddHeaders(std::span(&other, 1), {}, two, 0);

  // Two finished: one failed and deleted, one decoded; both reach the history.
  TQueueEntry* e = queue->TakeNext();
  // This entry carries a file name, a path and 1010 bytes (ResetBytes first, so the total is
  // exactly 1010). These values must come back from the history file.
  e->status = 2;
  e->fileName = strings.Intern("file100.bin");
  e->path = strings.Intern("/home/u/Downloads/g.one");
  flagLock.SetFlags(*e->header, hf::Success);
  queue->ResetBytes(e);
  queue->AddBytes(e, 1010);
  queue->Finish(e);
  // The second entry takes the error path: it gets a message but no file name, which reloads as id
  // 0.
  e = queue->TakeNext();
  e->status = -9;
  e->errorMessage = strings.Intern("aborted by user");
  flagLock.SetFlags(*e->header, hf::Error | hf::Deleted);
  queue->Finish(e);
  // One downloading and marked as re-download: neither survives a restart.
  e = queue->TakeNext();
  queue->AddBytes(e, 321);
  flagLock.SetFlags(*e->header, hf::ReDownload);

  ASSERT_TRUE(queue->Save(false));
  ASSERT_TRUE(history->Save(false));
  EXPECT_FALSE(queue->Modified());
  const std::string file = ReadFile(QueuePath());
  EXPECT_EQ(file.substr(0, 3), "1\r\n");
  // The version line "1" comes first and is the file's only content before the first CR LF.
  EXPECT_EQ(file.find("\n", 0), 2u);
  // Every line ends in CR LF.
  size_t lines = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') {
      ++lines;
      // i is at least 2 here, because the first '\n' sits at index 2, so file[i - 1] is always in
      // range.
      EXPECT_EQ(file[i - 1], '\r');
    }
  }
  // The queue held six entries, two of them finished. That leaves four, each written as a Q line
  // and an H line, plus the version line: 1 + 8 = 9.
  EXPECT_EQ(lines, 1u + 2u * 4u);  // finished entries are left out of the queue
  // A waiting entry with no bytes and no texts: its file name, path and error are each written as
  // (NULL), and the H line follows directly.
  EXPECT_NE(file.find("Q\t" + std::to_string(one->Id()) + "\t0\t(NULL)\t(NULL)\t(NULL)\r\nH\t"),
            std::string::npos);

  TReloaded r = Reload();
  auto before = queue->Snapshot();
  auto after = r.queue->Snapshot();
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // Finish leaves finished entries standing in the queue, so the old snapshot still starts with
    // the two finished ones. before[i + 2] therefore lines up with after[i].
    ExpectSameEntry(strings, *before[i + 2], *after[i]);
    const uint32_t flags = after[i]->header->Flags();
    EXPECT_TRUE(flags & hf::InQueue);
    EXPECT_TRUE(flags & hf::FromQueue);
    EXPECT_FALSE(flags & (hf::Downloading | hf::ReDownload | hf::Done));
    EXPECT_EQ(after[i]->status, kQueueStatusNone);
  }
  // after[0] is the entry that was downloading; only its byte count survives.
  EXPECT_EQ(after[0]->bytesDown, 321);
  EXPECT_EQ(after[2]->header->partCount, 3);
  EXPECT_EQ(after[3]->group->Name(), "g.two");

  auto hBefore = history->Snapshot();
  auto hAfter = r.history->Snapshot();
  ASSERT_EQ(hAfter.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectSameEntry(strings, *hBefore[i], *hAfter[i]);
    EXPECT_TRUE(hAfter[i]->header->Flags() & hf::FromHistory);
    EXPECT_FALSE(hAfter[i]->header->Flags() & hf::InQueue);
  }
  EXPECT_EQ(strings.GetText(hAfter[0]->fileName), "file100.bin");
  EXPECT_EQ(hAfter[0]->bytesDown, 1010);
  EXPECT_TRUE(hAfter[0]->header->Flags() & hf::Success);
  EXPECT_EQ(StatusText(*hAfter[0]->header), "Success");
  EXPECT_EQ(strings.GetText(hAfter[1]->errorMessage), "aborted by user");
  EXPECT_EQ(hAfter[1]->fileName, 0u);
  EXPECT_TRUE(hAfter[1]->header->Flags() & hf::Error);
  EXPECT_TRUE(hAfter[1]->header->Flags() & hf::Deleted);
}

// Status lines go through the history: three entries are finished, and two of them get the same
// post-processing text.
TEST_F(HeaderQueueFileTest, PostProcessingStatusRidesOnItsOwnLineAfterTheEntry) {
  auto recs = Records(one, 3);
  queue->AddHeaders(recs, {}, one, 0);
  for (int i = 0; i < 3; ++i) queue->Finish(queue->TakeNext());
  auto done = history->Snapshot();
  ASSERT_EQ(done.size(), 3u);
  std::vector<TQueueEntry*> set{done[0], done[2]};
  history->SetPostStatus(set, strings.Intern("repair failed: 3 blocks missing"));
  EXPECT_TRUE(history->Modified());
  ASSERT_TRUE(history->Save(false));
  const std::string file = ReadFile(HistoryPath());
  // After the entry's H line; the entry without a status has none.
  size_t count = 0;
  // Counts occurrences of "\r\nP\t". Only two appear, since the middle entry has no status and so
  // gets no P line.
  for (size_t at = file.find("\r\nP\t"); at != std::string::npos; at = file.find("\r\nP\t", at + 1)) ++count;
  EXPECT_EQ(count, 2u) << file;
  // The status of done[0] is followed directly by the next entry's Q line, so the P line closes
  // its own entry.
  EXPECT_NE(file.find("\r\nP\trepair failed: 3 blocks missing\r\nQ\t"), std::string::npos) << file;

  TReloaded r = Reload();
  auto after = r.history->Snapshot();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(strings.GetText(after[0]->postStatus), "repair failed: 3 blocks missing");
  EXPECT_EQ(after[1]->postStatus, 0u);
  EXPECT_EQ(strings.GetText(after[2]->postStatus), "repair failed: 3 blocks missing");
  EXPECT_EQ(QueueColumnText(*r.history, *after[0], kColPostStatus), "repair failed: 3 blocks missing");
  EXPECT_EQ(QueueColumnText(*r.history, *after[1], kColPostStatus), "");

  // A history written before statuses existed reads the same entries; a
  // status line without an entry just before it belongs to none.
  std::string old;
  // Rebuilds the file without any P lines, as a file from before statuses would look.
  ForEachLine(file, [&](std::string_view line) {
    if (line.substr(0, 2) != "P\t") old += std::string(line) + "\r\n";
  });
  const size_t firstEntry = old.find("\r\nQ\t");
  ASSERT_NE(firstEntry, std::string::npos);
  // firstEntry + 2 skips the CR LF after the version line, so the P line lands before any Q line
  // and has no entry to attach to.
  old.insert(firstEntry + 2, "P\tunpacked\r\n");
  WriteFile(HistoryPath(), old);
  TReloaded o = Reload();
  auto oldEntries = o.history->Snapshot();
  ASSERT_EQ(oldEntries.size(), 3u);
  for (const TQueueEntry* e : oldEntries) EXPECT_EQ(e->postStatus, 0u);
}

TEST_F(HeaderQueueFileTest, NzbEntriesAreNeverSaved) {
  auto recs = Records(one, 1);
  queue->AddHeaders(recs, {}, one, 0);
  TNzbHeaderInfo info;
  info.subject = strings.Intern("nzb file.rar");
  info.poster = strings.Intern("someone");
  info.segments = 7;
  // 3'000'000'000 is above the 32-bit signed range, so the size and byte fields must hold 64 bits.
  info.bytes = 3'000'000'000LL;
  info.date = 1355270412;
  TQueueEntry* nzb = queue->AddNzbFile(nullptr, info, two);
  ASSERT_NE(nzb, nullptr);
  EXPECT_TRUE(nzb->header->IsNzb());
  EXPECT_EQ(nzb->header->size, 3'000'000'000LL);
  EXPECT_EQ(nzb->header->partTotal, 7);
  EXPECT_EQ(nzb->group, two);
  EXPECT_EQ(queue->Count(), 2);
  // Finished: the history's copy shares the header and keeps it alive after
  // the queue's entry is gone.
  TQueueEntry* first = queue->TakeNext();
  queue->Finish(first);
  TQueueEntry* taken = queue->TakeNext();
  ASSERT_EQ(taken, nzb);
  queue->Finish(taken);
  // ClearAll on the queue leaves both history copies, including the NZB one, whose header is
  // shared.
  queue->ClearAll();
  ASSERT_EQ(history->Count(), 2);
  EXPECT_EQ(history->Snapshot()[1]->Subject(), "nzb file.rar");

  ASSERT_TRUE(queue->Save(false));
  ASSERT_TRUE(history->Save(false));
  // An empty queue saves as just the version line.
  EXPECT_EQ(ReadFile(QueuePath()), "1\r\n");
  TReloaded r = Reload();
  // Of the two history entries only the picked one is written; the NZB copy is gone after reload.
  EXPECT_EQ(r.history->Count(), 1);
}

TEST_F(HeaderQueueFileTest, TheCategoryColumnNamesTheJobOfAnNzbEntry) {
  auto recs = Records(one, 1);
  queue->AddHeaders(recs, {}, one, 0);
  TNzbFile ofJob, other;
  TNzbHeaderInfo info;
  info.subject = strings.Intern("job file.rar");
  queue->AddNzbFile(&ofJob, info, two);
  queue->AddNzbFile(&other, info, two);
  // The hook receives each entry's NZB file pointer. Only ofJob maps to a category, so the import
  // from `other` gets an empty string, just like the picked entry, which has no file.
  auto hook = [&](const TNzbFile* f) { return f == &ofJob ? std::string("tv") : std::string(); };
  queue->SetCategoryHook(hook);
  history->SetCategoryHook(hook);
  auto rows = queue->Snapshot();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(QueueColumnText(*queue, *rows[0], kColCategory), "");  // picked, no job
  EXPECT_EQ(QueueColumnText(*queue, *rows[1], kColCategory), "tv");
  EXPECT_EQ(QueueColumnText(*queue, *rows[2], kColCategory), "");  // an NZB import of no job
  // The history's copy keeps it.
  for (int i = 0; i < 3; ++i) queue->Finish(queue->TakeNext());
  auto done = history->Snapshot();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(QueueColumnText(*history, *done[1], kColCategory), "tv");
  // Without the service nothing is shown.
  history->SetCategoryHook(nullptr);
  EXPECT_EQ(QueueColumnText(*history, *done[1], kColCategory), "");
}

TEST_F(HeaderQueueFileTest, OddFilesLoadWhatTheyCan) {
  THeaderRec* rec = Record(one, 4711, "kept.bin");
  THeaderRec* rec2 = Record(one, 4712, "second.bin");
  const std::string h = "H\t" + HeaderLine(rec);
  const std::string h2 = "H\t" + HeaderLine(rec2);
  // An entry line with group one, 12 bytes, a file name and a path. It ends in a bare LF to show
  // that both line ends are read.
  const std::string q = "Q\t" + std::to_string(one->Id()) + "\t12\tname.bin\t/dir\t(NULL)\n";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> subjects;
  };
  // Longer than 65534 characters, the length noted in the many-parts test below.
  const std::string longJunk(70000, 'x');
  // Expected outcomes: a version line of 0 or no version loads nothing. Blank, unknown and comment
  // lines are skipped. A Q line is replaced by the next Q line, and an H line with no pending Q is
  // ignored. A Q line with an unknown group or too few fields is dropped together with its H line,
  // and loading goes on with the next pair.
  const Case cases[] = {
      {"version 0", "0\n" + q + h, {}},
      {"no version", q + h, {}},
      {"empty", "", {}},
      {"LF only", "1\n" + q + h, {"kept.bin"}},
      {"CR LF", "1\r\n" + q + h, {"kept.bin"}},
      {"unknown lines", "1\nX\tjunk\n\n" + q + "Z\n" + h + "# comment\n", {"kept.bin"}},
      {"Q without H", "1\n" + q + q + h, {"kept.bin"}},
      {"second H ignored", "1\n" + q + h + h2, {"kept.bin"}},
      {"unknown group", "1\nQ\t999\t0\ta\tb\tc\n" + h + q + h2, {"second.bin"}},
      {"too few fields", "1\nQ\t" + std::to_string(one->Id()) + "\t0\ta\tb\n" + h + q + h2, {"second.bin"}},
      {"tab runs", "1\n\tQ\t\t" + std::to_string(one->Id()) + "\t\t12\tname.bin\t/dir\t(NULL)\n" + h, {"kept.bin"}},
      {"70000-character line", "1\n" + longJunk + "\n" + q + h + "Q" + longJunk + "\n" + h2, {"kept.bin"}},
      {"no line end at the end", "1\n" + q + h.substr(0, h.size() - 2), {"kept.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(QueuePath(), c.file);
    // The previous round's load marked both records InQueue; clearing them lets each case start
    // from unqueued records.
    for (THeaderRec* r : {rec, rec2}) flagLock.ClearFlags(*r, hf::InQueue);
    MakeQueues();
    EXPECT_EQ(queue->Load(), static_cast<int>(c.subjects.size()));
    EXPECT_EQ(Subjects(*queue), c.subjects);
    // Every Load posts exactly one list-changed message, even when it loads nothing.
    EXPECT_EQ(CountPosted(UM_QUEUE_LIST_CHANGED), 1);
    posted.clear();
  }
  // The loaded entry shares the store's record and its texts.
  WriteFile(QueuePath(), "1\n" + q + h);
  flagLock.ClearFlags(*rec, hf::InQueue);
  MakeQueues();
  queue->Load();
  TQueueEntryRef e = queue->GetRefAt(0);
  EXPECT_EQ(e->header, rec);
  EXPECT_EQ(e->bytesDown, 12);
  EXPECT_EQ(strings.GetText(e->fileName), "name.bin");
  EXPECT_EQ(strings.GetText(e->path), "/dir");
  EXPECT_EQ(e->errorMessage, 0u);
  // The reference is given up before the queues are made anew below.
  e.reset();
  // A missing file: empty, and still the list-changed message.
  std::filesystem::remove(QueuePath());
  // Empties the message log, so the count below sees only this Load.
  CountPosted(UM_QUEUE_LIST_CHANGED);
  posted.clear();
  MakeQueues();
  EXPECT_EQ(queue->Load(), 0);
  EXPECT_EQ(CountPosted(UM_QUEUE_LIST_CHANGED), 1);
}

TEST_F(HeaderQueueFileTest, ARecordWithManyPartsOnOneLongLineKeepsEveryPart) {
  // 6000 parts make an 'H' line of well over 65534 characters.
  THeaderRec* rec = nullptr;
  // The article numbers start above 2^32 and the total size is 6000 × 400000 = 2.4e9, above 2^31.
  // Both must survive the round trip in 64 bits.
  for (int part = 1; part <= 6000; ++part) {
    rec = one->Headers().AddOverviewLine(
        OverviewLine(10'000'000'000LL + part, "huge.iso (" + std::to_string(part) + "/6000)", 400000));
  }
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->partCount, 6000);
  queue->AddHeaders(std::span(&rec, 1), {}, one, 0);
  ASSERT_TRUE(queue->Save(false));
  EXPECT_GT(ReadFile(QueuePath()).size(), 70000u);
  TReloaded r = Reload();
  ASSERT_EQ(r.queue->Count(), 1);
  THeaderRec* back = r.queue->Snapshot()[0]->header;
  EXPECT_EQ(back->partCount, 6000);
  EXPECT_EQ(back->size, 6000LL * 400000);
  EXPECT_EQ(back->FirstArticle(), 10'000'000'001LL);
}

TEST_F(HeaderQueueFileTest, TextsThatWouldBreakTheLineAreWrittenAsSpaces) {
  auto recs = Records(one, 1);
  queue->AddHeaders(recs, {}, one, 0);
  TQueueEntryRef e = queue->GetRefAt(0);
  // The tab, the CR and the LF each come back as a space: "a\tb\r\nc.bin" reloads as "a b  c.bin",
  // with two spaces for CR LF. An empty path reloads as id 0.
  e->fileName = strings.Intern("a\tb\r\nc.bin");
  e->path = strings.Intern("");
  ASSERT_TRUE(queue->Save(false));
  TReloaded r = Reload();
  ASSERT_EQ(r.queue->Count(), 1);
  EXPECT_EQ(strings.GetText(r.queue->Snapshot()[0]->fileName), "a b  c.bin");
  EXPECT_EQ(r.queue->Snapshot()[0]->path, 0u);
}

TEST_F(HeaderQueueFileTest, AFailedSaveLeavesTheOldFileAndStaysModified) {
  auto recs = Records(one, 2);
  queue->AddHeaders(std::span(recs).first(1), {}, one, 0);
  ASSERT_TRUE(queue->Save(true));
  const std::string saved = ReadFile(QueuePath());
  EXPECT_TRUE(queue->Save(true));  // nothing changed: nothing written
  queue->AddHeaders(std::span(recs).subspan(1), {}, one, 0);
  // The temporary file cannot be created: a folder stands in its place.
  std::filesystem::create_directory(QueuePath() + ".tmp");
  EXPECT_FALSE(queue->Save(true));
  EXPECT_TRUE(queue->Modified());
  EXPECT_EQ(ReadFile(QueuePath()), saved);
  std::filesystem::remove(QueuePath() + ".tmp");
  EXPECT_TRUE(queue->Save(true));
  EXPECT_FALSE(queue->Modified());
  EXPECT_NE(ReadFile(QueuePath()), saved);
}

TEST(ListFileTest, FieldsSplitAtRunsOfTabs) {
  using V = std::vector<std::string_view>;
  // A run of tabs counts as one separator, and leading or trailing tabs give no empty fields. The
  // optional second argument caps the number of fields returned.
  EXPECT_EQ(SplitListFields("a\tb\t\tc"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitListFields("\t\ta\t"), (V{"a"}));
  EXPECT_EQ(SplitListFields(""), V{});
  EXPECT_EQ(SplitListFields("a\tb\tc\td", 2), (V{"a", "b"}));
  // A version line is accepted when it starts with a number of at least 1; a leading space or plus
  // sign and trailing text are allowed. Zero, negatives, empty lines and text are rejected.
  for (const char* good : {"1", "7 junk", " 2", "+3"}) EXPECT_TRUE(IsListVersionLine(good)) << good;
  for (const char* bad : {"0", "-1", "", "x1", "(NULL)"}) EXPECT_FALSE(IsListVersionLine(bad)) << bad;
}

}  // namespace
}  // namespace quillet::test
