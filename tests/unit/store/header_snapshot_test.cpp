/*
 * Tests the binary snapshot that a header store writes beside its text header file (the .hdr path
 * plus ".snap") and reads instead of parsing the text. The fixture builds fresh stores over one
 * sandbox file, all sharing a string table and flag lock. It compares them through Dump, which
 * renders every visible field of each record as text. The tests check four things: snapshot loads
 * equal text loads; a damaged or mismatched snapshot is ignored and replaced by a sound one;
 * snapshots are written only for whole files above a size threshold and are deleted with the
 * group; and the body parser, checksum and bulk interning hold their rules.
 */
#include "store/header_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "store/header_file.h"
#include "store/header_manager.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

using namespace header_flag;

// A header file with the kinds of records a group holds: multi-part posts
// complete and not, a description part 0, two lines of one key, flags that
// survive the file, big article numbers, an empty author, an author equal to
// a subject, a subject longer than the string table keeps, parts out of
// order, and many records sharing few authors.
std::string SampleFile() {
  // The first line comes before the records. Each record line after it is tab-separated, ends in
  // CRLF, and ends with a count followed by that many part:article pairs.
  std::string text = "1\r\n";
  text += "4711\t96\t3\t0\t1355269212\t748512\tholiday.zip\tSome Poster\t2\t1:4711\t2:4712\r\n";
  text += "4800\t0\t2\t0\t1355269300\t1000\tdesc.rar\tSome Poster\t3\t0:4800\t1:4801\t2:4802\r\n";
  text += "4711\t0\t3\t0\t1355269212\t1\tholiday.zip\tSome Poster\t1\t3:4713\r\n";  // repeated key
  text += "8589934592\t256\t1\t0\t-1\t5\tfar.bin\t\t1\t1:8589934592\r\n";
  text += "9000\t1048576\t1\t1\t-1\t7\tSome Poster\tfar.bin\t1\t1:9000\r\n";
  text += "9100\t0\t4\t0\t-1\t9\tunordered\ta\t3\t3:9103\t1:9101\t2:9102\r\n";
  text += "9200\t0\t0\t0\t-1\t9\t" + std::string(1500, 'x') + "\ta\t1\t0:9200\r\n";
  // 3000 records whose authors cycle through seven names, so most author texts repeat across
  // records.
  for (int i = 0; i < 3000; ++i) {
    const int article = 20000 + i;
    text += std::to_string(article) + "\t0\t1\t0\t1355269212\t" + std::to_string(1000 + i) + "\tfile" +
            std::to_string(i) + ".bin\tposter" + std::to_string(i % 7) + "\t1\t1:" + std::to_string(article) +
            "\r\n";
  }
  return text;
}

// Everything of a record a user or a caller can see, as text.
std::string Describe(const THeaderManager& store, const THeaderRec& rec) {
  // Subject and author are turned back into text, so the comparison does not depend on which index
  // a string received.
  std::string out = store.Strings().GetText(rec.subject) + "|" + store.Strings().GetText(rec.author) + "|" +
                    std::to_string(rec.partTotal) + "|" + std::to_string(rec.dupIndex) + "|" +
                    std::to_string(rec.date) + "|" + std::to_string(rec.size) + "|" +
                    std::to_string(rec.Flags()) + "|";
  // Pairs are appended in the order CopyParts returns them, so a difference in part order also
  // shows in the text.
  for (const TPartPair& p : store.CopyParts(rec)) out += std::to_string(p.part) + ":" + std::to_string(p.Article()) + ",";
  return out;
}

class HeaderSnapshot : public ::testing::Test {
 public:
  // Every store in a test uses this one path, so each Load reads what the previous store or the
  // test last wrote.
  std::string Path() const { return sandbox.Dir() + "/17.hdr"; }
  std::string SnapPath() const { return Path() + ".snap"; }

