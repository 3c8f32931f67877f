// The NZB store: copies and state files written as the queue changes, the
// entries put back in their order by a fresh store, and damaged or missing
// files that leave the sound ones working.
#include "queue/nzb_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "queue/nzb.h"
#include "queue_fixture.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A document of `files` one-segment files "<tag><i>.bin" in g.one.
std::string Document(const std::string& tag, int files) {
  std::string text = "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  for (int i = 0; i < files; ++i) {
    const std::string name = tag + std::to_string(i) + ".bin";
    text += "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + name +
            "\"><groups><group>g.one</group></groups><segments><segment bytes=\"100\" number=\"1\">" + name +
            "@x</segment></segments></file>\n";
  }
  return text + "</nzb>\n";
}

// A document of one-segment files with the given names in g.one.
std::string NamedDocument(const std::vector<std::string>& names) {
  std::string text = "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  for (const auto& name : names) {
    text += "<file poster=\"p@x\" date=\"1700000000\" subject=\"&quot;" + name +
            "&quot; yEnc (1/1)\"><groups><group>g.one</group></groups><segments><segment bytes=\"100\" "
            "number=\"1\">" +
            name + "@x</segment></segments></file>\n";
  }
  return text + "</nzb>\n";
}

class NzbStoreTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    store = MakeStore(true);
    history->SetNzbLinks(store.get());
  }
  void TearDown() override {
    // Entries point into the stores' documents.
    queue.reset();
    history.reset();
    old_.clear();
    store.reset();
    QueueFixture::TearDown();
  }

  fs::path StoreDir() const { return dir_ / "nzb"; }

  std::unique_ptr<TNzbStore> MakeStore(bool writable) {
    return std::make_unique<TNzbStore>(StoreDir().string(), writable, *groups, temp_, strings,
                                       [this](const std::string& line) { notices.push_back(line); });
  }
  void Hook() {
    queue->SetSaveHook([this] { return store->Save(*queue, history.get()); });
    queue->SetFinishHook([this](const THeaderRec& h) { store->Finished(h); });
  }

  // Reads and queues a document written to the folder under `name`.
  const TNzb& Import(const std::string& name, const std::string& text, std::vector<int32_t> only = {}) {
    WriteText(dir_ / name, text);
    std::string why;
    TNzb* nzb = store->Read((dir_ / name).string(), &why);
    EXPECT_NE(nzb, nullptr) << why;
    std::vector<const TNzbFile*> files;
    for (const auto& f : nzb->Files())
      if (only.empty() || std::find(only.begin(), only.end(), f->id) != only.end()) files.push_back(f.get());
    EXPECT_TRUE(store->Queue(*queue, *nzb, files, &why)) << why;
    return *nzb;
  }

  // A new process: fresh lists loaded from their files and a fresh store
  // restoring into the queue (the old objects stay alive for the entries
  // the test still holds).
  int Restart(bool writable = true) {
    old_.push_back(std::move(queue));
    old_.push_back(std::move(history));
    olds_.push_back(std::move(store));
    MakeQueues();
    // As the program starts: the history reads its NZB entries through the
    // store, then the store puts the queued ones back.
    store = MakeStore(writable);
    history->SetNzbLinks(store.get());
    queue->Load();
    history->Load();
    Hook();
    return store->Restore(*queue);
  }

  void FinishNext(int32_t status = 2) {
    TQueueEntry* e = queue->TakeNext();
    ASSERT_NE(e, nullptr);
    e->status = status;
    queue->Finish(e);
  }

  std::vector<std::string> Unfinished() {
    std::vector<std::string> out;
    for (TQueueEntry* e : queue->Snapshot())
      if (!TestFlags(*e->header, header_flag::Finished)) out.push_back(strings.GetText(e->header->subject));
    return out;
  }

  std::vector<std::string> StoreFiles() {
    std::vector<std::string> out;
    if (!fs::exists(StoreDir())) return out;
    for (const auto& e : fs::directory_iterator(StoreDir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TTempGroups temp_{strings, flagLock};
  std::unique_ptr<TNzbStore> store;
  std::vector<std::string> notices;
  std::vector<std::unique_ptr<THeaderQueue>> old_;
  std::vector<std::unique_ptr<TNzbStore>> olds_;
};

TEST(NzbStateText, RoundTripAndDamagedLines) {
  const std::vector<TNzbStateLine> lines = {
      {0, TNzbEntryState::kQueued, 4}, {2, TNzbEntryState::kDone, 0}, {7, TNzbEntryState::kRemoved, 0}};
  const std::string text = FormatNzbState(lines);
  EXPECT_EQ(text, "1\r\n0\tqueued\t4\r\n2\tdone\t0\r\n7\tremoved\t0\r\n");
  std::vector<TNzbStateLine> back;
  int bad = -1;
  ASSERT_TRUE(ParseNzbState(text, back, &bad));
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(back.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(back[i].fileId, lines[i].fileId);
    EXPECT_EQ(back[i].state, lines[i].state);
    EXPECT_EQ(back[i].position, lines[i].position);
  }

  struct TCase {
    const char* text;
    bool versioned;
    size_t kept;
    int badLine;
  } cases[] = {
      {"1\n0\tqueued\t0\n1\tdone\t0\n", true, 2, 0},           // LF ends
      {"1\r\n0\tqueued\t0\r\n1\tqueud\t1\r\n", true, 1, 3},    // unknown state
      {"1\r\n0\tqueued\r\n1\tqueued\t1\r\n", true, 1, 2},      // field missing
      {"1\r\n-1\tqueued\t0\r\n1\tqueued\t1\r\n", true, 1, 2},  // negative File #
      {"1\r\n0\tqueued\t99999999999\r\n", true, 0, 2},         // position past 32 bits
      {"1\r\n3\tqueued\t0\r\n3\tqueued\t1\r\n", true, 1, 3},   // File # twice: the first kept
      {"1\r\n0\tqueued\t0\r\n\x01\xff garbage", true, 1, 3},   // cut short by junk
      {"0\tqueued\t0\r\n", false, 0, 0},                       // no format number
      {"", false, 0, 0},
  };
  for (const TCase& c : cases) {
    std::vector<TNzbStateLine> got;
    int badLine = -1;
    EXPECT_EQ(ParseNzbState(c.text, got, &badLine), c.versioned) << c.text;
    EXPECT_EQ(got.size(), c.kept) << c.text;
    EXPECT_EQ(badLine, c.badLine) << c.text;
  }
}

TEST_F(NzbStoreTest, EntriesComeBackInTheirPlacesAndStatesAfterARestart) {
  Hook();
  auto recs = Records(one, 2);
  queue->AddHeaders(std::span(recs.data(), 1), {}, one, 0);
  Import("a.nzb", Document("a", 3));
  queue->AddHeaders(std::span(recs.data() + 1, 1), {}, one, 0);
  Import("b.nzb", Document("b", 2), {1});
  // a2 to the top, so the order differs from the import order.
  queue->MoveToTop(Select(*queue, {3}));
  ASSERT_TRUE(queue->Save(false));
  const std::vector<std::string> order = {"a2.bin", "file100.bin", "a0.bin",
                                          "a1.bin", "file101.bin", "b1.bin"};
  EXPECT_EQ(Unfinished(), order);
  EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.nzb", "1.state", "2.nzb", "2.state"}));
  EXPECT_EQ(ReadText(StoreDir() / "1.nzb"), Document("a", 3));  // the bytes as read
  EXPECT_EQ(ReadText(StoreDir() / "2.state"), "1\r\n1\tqueued\t5\r\n");

  EXPECT_EQ(Restart(), 4);
  EXPECT_EQ(Unfinished(), order);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_TRUE(queue->Snapshot()[0]->header->IsNzb());
  EXPECT_EQ(queue->Snapshot()[0]->header->ext.nzb->segments.at(0).messageId, "a2.bin@x");

  // The first finishes (written at once, no save of the queue), b1 is
  // removed and saved: neither comes back.
  FinishNext();
  EXPECT_EQ(ReadText(StoreDir() / "1.state"), "1\r\n0\tqueued\t2\r\n1\tqueued\t3\r\n2\tdone\t0\r\n");
  queue->RemoveEntries(Select(*queue, {5}));
  ASSERT_TRUE(queue->Save(true));
  // b has nothing queued: its copy and state are gone.
  EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.nzb", "1.state"}));
  EXPECT_EQ(Restart(), 2);
  EXPECT_EQ(Unfinished(), (std::vector<std::string>{"file100.bin", "a0.bin", "a1.bin", "file101.bin"}));

  // Whatever the result, a finished entry is done; the copy stays while
  // the history holds files of it and goes with the last of them.
  FinishNext(2);  // file100.bin
  FinishNext(-5);
  FinishNext(2);
  EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.nzb", "1.state"}));
  ASSERT_TRUE(queue->Save(false));
  EXPECT_EQ(Restart(), 0);
  EXPECT_EQ(Unfinished(), (std::vector<std::string>{"file101.bin"}));
  history->ClearAll();
  ASSERT_TRUE(queue->Save(false));
  EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(NzbStoreTest, HistoryEntriesOfAnImportComeBackWithTheirPostProcessingStatus) {
  Hook();
  auto recs = Records(one, 1);
  queue->AddHeaders(std::span(recs.data(), 1), {}, one, 0);
  Import("a.nzb", Document("a", 3));
  // file100.bin, a0 (failed), a1 and a2 finish into the history.
  FinishNext();
  FinishNext(-5);
  flagLock.SetFlags(*queue->Snapshot()[1]->header, header_flag::Error);
  FinishNext();
  FinishNext();
  std::vector<TQueueEntry*> entries = history->Snapshot();
  ASSERT_EQ(entries.size(), 4u);
  for (TQueueEntry* e : entries) {
    e->fileName = strings.Intern(strings.GetText(e->header->subject));
    e->path = strings.Intern("/downloads/a");
  }
  history->SetPostStatus(std::span(entries.data() + 1, 3), strings.Intern("repair failed: 3 blocks missing"));
  ASSERT_TRUE(queue->Save(false));
  ASSERT_TRUE(history->Save(false));

  auto seen = [&] {
    std::vector<std::string> rows;
    for (TQueueEntry* e : history->Snapshot()) {
      rows.push_back(strings.GetText(e->header->subject) + " | " + strings.GetText(e->fileName) + " | " +
                     strings.GetText(e->path) + " | " + (e->header->IsNzb() ? "nzb" : "picked") + " | " +
                     (TestFlags(*e->header, header_flag::Error) ? "error" : "ok") + " | " +
                     (e->postStatus ? strings.GetText(e->postStatus) : std::string()));
    }
    return rows;
  };
  const std::vector<std::string> before = seen();
  EXPECT_EQ(before[1], "a0.bin | a0.bin | /downloads/a | nzb | error | repair failed: 3 blocks missing");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Restart(), 0);
    EXPECT_EQ(seen(), before) << "after restart " << round + 1;
    EXPECT_TRUE(notices.empty()) << notices.front();
    ASSERT_TRUE(queue->Save(false));
    ASSERT_TRUE(history->Save(false));
  }
  // A history entry of the document knows its File # and document again.
  EXPECT_EQ(history->Snapshot()[2]->header->ext.nzb->segments.at(0).messageId, "a1.bin@x");

  // Without links, as in a build that knows no 'N' lines, the NZB entries
  // are left out and the picked one reads as before.
  const std::string text = ReadText(HistoryPath());
  EXPECT_NE(text.find("\r\nN\t1\t0\t"), std::string::npos) << text;
  {
    old_.push_back(std::move(queue));
    old_.push_back(std::move(history));
    MakeQueues();
    EXPECT_EQ(history->Load(), 1);  // no links: the NZB entries are left out
    EXPECT_EQ(strings.GetText(history->Snapshot()[0]->header->subject), "file100.bin");
    EXPECT_EQ(history->Snapshot()[0]->postStatus, 0u);
  }
}

TEST_F(NzbStoreTest, Par2VolumesWaitPausedAndStayPausedAfterARestart) {
  Hook();
  // "set" has its index: every volume waits. "bare" has none: its smallest
  // volume comes for the index it carries.
  const std::vector<std::string> names = {"a.bin",
                                          "set.par2",
                                          "set.vol00+01.par2",
                                          "set.vol01+02.par2",
                                          "bare.vol00+03.par2",
                                          "bare.vol03+01.par2"};
  auto pausedNames = [&] {
    std::vector<std::string> out;
    for (TQueueEntry* e : queue->Snapshot()) {
      if (!e->paused) continue;
      std::string subject = strings.GetText(e->header->subject);
      out.push_back(subject.substr(1, subject.find('"', 1) - 1));
    }
    return out;
  };
  const std::vector<std::string> held = {"set.vol00+01.par2", "set.vol01+02.par2", "bare.vol00+03.par2"};

  // Switched off: nothing waits.
  bool hold = false;
  store->SetHoldPar2Volumes([&] { return hold; });
  Import("off.nzb", NamedDocument(names));
  EXPECT_TRUE(pausedNames().empty());
  queue->ClearAll();
  ASSERT_TRUE(queue->Save(false));
  EXPECT_TRUE(StoreFiles().empty());

  hold = true;
  Import("on.nzb", NamedDocument(names));
  EXPECT_EQ(pausedNames(), held);
  // Passed by: the downloader takes a.bin, set.par2 and the bare volume.
  EXPECT_EQ(queue->GetStats().totalBytes, 3 * 100);
  ASSERT_TRUE(queue->Save(false));
  // The state file stays as older builds read it; the held ones are beside it.
  std::vector<TNzbStateLine> lines;
  int bad = -1;
  EXPECT_TRUE(ParseNzbState(ReadText(StoreDir() / "1.state"), lines, &bad));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(lines.size(), names.size());
  ASSERT_TRUE(fs::exists(StoreDir() / "1.held"));

  EXPECT_EQ(Restart(), 6);
  EXPECT_EQ(pausedNames(), held);
  EXPECT_TRUE(notices.empty());

  // One let go: saved and restored as let go.
  std::vector<TQueueEntry*> first;
  for (TQueueEntry* e : queue->Snapshot())
    if (e->paused) first.push_back(e);
  queue->SetPaused(std::span(first.data(), 1), false);
  ASSERT_TRUE(queue->Save(false));
  EXPECT_EQ(Restart(), 6);
  EXPECT_EQ(pausedNames(), (std::vector<std::string>{"set.vol01+02.par2", "bare.vol00+03.par2"}));

  // Only held volumes left of the document: nothing would let them go, so
  // they come back as any file; the held file goes.
  for (int i = 0; i < 4; ++i) FinishNext();
  ASSERT_TRUE(queue->Save(false));
  EXPECT_EQ(Restart(), 2);
  EXPECT_TRUE(pausedNames().empty());
  ASSERT_TRUE(queue->Save(false));
  EXPECT_FALSE(fs::exists(StoreDir() / "1.held"));
}

TEST_F(NzbStoreTest, AHeldFileOfAnotherCopyIsDropped) {
  Hook();
  store->SetHoldPar2Volumes([] { return true; });
  Import("on.nzb", NamedDocument({"a.bin", "set.par2", "set.vol00+01.par2"}));
  ASSERT_TRUE(queue->Save(false));
  // The number reused by a build that knows nothing of held files: the
  // copy changed, the held file stayed.
  WriteText(StoreDir() / "1.nzb", NamedDocument({"b.bin", "c.bin", "set.vol00+01.par2"}));
  EXPECT_EQ(Restart(), 3);
  for (TQueueEntry* e : queue->Snapshot()) EXPECT_FALSE(e->paused) << strings.GetText(e->header->subject);
  EXPECT_FALSE(fs::exists(StoreDir() / "1.held"));
}

TEST(HeldPar2Volumes, WhichVolumesWait) {
  struct {
    std::vector<std::string> names;
    std::vector<std::string> held;
  } cases[] = {
      {{"x.par2", "x.vol00+01.par2", "x.vol01+02.par2", "x.rar"}, {"x.vol00+01.par2", "x.vol01+02.par2"}},
      {{"x.vol03+04.par2", "x.vol00+01.par2", "x.vol01+02.par2"}, {"x.vol03+04.par2", "x.vol01+02.par2"}},
      {{"X.PAR2", "x.Vol00+01.par2"}, {"x.Vol00+01.par2"}},  // letter case
      {{"x.par2", "y.vol00+01.par2"}, {}},                   // another set without its index
      {{"a.bin", "b.bin"}, {}},
      {{"x.vol0+1.par2.txt", "x.par2"}, {}},  // not a volume
  };
  for (const auto& c : cases) {
    TNzb doc;
    const std::string text = NamedDocument(c.names);
    ASSERT_TRUE(doc.ParseBuffer(text)) << doc.Error();
    std::vector<const TNzbFile*> files;
    for (const auto& f : doc.Files()) files.push_back(f.get());
    std::vector<std::string> got;
    for (const TNzbFile* f : HeldPar2Volumes(files)) {
      const std::string& subject = f->subject;
      got.push_back(subject.substr(1, subject.find('"', 1) - 1));
    }
    EXPECT_EQ(got, c.held) << c.names.front();
  }
}

TEST_F(NzbStoreTest, AFileQueuedAgainAfterItsCopyWentIsWrittenAgain) {
  Hook();
  Import("a.nzb", Document("a", 1));
  FinishNext();
  // Gone once neither the queue nor the history holds anything of it.
  history->ClearAll();
  ASSERT_TRUE(queue->Save(false));
  EXPECT_TRUE(StoreFiles().empty());
  queue->MarkForRedownload(Select(*queue, {0}));
  ASSERT_TRUE(queue->Save(false));
  EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.nzb", "1.state"}));
  EXPECT_EQ(Restart(), 1);
  EXPECT_EQ(Unfinished(), (std::vector<std::string>{"a0.bin"}));
}

TEST_F(NzbStoreTest, ImportingTheSameDocumentAgainQueuesOnlyWhatIsNotWaiting) {
  Hook();
  Import("a.nzb", Document("a", 3));
  FinishNext();  // a0 done
  EXPECT_EQ(Restart(), 2);
  // The same bytes under another name: a1 and a2 wait already, a0 comes again.
  WriteText(dir_ / "again.nzb", Document("a", 3));
  std::string why;
  TNzb* again = store->Read((dir_ / "again.nzb").string(), &why);
  ASSERT_NE(again, nullptr) << why;
  std::vector<const TNzbFile*> all;
  for (const auto& f : again->Files()) all.push_back(f.get());
  int added = -1;
  EXPECT_TRUE(store->Queue(*queue, *again, all, &why, &added)) << why;
  EXPECT_EQ(added, 1);
  EXPECT_EQ(Unfinished(), (std::vector<std::string>{"a1.bin", "a2.bin", "a0.bin"}));
  // Another document is never taken for the same one.
  WriteText(dir_ / "other.nzb", Document("a", 2));
  TNzb* other = store->Read((dir_ / "other.nzb").string(), &why);
  ASSERT_NE(other, nullptr) << why;
  all.clear();
  for (const auto& f : other->Files()) all.push_back(f.get());
  EXPECT_TRUE(store->Queue(*queue, *other, all, &why, &added)) << why;
  EXPECT_EQ(added, 2);
  EXPECT_EQ(Restart(), 5);
}

TEST_F(NzbStoreTest, DamagedOrMissingFilesAreReportedSetAsideAndTheRestRestored) {
  Hook();
  for (int i = 0; i < 5; ++i)
    Import("d" + std::to_string(i) + ".nzb", Document("d" + std::to_string(i) + "_", 2));
  Import("sound.nzb", Document("s", 2));
  ASSERT_TRUE(queue->Save(false));
  // 1: state without its format number; 2: copy gone; 3: copy damaged;
  // 4: state gone; 5: one bad line beside a sound one; 6 untouched.
  WriteText(StoreDir() / "1.state", "0\tqueued\t0\r\n");
  fs::remove(StoreDir() / "2.nzb");
  WriteText(StoreDir() / "3.nzb", "<nzb><file subject=\"x\">");
  fs::remove(StoreDir() / "4.state");
  WriteText(StoreDir() / "5.state", "1\r\n0\tqueued\t8\r\n1\tqueued\tnine\r\n");
  // A write cut short before its rename.
  WriteText(StoreDir() / "6.state.tmp", "1\r\n");

  EXPECT_EQ(Restart(), 3);
  EXPECT_EQ(Unfinished(), (std::vector<std::string>{"d4_0.bin", "s0.bin", "s1.bin"}));
  ASSERT_EQ(notices.size(), 5u);
  const char* expected[] = {"1.state is damaged (no format number)", "2.nzb is missing",
                            "3.nzb cannot be used", "5.state is damaged at line 3",
                            "4.nzb has no state file"};
  for (size_t i = 0; i < notices.size(); ++i)
    EXPECT_NE(notices[i].find(expected[i]), std::string::npos) << notices[i];
  EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.nzb.damaged", "1.state.damaged", "2.state.damaged",
                                                    "3.nzb.damaged", "3.state.damaged", "4.nzb.damaged",
                                                    "5.nzb", "5.state", "6.nzb", "6.state"}));
  // The damaged state was written again clean.
  EXPECT_EQ(ReadText(StoreDir() / "5.state"), "1\r\n0\tqueued\t8\r\n");

  // Nothing to report the second time; a new import takes a number no
  // set-aside file uses.
  notices.clear();
  EXPECT_EQ(Restart(), 3);
  EXPECT_TRUE(notices.empty());
  Import("new.nzb", Document("n", 1));
  EXPECT_TRUE(fs::exists(StoreDir() / "7.nzb"));
}

TEST_F(NzbStoreTest, AReaderRestoresAndWritesNothing) {
  Hook();
  Import("a.nzb", Document("a", 2));
  WriteText(StoreDir() / "9.nzb", Document("orphan", 1));
  const auto before = StoreFiles();
  EXPECT_EQ(Restart(false), 2);
  EXPECT_EQ(notices.size(), 1u);
  FinishNext();
  queue->RemoveEntries(Select(*queue, {1}));
  EXPECT_TRUE(queue->Save(false));  // the queue file is the caller's business
  EXPECT_EQ(StoreFiles(), before);
  EXPECT_EQ(ReadText(StoreDir() / "1.state"), "1\r\n0\tqueued\t0\r\n1\tqueued\t1\r\n");
}

}  // namespace
}  // namespace quillet::test