  // A fresh store (as after a restart) reading the file; snapshots for any size.
  std::unique_ptr<THeaderManager> Load(THeaderLoadResult* result = nullptr) {
    // Each call builds a new store, as after a restart. A minimum of 0 bytes lets even a small
    // file get a snapshot.
    auto store = std::make_unique<THeaderManager>(strings, flags);
    store->SetPath(Path());
    store->SetSnapshotMinBytes(0);
    const THeaderLoadResult r = store->Load();
    if (result != nullptr) *result = r;
    return store;
  }
  static std::vector<std::string> Dump(THeaderManager& store) {
    std::vector<const THeaderRec*> records;
    {
      // Record pointers are copied while the lock is held. They are described only after the lock
      // is released.
      auto lock = store.LockRecords();
      const auto flat = store.FlatArray(lock);
      records.assign(flat.begin(), flat.end());
    }
    std::vector<std::string> out;
    for (const THeaderRec* rec : records) out.push_back(Describe(store, *rec));
    return out;
  }
  static void SetMtime(const std::string& path, const struct stat& from) {
    // utimensat takes access time first, then modification time. Copying both from an earlier stat
    // puts the file's times back after a write.
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  test::TSandbox sandbox;
  TPSTable strings;
  THeaderFlagLock flags;
};

TEST_F(HeaderSnapshot, RecordsReadThroughTheSnapshotEqualThoseReadFromTheText) {
  test::WriteFile(Path(), SampleFile());
  THeaderLoadResult fromText, fromSnap;
  // The first load must parse the text and write the snapshot. No ".tmp" may be left behind once
  // the write has finished.
  auto text = Load(&fromText);
  ASSERT_EQ(fromText.status, THeaderLoadStatus::Loaded);
  EXPECT_FALSE(fromText.fromSnapshot);
  ASSERT_TRUE(test::Exists(SnapPath()));
  EXPECT_FALSE(test::Exists(SnapPath() + ".tmp"));

  // A second fresh store finds a matching snapshot and reads it instead of the text.
  auto snap = Load(&fromSnap);
  ASSERT_EQ(fromSnap.status, THeaderLoadStatus::Loaded);
  EXPECT_TRUE(fromSnap.fromSnapshot);
  EXPECT_EQ(fromSnap.records, fromText.records);
  EXPECT_EQ(Dump(*snap), Dump(*text));
  EXPECT_EQ(snap->RecordCount(), text->RecordCount());
  EXPECT_EQ(snap->PartsHeld(), text->PartsHeld());
  EXPECT_EQ(snap->LoadedLow(), text->LoadedLow());
  EXPECT_EQ(snap->LoadedHigh(), text->LoadedHigh());
  EXPECT_TRUE(snap->Loaded());
  EXPECT_FALSE(snap->SaveHeld());

  // Both stores find their records by key alike: new parts join the same
  // records, a new post makes a new one.
  for (THeaderManager* s : {text.get(), snap.get()}) {
    s->AddOverviewLine("4714\tholiday.zip (3/3)\tSome Poster\t11 Dec 2012 23:40:12 GMT\t<m>\t\t100");
    s->AddOverviewLine("20005\tfile5.bin (1/1)\tposter5\t11 Dec 2012 23:40:12 GMT\t<m>\t\t100");
    s->AddOverviewLine("30000\tnew.bin (1/1)\tposter1\t11 Dec 2012 23:40:12 GMT\t<m>\t\t100");
  }
  EXPECT_EQ(Dump(*snap), Dump(*text));
  EXPECT_EQ(snap->RecordCount(), text->RecordCount());

  // And they write the same header file.
  ASSERT_EQ(text->Save().status, THeaderSaveStatus::Saved);
  const std::string written = test::ReadFile(Path());
  EXPECT_FALSE(test::Exists(SnapPath())) << "a save leaves the snapshot of the old file behind";
  ASSERT_EQ(snap->Save().status, THeaderSaveStatus::Saved);
  // Equal bytes show the snapshot store holds the same records in the same order as the text
  // store.
  EXPECT_EQ(test::ReadFile(Path()), written);
}

TEST_F(HeaderSnapshot, ASnapshotThatDoesNotMatchItsTextFileIsNeverUsed) {
  const std::string original = SampleFile();
  struct Case {
    const char* name;
    // Changes the snapshot or the text file; both exist and match before.
    std::function<void(HeaderSnapshot&)> spoil;
  };
  auto editSnap = [](HeaderSnapshot& t, const std::function<void(std::string&)>& edit) {
    std::string bytes = test::ReadFile(t.SnapPath());
    edit(bytes);
    test::WriteFile(t.SnapPath(), bytes);
  };
  // The text changed in place: same size, and the time put back, so only
  // the checksum can tell.
  auto editTextKeepingTime = [](HeaderSnapshot& t, const std::function<void(std::string&)>& edit) {
    struct stat before {};
    ASSERT_EQ(::stat(t.Path().c_str(), &before), 0);
    std::string bytes = test::ReadFile(t.Path());
    edit(bytes);
    test::WriteFile(t.Path(), bytes);
    SetMtime(t.Path(), before);
  };
  // Each case spoils one thing: the snapshot's length, record bytes, text bytes, trailer version
  // or byte-order mark, or the text file's content or time. Any of these must make the snapshot
  // unusable.
  const std::vector<Case> cases{
      {"cut by one byte", [&](HeaderSnapshot& t) { editSnap(t, [](std::string& b) { b.pop_back(); }); }},
      {"cut in half", [&](HeaderSnapshot& t) { editSnap(t, [](std::string& b) { b.resize(b.size() / 2); }); }},
      {"shorter than its trailer", [&](HeaderSnapshot& t) { editSnap(t, [](std::string& b) { b.resize(10); }); }},
      {"empty", [&](HeaderSnapshot& t) { editSnap(t, [](std::string& b) { b.clear(); }); }},
      {"a bit flipped in a record",
       [&](HeaderSnapshot& t) { editSnap(t, [](std::string& b) { b[b.size() / 3] ^= 0x10; }); }},
      {"a bit flipped in a text",
       [&](HeaderSnapshot& t) {
         editSnap(t, [](std::string& b) { b[b.find("holiday.zip") + 2] ^= 0x01; });
       }},
      {"another version",
       [&](HeaderSnapshot& t) {
         editSnap(t, [](std::string& b) {
           // The trailer sits last in the file, so the field is found by counting back from the
           // end and then forward by its offset.
           b[b.size() - sizeof(THeaderSnapshotTrailer) + offsetof(THeaderSnapshotTrailer, version)] += 1;
         });
       }},
      {"another byte order",
       [&](HeaderSnapshot& t) {
         editSnap(t, [](std::string& b) {
           // Reversing the four byte-order bytes makes the mark read as the other order.
           char* order = &b[b.size() - sizeof(THeaderSnapshotTrailer) + offsetof(THeaderSnapshotTrailer, byteOrder)];
           std::reverse(order, order + 4);
         });
       }},
      {"text changed in place, same size and time",
       [&](HeaderSnapshot& t) {
         editTextKeepingTime(t, [](std::string& b) { b[b.find("poster3")] = 'P'; });
       }},
      {"text grew, time put back",
       [&](HeaderSnapshot& t) {
         editTextKeepingTime(t, [](std::string& b) { b += "99999\t0\t1\t0\t-1\t1\tlate.bin\ta\t1\t1:99999\r\n"; });
       }},
      {"text touched only",
       [&](HeaderSnapshot& t) {
         struct stat st {};
         ASSERT_EQ(::stat(t.Path().c_str(), &st), 0);
         // The bytes are unchanged and only the time moves back 10 seconds, which must still count
         // as a mismatch.
         st.st_mtim.tv_sec -= 10;
         SetMtime(t.Path(), st);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(SnapPath().c_str());
    test::WriteFile(Path(), original);
    auto reference = Load();
    ASSERT_TRUE(test::Exists(SnapPath()));
    c.spoil(*this);
    // What the text file holds now, read without any snapshot.
    const std::string snapBytes = test::ReadFile(SnapPath());
    ::unlink(SnapPath().c_str());
    auto truth = Load();
    test::WriteFile(SnapPath(), snapBytes);
    const std::string truthSnap = snapBytes;

    THeaderLoadResult result;
    // Must reject the spoiled snapshot, parse the text and give the same records as truth.
    auto loaded = Load(&result);
    EXPECT_FALSE(result.fromSnapshot);
    EXPECT_EQ(result.status, THeaderLoadStatus::Loaded);
    EXPECT_EQ(Dump(*loaded), Dump(*truth));
    // The text load put a sound snapshot in its place, used next time.
    THeaderLoadResult again;
    auto next = Load(&again);
    EXPECT_TRUE(again.fromSnapshot);
    EXPECT_EQ(Dump(*next), Dump(*truth));
  }
}

TEST_F(HeaderSnapshot, WrittenOnlyForWholeBigEnoughFilesAndRemovedWithTheGroup) {
  // A damaged file is held, not snapshotted; the default threshold leaves
  // small files alone.
  test::WriteFile(Path(), "1\r\n5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5\r\n\x01garbage\r\n");
  THeaderLoadResult result;
  Load(&result);
  EXPECT_EQ(result.status, THeaderLoadStatus::Damaged);
  EXPECT_FALSE(test::Exists(SnapPath()));

  test::WriteFile(Path(), SampleFile());
  {
    THeaderManager store(strings, flags);
    store.SetPath(Path());
    ASSERT_EQ(store.Load().status, THeaderLoadStatus::Loaded);
    EXPECT_FALSE(test::Exists(SnapPath())) << "below the default threshold";
  }
  // A store that already holds records writes none: the file is not all it holds.
  {
    THeaderManager store(strings, flags);
    store.SetPath(Path());
    store.SetSnapshotMinBytes(0);
    store.AddOverviewLine("1\tother (1/1)\ta\t11 Dec 2012 23:40:12 GMT\t<m>\t\t100");
    ASSERT_EQ(store.Load().status, THeaderLoadStatus::Loaded);
    EXPECT_FALSE(test::Exists(SnapPath()));
  }
  auto store = Load();
  ASSERT_TRUE(test::Exists(SnapPath()));
  // A snapshot is only read into an empty store.
  THeaderLoadResult reload;
  reload = store->Load();
  EXPECT_FALSE(reload.fromSnapshot);
  // Deleting the group's file removes both the .hdr and its snapshot.
  ASSERT_TRUE(store->DeleteFile());
  EXPECT_FALSE(test::Exists(SnapPath()));
  EXPECT_FALSE(test::Exists(Path()));
}

TEST(HeaderSnapshotBody, MalformedBodiesAreRejected) {
  // One record with two new texts and one pair, then variations of it.
  auto body = [](TSnapshotRecord rec, std::string texts, std::vector<TPartPair> pairs) {
    std::string b(reinterpret_cast<const char*>(&rec), sizeof rec);
    b += texts;
    b.append(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(TPartPair));
    return b;
  };
  // Each text is a 2-byte length followed by its bytes, with no terminator.
  auto text = [](std::string_view t) {
    const auto n = static_cast<uint16_t>(t.size());
    return std::string(reinterpret_cast<const char*>(&n), 2) + std::string(t);
  };
  // Subject and author take indexes 0 and 1, the two texts this record brings, so trailer counts
  // of 1 record and 2 texts match.
  TSnapshotRecord good;
  good.partCount = 1;
  good.subject = 0;
  good.author = 1;
  const std::string goodTexts = text("s") + text("a");
  ASSERT_TRUE(ParseHeaderSnapshot(body(good, goodTexts, {{1, 5}}), 1, 2, nullptr));

  TSnapshotRecord unannounced = good;
  unannounced.author = 2;
  TSnapshotRecord nzb = good;
  nzb.flags = FromNzb;
  TSnapshotRecord negative = good;
  negative.partCount = -1;
  // Two parts announced; the cases give either one pair or two pairs in falling order.
  TSnapshotRecord two = good;
  two.partCount = 2;
  const struct {
    const char* name;
    std::string bytes;
    uint64_t records, texts;
  } cases[] = {
      {"text index not yet announced", body(unannounced, goodTexts, {{1, 5}}), 1, 2},
      {"NZB record", body(nzb, goodTexts, {{1, 5}}), 1, 2},
      {"negative part count", body(negative, goodTexts, {}), 1, 2},
      {"text longer than the table keeps", body(good, text(std::string(1024, 'x')) + text("a"), {{1, 5}}), 1, 2},
      {"part below 0", body(good, goodTexts, {{-1, 5}}), 1, 2},
      {"article 0", body(good, goodTexts, {{1, 0}}), 1, 2},
      {"parts out of order", body(two, goodTexts, {{2, 5}, {1, 6}}), 1, 2},
      {"pairs past the end", body(two, goodTexts, {{1, 5}}), 1, 2},
      {"bytes left over", body(good, goodTexts, {{1, 5}}) + "x", 1, 2},
      {"fewer records than the trailer says", body(good, goodTexts, {{1, 5}}), 2, 2},
      {"more texts than the trailer says", body(good, goodTexts, {{1, 5}}), 1, 1},
      {"fewer texts than the trailer says", body(good, goodTexts, {{1, 5}}), 1, 3},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseHeaderSnapshot(c.bytes, c.records, c.texts, nullptr)) << c.name;
}

TEST(HeaderSnapshotChecksum, SameBytesSameValueHoweverSplitAndAnyChangeShows) {
  // A fixed seed keeps the data and the split points the same on every run.
  std::mt19937 rng(7);
  std::string data(10000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  TSnapshotChecksum whole;
  whole.Update(data.data(), data.size());
  for (int round = 0; round < 20; ++round) {
    TSnapshotChecksum split;
    for (std::size_t at = 0; at < data.size();) {
      // Chunks of 0 to 99 bytes, empty ones included, capped at what remains. Update must carry
      // its state across any boundary.
      const std::size_t n = std::min<std::size_t>(rng() % 100, data.size() - at);
      split.Update(data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(split.Value(), whole.Value()) << round;
  }
  // Flips the first byte, an odd offset, the middle and the last byte.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{5000}, data.size() - 1}) {
    std::string changed = data;
    changed[at] ^= 0x01;
    TSnapshotChecksum c;
    c.Update(changed.data(), changed.size());
    EXPECT_NE(c.Value(), whole.Value()) << at;
  }
  // Dropping the final byte must also change the value.
  TSnapshotChecksum shorter;
  shorter.Update(data.data(), data.size() - 1);
  EXPECT_NE(shorter.Value(), whole.Value());
}

TEST(PSTableMany, InternManyGivesTheIdsInternGives) {
  TPSTable table;
  const uint32_t old = table.Intern("existing");
  // An already interned text, a repeat within the batch, an over-long text, an empty text and a
  // case variant, then 10000 new texts.
  std::vector<std::string> owned{"existing", "new", std::string(2000, 'y'), "new", "", "Existing"};
  for (int i = 0; i < 10000; ++i) owned.push_back("text" + std::to_string(i));
  std::vector<std::string_view> texts(owned.begin(), owned.end());
  std::vector<uint32_t> ids(texts.size());
  table.InternMany(texts, ids.data());
  // An existing text keeps its id, repeats in the batch share one id, and texts differing only in
  // case get different ids.
  EXPECT_EQ(ids[0], old);
  EXPECT_EQ(ids[1], ids[3]);
  EXPECT_NE(ids[0], ids[5]);
  // Texts longer than kMaxText are cut to that length, and the cut text is what gets stored.
  EXPECT_EQ(table.TextView(ids[2]), std::string(TPSTable::kMaxText, 'y'));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(table.TextView(ids[i]), texts[i].substr(0, TPSTable::kMaxText)) << i;
    // Interning one text at a time afterwards returns the batch's ids, so both paths agree,
    // including for the cut text.
    EXPECT_EQ(table.Intern(texts[i]), ids[i]) << i;
  }
}

}  // namespace
}  // namespace quillet
