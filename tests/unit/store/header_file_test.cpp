/*
 * Tests the text file behind a header store: strict parsing and byte-exact writing of one line,
 * the `part:article` pair reader, the format line, and whole-file load and save through
 * THeaderManager. A line holds nine tab-separated fields (first article, flags, part total,
 * duplicate index, date, size, subject, author, pair count) and then the pairs. The HeaderFile
 * fixture keeps the file in a sandbox, and Reload builds a fresh manager on the same path, as
 * after a restart. Loading reports a status, a record count and the first damaged line. A damaged
 * or unreadable file holds saving until ReleaseSaveHold, and Save replaces the file through a
 * `.tmp` file.
 */
#include "store/header_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/ps_table.h"
#include "store/header_manager.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

using namespace header_flag;

TEST(HeaderFileLine, ParsesTheNineFieldsStrictly) {
  struct Case {
    std::string_view line;
    THeaderLineResult result;
    std::string_view subject;
    std::string_view author;
    int32_t partCount;
  };
  // The damaged cases are, in order: only eight fields, a non-numeric article, a negative pair
  // count, a fractional size, flags beyond 32 bits and a part total beyond 32 bits. A flag word of
  // -1 and a date of -1 are accepted.
  constexpr std::array cases{
      Case{"4711\t1024\t3\t0\t1355269212\t748512\tholiday.zip\tSome Poster\t2\t1:4711\t2:4712",
           THeaderLineResult::Record, "holiday.zip", "Some Poster", 2},
      Case{"1\t0\t0\t0\t-1\t0\t\tauthor\t1\t0:1", THeaderLineResult::Record, "", "author", 1},
      Case{"1\t0\t0\t0\t-1\t0\tsubject\t\t0", THeaderLineResult::Record, "subject", "", 0},
      Case{"1\t-1\t0\t0\t-1\t0\ts\ta\t0", THeaderLineResult::Record, "s", "a", 0},
      Case{"", THeaderLineResult::Blank, "", "", 0},
      Case{"1\t0\t0\t0\t-1\t0\ts\ta", THeaderLineResult::Damaged, "", "", 0},
      Case{"x\t0\t0\t0\t-1\t0\ts\ta\t0", THeaderLineResult::Damaged, "", "", 0},
      Case{"1\t0\t0\t0\t-1\t0\ts\ta\t-1", THeaderLineResult::Damaged, "", "", 0},
      Case{"1\t0\t0\t0\t-1\t1.5\ts\ta\t0", THeaderLineResult::Damaged, "", "", 0},
      Case{"1\t4294967296\t0\t0\t-1\t0\ts\ta\t0", THeaderLineResult::Damaged, "", "", 0},
      Case{"1\t0\t99999999999\t0\t-1\t0\ts\ta\t0", THeaderLineResult::Damaged, "", "", 0},
  };
  for (const auto& [line, result, subject, author, partCount] : cases) {
    THeaderFileLine f;
    ASSERT_EQ(ParseHeaderFileLine(line, f), result) << line;
    // Damaged and blank lines leave the fields unspecified, so only records are compared.
    if (result != THeaderLineResult::Record) continue;
    EXPECT_EQ(f.subject, subject) << line;
    EXPECT_EQ(f.author, author) << line;
    EXPECT_EQ(f.partCount, partCount) << line;
  }
}

TEST(HeaderFileLine, PartListEndsAtTheCountTheLineOrAFieldWithoutColon) {
  struct Case {
    std::string_view parts;
    int32_t limit;
    std::vector<int32_t> got;
    bool damaged;
  };
  // A field without a colon ends the list quietly, while a bad number beside a colon, article 0 or
  // a negative part marks damage. An article beyond 32 bits, such as 8589934592, is fine.
  const std::array cases{
      Case{"1:11\t2:12", 3, {1, 2}, false},
      Case{"1:11\t2:12\t3:13", 2, {1, 2}, false},
      Case{"1:11\tjunk\t3:13", 3, {1}, false},
      Case{"", 3, {}, false},
      Case{"1:11\tx:12", 3, {1}, true},
      Case{"1:0", 3, {}, true},
      Case{"-1:5", 3, {}, true},
      Case{"0:8589934592", 1, {0}, false},
  };
  for (const auto& [parts, limit, got, damaged] : cases) {
    THeaderPartReader reader(parts, limit);
    std::vector<int32_t> read;
    TPartPair pair;
    while (reader.Next(pair)) read.push_back(pair.part);
    EXPECT_EQ(read, got) << parts;
    EXPECT_EQ(reader.Damaged(), damaged) << parts;
  }
}

TEST(HeaderFileLine, PartNumbersOfEveryLengthReadBack) {
  // Numbers of 1 to 18 digits, with and without leading zeros, in lists of
  // various lengths, so that digit runs cross every 8-byte boundary.
  std::string parts;
  std::vector<std::pair<int32_t, int64_t>> want;
  int64_t article = 1;
  // The increment runs before the assignment, so the articles are 1, 12, 123 and so on, up to 18
  // digits for digits = 18.
  for (int digits = 1; digits <= 18; ++digits, article = article * 10 + digits % 10) {
    for (const int32_t part : {0, 7, 4321, 99999999, 2147483647}) {
      if (!parts.empty()) parts += '\t';
      // Every third length gets two leading zeros on the part number, which must still read back
      // as the same value.
      parts += (digits % 3 == 0 ? "00" : "") + std::to_string(part) + ":" + std::to_string(article);
      want.emplace_back(part, article);
    }
  }
  for (std::size_t cut = 0; cut <= 1; ++cut) {
    const std::string text = cut ? parts + "\t" : parts;  // a TAB after the last pair ends it too
    // The limit of 1000 is above the 90 pairs (18 lengths times 5 parts), so only the text ends
    // the list.
    THeaderPartReader reader(text, 1000);
    std::vector<std::pair<int32_t, int64_t>> read;
    TPartPair pair;
    while (reader.Next(pair)) read.emplace_back(pair.part, pair.Article());
    EXPECT_EQ(read, want);
    EXPECT_FALSE(reader.Damaged());
  }
  // Too many digits for a part or an article: not a pair of the fast kind,
  // decided by the plain number rules.
  for (const std::string_view text : {"21474836470:5", "1:1234567890123456789012"}) {
    THeaderPartReader reader(text, 3);
    TPartPair pair;
    EXPECT_FALSE(reader.Next(pair)) << text;
    EXPECT_TRUE(reader.Damaged()) << text;
  }
}

TEST(HeaderFileLine, WritesTheLineByteForByte) {
  THeaderFileLine f;
  f.firstArticle = 4711;
  f.flags = 1024;
  f.partTotal = 3;
  f.date = 1355269212;
  f.size = 748512;
  f.subject = "holiday.zip";
  f.author = "Some Poster";
  const std::vector<TPartPair> pairs{{1, 4711}, {2, 4712}};
  std::string out;
  AppendHeaderFileLine(out, f, pairs);
  // The pair count (2) comes from `pairs`, the untouched duplicate index writes as 0, and the line
  // ends with CR LF.
  EXPECT_EQ(out, "4711\t1024\t3\t0\t1355269212\t748512\tholiday.zip\tSome Poster\t2\t1:4711\t2:4712\r\n");

  // The flag word is written signed; texts cannot break the line apart.
  f.flags = 0x80000000u;
  f.subject = "tab\there";
  f.author = "cr\rlf\n";
  out.clear();
  AppendHeaderFileLine(out, f, {});
  EXPECT_EQ(out, "4711\t-2147483648\t3\t0\t1355269212\t748512\ttab here\tcr lf \t0\r\n");
}

TEST(HeaderFileLine, WritesNumbersOfEveryLengthInDecimal) {
  // Every digit count and both sides of each power of ten, in every numeric
  // field and in a part list, against std::to_string.
  std::vector<int64_t> values{0, -1, -4711, INT64_MIN, INT64_MAX};
  // The loop stops at p = 10^17, because the bound is checked before p grows, so p never
  // overflows. At that p, 9p + (p - 1) gives the 18-digit all-nines value.
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1, 9 * p + (p - 1), 3 * p + 7});
  }
  for (const int64_t v : values) {
    THeaderFileLine f;
    f.firstArticle = v;
    // Flags keep the low 32 bits of v, and the expected text prints them as a signed 32-bit value.
    f.flags = static_cast<uint32_t>(v);
    f.partTotal = static_cast<int32_t>(v % 100000);
    f.dupIndex = static_cast<int32_t>(v % 1000);
    f.date = v;
    f.size = v;
    f.subject = "s";
    f.author = "a";
    // Articles stay at 1 or more, since a pair with article 0 reads back as damaged.
    const int64_t article = v > 0 ? v : 1;
    // The part is masked to a non-negative 32-bit value.
    const std::vector<TPartPair> pairs{{static_cast<int32_t>(v & 0x7FFFFFFF), article}, {1, article}};
    std::string out;
    AppendHeaderFileLine(out, f, pairs);
    using std::to_string;
    EXPECT_EQ(out, to_string(v) + "\t" + to_string(static_cast<int32_t>(f.flags)) + "\t" +
                       to_string(f.partTotal) + "\t" + to_string(f.dupIndex) + "\t" + to_string(v) + "\t" +
                       to_string(v) + "\ts\ta\t2\t" + to_string(pairs[0].part) + ":" + to_string(article) +
                       "\t1:" + to_string(article) + "\r\n")
        << v;
  }
}

TEST(HeaderFileLine, FormatLine) {
  // A trailing CR is tolerated and any positive number is taken as a format; 0, empty and signed
  // or extra text are not.
  for (std::string_view ok : {"1", "1\r", "2"}) EXPECT_TRUE(IsHeaderFileFormatLine(ok)) << ok;
  for (std::string_view bad : {"0", "", "-1", "x", "1 x"}) EXPECT_FALSE(IsHeaderFileFormatLine(bad)) << bad;
}

// A store with its header file in a sandbox folder.
class HeaderFile : public ::testing::Test {
 protected:
  HeaderFile() { store.SetPath(Path()); }
  std::string Path() const { return sandbox.Dir() + "/17.hdr"; }
  std::string Ov(int64_t article, std::string_view subject, int64_t bytes = 100) {
    return std::to_string(article) + "\t" + std::string(subject) +
           "\tposter\t11 Dec 2012 23:40:12 GMT\t<m>\t\t" + std::to_string(bytes);
  }
  // A fresh store (as after a restart) reading the same file.
  std::unique_ptr<THeaderManager> Reload(THeaderLoadResult* result = nullptr) {
    // The reload shares the string table and the flag lock, so any flag announcements it makes
    // land in `posted`.
    auto fresh = std::make_unique<THeaderManager>(strings, flags);
    fresh->SetPath(Path());
    const THeaderLoadResult r = fresh->Load();
    if (result != nullptr) *result = r;
    return fresh;
  }
  static std::vector<const THeaderRec*> Records(THeaderManager& s) {
    // The record pointers are copied out while the lock is held.
    auto lock = s.LockRecords();
    const auto flat = s.FlatArray(lock);
    return {flat.begin(), flat.end()};
  }

  test::TSandbox sandbox;
  TPSTable strings;
  std::vector<const THeaderRec*> posted;
  // The lock's callback records each record it announces.
  THeaderFlagLock flags{[this](const THeaderRec* r) { posted.push_back(r); }};
  THeaderManager store{strings, flags};
};

TEST_F(HeaderFile, RoundTripKeepsOnlyTheFourSurvivingFlags) {
  THeaderRec* rec = store.AddOverviewLine(Ov(4711, "holiday.zip (1/3)", 400));
  store.AddOverviewLine(Ov(4712, "holiday.zip (2/3)", 348));
  // Of these flags only Error, Success, Deleted and DelIncomplete come back after a reload.
  flags.SetFlags(*rec, Error | Success | Deleted | DelIncomplete | InQueue | Downloading | Done | History |
                           FromQueue | FromHistory | ReDownload | Finished);
  // The article number 8589934592 does not fit in 32 bits.
  THeaderRec* big = store.AddOverviewLine(Ov(8589934592, "far.bin"));
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  EXPECT_FALSE(test::Exists(Path() + ".tmp"));

  THeaderLoadResult result;
  const std::size_t postedBefore = posted.size();
  auto loaded = Reload(&result);
  EXPECT_EQ(result.status, THeaderLoadStatus::Loaded);
  // The two holiday.zip parts form one record, so the three overview lines give two records
  // holding three parts.
  EXPECT_EQ(result.records, 2);
  // Records nobody could see yet are not announced one by one.
  EXPECT_EQ(posted.size(), postedBefore);
  EXPECT_EQ(loaded->RecordCount(), 2);
  EXPECT_EQ(loaded->PartsHeld(), 3);
  EXPECT_EQ(loaded->LoadedLow(), 4711);
  EXPECT_EQ(loaded->LoadedHigh(), 8589934592);
  EXPECT_TRUE(loaded->Loaded());
  EXPECT_FALSE(loaded->Loading());
  for (const THeaderRec* r : Records(*loaded)) {
    if (r->FirstArticle() == 4711) {
      // Incomplete is set because 2 of 3 parts are present, and the size 748 is the two parts'
      // bytes, 400 + 348.
      EXPECT_EQ(r->Flags(), Error | Success | Deleted | DelIncomplete | Incomplete | Countable | FromDisk);
      EXPECT_EQ(r->size, 748);
      EXPECT_EQ(r->date, 1355269212);
      EXPECT_EQ(r->partTotal, 3);
      EXPECT_EQ(strings.TextView(r->subject), "holiday.zip");
      EXPECT_EQ(loaded->CopyParts(*r), (std::vector<TPartPair>{{1, 4711}, {2, 4712}}));
    } else {
      EXPECT_EQ(r->FirstArticle(), big->FirstArticle());
      EXPECT_EQ(r->Flags(), Countable | FromDisk);
    }
  }
  // From here on the file is stable: load and save give the same bytes.
  ASSERT_EQ(loaded->Save().status, THeaderSaveStatus::Saved);
  const std::string second = test::ReadFile(Path());
  ASSERT_EQ(Reload()->Save().status, THeaderSaveStatus::Saved);
  EXPECT_EQ(test::ReadFile(Path()), second);
  EXPECT_EQ(second.substr(0, 3), "1\r\n");
}

TEST_F(HeaderFile, ReadsFilesWrittenByHand) {
  struct Case {
    const char* name;
    std::string text;
    THeaderLoadStatus status;
    int64_t records;
    int64_t parts;
  };
  // Three pairs announced but two present still loads when the line is ended; compare the cut-off
  // case in DamageKindsAndTheirLineNumbers.
  const std::array cases{
      Case{"format 0 loads nothing", "0\r\n5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5\r\n", THeaderLoadStatus::NoFormat,
           0, 0},
      Case{"empty file", "", THeaderLoadStatus::Loaded, 0, 0},
      Case{"LF line ends", "1\n5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5\n6\t0\t0\t0\t-1\t0\tt\ta\t1\t0:6\n",
           THeaderLoadStatus::Loaded, 2, 2},
      Case{"fewer part fields than the count", "1\r\n5\t0\t3\t0\t-1\t0\ts\ta\t3\t1:5\t2:6\r\n",
           THeaderLoadStatus::Loaded, 1, 2},
      Case{"blank lines are skipped", "1\r\n\r\n5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5\r\n\r\n",
           THeaderLoadStatus::Loaded, 1, 1},
      Case{"a complete last line without line end", "1\r\n5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5",
           THeaderLoadStatus::Loaded, 1, 1},
  };
  for (const auto& [name, text, status, records, parts] : cases) {
    test::WriteFile(Path(), text);
    THeaderLoadResult result;
    auto loaded = Reload(&result);
    EXPECT_EQ(result.status, status) << name;
    EXPECT_EQ(loaded->RecordCount(), records) << name;
    EXPECT_EQ(loaded->PartsHeld(), parts) << name;
    // None of these files holds saving.
    EXPECT_FALSE(loaded->SaveHeld()) << name;
  }
}

// Both lines share subject and author, so they are one key.
TEST_F(HeaderFile, TwoLinesWithOneKeyGiveOneRecordWithTheFirstLinesParts) {
  test::WriteFile(Path(),
                  "1\r\n5\t0\t3\t0\t-1\t10\ts\ta\t2\t1:5\t2:6\r\n9\t0\t3\t0\t-1\t20\ts\ta\t1\t3:9\r\n");
  auto loaded = Reload();
  ASSERT_EQ(loaded->RecordCount(), 1);
  const THeaderRec* rec = Records(*loaded)[0];
  EXPECT_EQ(loaded->CopyParts(*rec), (std::vector<TPartPair>{{1, 5}, {2, 6}}));
  EXPECT_EQ(rec->size, 10);
  EXPECT_EQ(loaded->PartsHeld(), 2);
  // The second line contributes nothing at all: its parts, its size and its article 9 are ignored,
  // and the highest article stays 6.
  EXPECT_EQ(loaded->LoadedHigh(), 6);
}

TEST_F(HeaderFile, ADamagedFileLoadsWhatCameBeforeAndIsKept) {
  const std::string text =
      "1\r\n"
      "5\t0\t2\t0\t-1\t0\ts\ta\t2\t1:5\t2:6\r\n"
      "7\t0\t0\t0\t-1\t0\tt\ta\t1\t0:7\r\n"
      "\x01\x02garbage\r\n"
      "9\t0\t0\t0\t-1\t0\tu\ta\t1\t0:9\r\n";
  test::WriteFile(Path(), text);
  THeaderLoadResult result;
  auto loaded = Reload(&result);
  EXPECT_EQ(result.status, THeaderLoadStatus::Damaged);
  EXPECT_EQ(result.damagedLine, 4);
  EXPECT_EQ(result.records, 2);
  EXPECT_EQ(loaded->RecordCount(), 2);
  EXPECT_TRUE(loaded->Loaded());
  EXPECT_TRUE(loaded->SaveHeld());

  // New headers arrive, but saves leave the damaged file alone ...
  loaded->AddOverviewLine(Ov(20, "new"));
  // Held means the damaged file is left byte for byte as it was.
  EXPECT_EQ(loaded->Save().status, THeaderSaveStatus::Held);
  EXPECT_EQ(test::ReadFile(Path()), text);
  // ... until a successful header download has made the store complete.
  loaded->ReleaseSaveHold();
  EXPECT_EQ(loaded->Save().status, THeaderSaveStatus::Saved);
  // The first two records plus the new one; the record past the damage is lost once the file is
  // rewritten.
  EXPECT_EQ(Reload()->RecordCount(), 3);
}

TEST_F(HeaderFile, ANulByteFromTheServerNeitherCutsTheFileNorHoldsSaving) {
  // Found by fuzzing: an overview line whose subject or author holds NUL.
  using namespace std::string_literals;
  // A line whose first field carries a NUL is still accepted as a record.
  ASSERT_NE(store.AddOverviewLine("1\x00\t\t\t\t\t"s), nullptr);
  ASSERT_NE(store.AddOverviewLine("2\tnul\x00in subject\tby\x00"
                                  "author\t11 Dec 2012 23:40:12 GMT\t<m>\t\t5"s),
            nullptr);
  store.AddOverviewLine(Ov(3, "after"));
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  EXPECT_EQ(test::ReadFile(Path()).find('\0'), std::string::npos);
  THeaderLoadResult result;
  auto loaded = Reload(&result);
  EXPECT_EQ(result.status, THeaderLoadStatus::Loaded);
  EXPECT_EQ(result.records, 3);
  EXPECT_FALSE(loaded->SaveHeld());
  bool seen = false;
  for (const THeaderRec* r : Records(*loaded)) {
    if (r->FirstArticle() != 2) continue;
    seen = true;
    // Each NUL in a text is replaced by a space, both in memory and in the file.
    EXPECT_EQ(strings.TextView(r->subject), "nul in subject");
    EXPECT_EQ(strings.TextView(r->author), "by author");
  }
  EXPECT_TRUE(seen);
}

TEST_F(HeaderFile, TextsThatDifferOnlyInUnwritableBytesAreOneRecordInMemoryAsOnDisk) {
  // Found by fuzzing: parts whose subjects differ only by a NUL where the
  // other has a space were two records while downloading and one after a
  // restart. The store keeps texts as the file does, so they are one now.
  using namespace std::string_literals;
  for (const std::string& line :
       {"4711\tholiday.zip (1/3) yEnc\tSome Poster\t11 Dec 2012 23:40:12 GMT\t<a@b>\t\t400"s,
        "4712\tholiday.zip (2/3)\x00yEnc\tSome\x00Poster\t11 Dec 2012 23:40:12 GMT\t<c@d>\t\t400"s,
        "4713\tholiday.zip (3/3) yEnc\tSome\rPoster\t11 Dec 2012 23:40:12 GMT\t<e@f>\t\t400"s}) {
    ASSERT_NE(store.AddOverviewLine(line), nullptr) << line;
  }
  // NUL, CR and a space in subject and author fold to the same text, so all three parts join one
  // record.
  ASSERT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.PartsHeld(), 3);
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  auto loaded = Reload();
  EXPECT_EQ(loaded->RecordCount(), store.RecordCount());
  EXPECT_EQ(loaded->PartsHeld(), store.PartsHeld());
  for (const THeaderRec* r : Records(store)) {
    // The `s` suffix makes the searched set include the NUL byte itself.
    EXPECT_EQ(strings.TextView(r->author).find_first_of("\r\t\0"s), std::string_view::npos);
  }
}

TEST_F(HeaderFile, DamageKindsAndTheirLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    THeaderLoadStatus status;
    int64_t line;
    int64_t records;
  };
  const std::string good = "5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5\r\n";
  // The NUL case passes an explicit length of 22 so that the string keeps the byte. Read from a
  // file, a NUL is damage, whereas from the server it becomes a space. The cut-off case lacks both
  // its third pair and a line end, which makes it damage.
  const std::array cases{
      Case{"too few fields", "1\r\n" + good + "6\t0\t0\t0\r\n", THeaderLoadStatus::Damaged, 3, 1},
      Case{"a NUL byte", "1\r\n" + good + std::string("6\t0\t0\t0\t-1\t0\ts\0x\ta\t0\r\n", 22),
           THeaderLoadStatus::Damaged, 3, 1},
      Case{"a bad part field", "1\r\n" + good + "6\t0\t2\t0\t-1\t0\tv\ta\t2\t1:6\t2:zz\r\n",
           THeaderLoadStatus::Damaged, 3, 1},
      Case{"cut off in the part list", "1\r\n" + good + "6\t0\t3\t0\t-1\t0\tv\ta\t3\t1:6\t2:7",
           THeaderLoadStatus::Damaged, 3, 1},
  };
  for (const auto& [name, text, status, line, records] : cases) {
    test::WriteFile(Path(), text);
    THeaderLoadResult result;
    auto loaded = Reload(&result);
    EXPECT_EQ(result.status, status) << name;
    EXPECT_EQ(result.damagedLine, line) << name;
    EXPECT_EQ(loaded->RecordCount(), records) << name;
    EXPECT_TRUE(loaded->SaveHeld()) << name;
  }
}

TEST_F(HeaderFile, AFileThatCannotBeReadIsHeldToo) {
  // A folder where the file should be (read fails), and a path through a file (open fails).
  ASSERT_EQ(::mkdir(Path().c_str(), 0700), 0);
  test::WriteFile(sandbox.Dir() + "/plain", "x");
  for (const std::string& path : {Path(), sandbox.Dir() + "/plain/17.hdr"}) {
    THeaderManager other(strings, flags);
    other.SetPath(path);
    const THeaderLoadResult result = other.Load();
    EXPECT_EQ(result.status, THeaderLoadStatus::ReadError) << path;
    EXPECT_NE(result.error, 0) << path;
    EXPECT_TRUE(other.SaveHeld()) << path;
    EXPECT_TRUE(other.Loaded()) << path;
  }
}

TEST_F(HeaderFile, LinesLongerThan64KiBLoadWhole) {
  // 8000 parts make a line of well over 65534 characters.
  THeaderRec* rec = nullptr;
  for (int p = 1; p <= 8000; ++p) {
    // All 8000 parts join one record, which is therefore not Incomplete after the reload.
    rec = store.AddOverviewLine(Ov(1000000 + p, "huge.iso (" + std::to_string(p) + "/8000)"));
  }
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  EXPECT_GT(test::ReadFile(Path()).size(), 100000u);
  auto loaded = Reload();
  ASSERT_EQ(loaded->RecordCount(), 1);
  EXPECT_EQ(loaded->CopyParts(*Records(*loaded)[0]), store.CopyParts(*rec));
  EXPECT_FALSE(TestFlags(*Records(*loaded)[0], Incomplete));
}

TEST_F(HeaderFile, SaveWritesEveryLineAcrossBlocksAndOverlongRecords) {
  // Lines of a few hundred characters fill several write blocks; one record
  // of 40000 parts has a line longer than a whole block. The file must be
  // the format line and every record's line, in article order, byte for byte.
  std::vector<THeaderRec*> recs;
  // The articles rise with r and p, so `recs` holds the first record of each file in article
  // order.
  for (int r = 0; r < 9000; ++r) {
    for (int p = 1; p <= 12; ++p) {
      THeaderRec* rec = store.AddOverviewLine(
          Ov(100000 + r * 12 + p, "file" + std::to_string(r) + ".bin (" + std::to_string(p) + "/12)"));
      if (p == 1) recs.push_back(rec);
    }
  }
  for (int p = 1; p <= 40000; ++p) {
    THeaderRec* rec = store.AddOverviewLine(Ov(5000000 + p, "big.iso (" + std::to_string(p) + "/40000)"));
    if (p == 1) recs.push_back(rec);
  }
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  std::string want(kHeaderFileFormatLine);
  // The expected file is built from the format line plus each record's own line, written without
  // taking the lock.
  for (const THeaderRec* rec : recs) ASSERT_TRUE(store.WriteHeaderLine(want, *rec));
  const std::string file = test::ReadFile(Path());
  // 3u << 19 is a lower bound of 1.5 MiB.
  EXPECT_GT(file.size(), 3u << 19);
  EXPECT_TRUE(file == want) << "file " << file.size() << " bytes, expected " << want.size();
  auto loaded = Reload();
  EXPECT_EQ(loaded->RecordCount(), 9001);
  EXPECT_EQ(loaded->PartsHeld(), 9000 * 12 + 40000);
}

TEST_F(HeaderFile, MissingFilesAndFailedSaves) {
  THeaderLoadResult result;
  auto empty = Reload(&result);
  // A missing file counts as loaded with no records.
  EXPECT_EQ(result.status, THeaderLoadStatus::Missing);
  EXPECT_EQ(empty->RecordCount(), 0);
  EXPECT_TRUE(empty->Loaded());

  store.AddOverviewLine(Ov(1, "a"));
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  ASSERT_TRUE(test::Exists(Path()));
  EXPECT_TRUE(store.DeleteFile());
  EXPECT_FALSE(test::Exists(Path()));
  // Deleting a file that is already gone still reports success.
  EXPECT_TRUE(store.DeleteFile());  // already gone is fine

  store.SetPath(sandbox.Dir() + "/no/such/folder/1.hdr");
  const THeaderSaveResult failed = store.Save();
  EXPECT_EQ(failed.status, THeaderSaveStatus::CreateFailed);
  EXPECT_NE(failed.error, 0);
  // A store without a path (a group without id) writes nothing anywhere.
  THeaderManager pathless(strings, flags);
  pathless.AddOverviewLine(Ov(1, "a"));
  // With no path, no `.tmp` file appears in the working directory either.
  EXPECT_EQ(pathless.Save().status, THeaderSaveStatus::CreateFailed);
  EXPECT_FALSE(test::Exists(".tmp"));
}

TEST_F(HeaderFile, SaveReplacesTheOldFileInOneStep) {
  test::WriteFile(Path(), "1\r\n5\t0\t0\t0\t-1\t0\told\ta\t1\t0:5\r\n");
  // A stale temporary file from an interrupted save is simply overwritten.
  test::WriteFile(Path() + ".tmp", "junk");
  store.AddOverviewLine(Ov(6, "new"));
  ASSERT_EQ(store.Save().status, THeaderSaveStatus::Saved);
  // The store never loaded the old file, so only its own record is written. The subject has no
  // part count, so the part total and the duplicate index are 0, the date is read from the
  // overview line, and the size is Ov's default of 100.
  EXPECT_EQ(test::ReadFile(Path()), "1\r\n6\t" + std::to_string(Countable | FromServer) +
                                        "\t0\t0\t1355269212\t100\tnew\tposter\t1\t0:6\r\n");
  EXPECT_FALSE(test::Exists(Path() + ".tmp"));
}

TEST_F(HeaderFile, AddHeaderLineForTheQueueKeepsItsOwnOrigin) {
  auto lock = store.LockRecords();
  THeaderRec* rec = store.AddHeaderLine(lock, "5\t96\t0\t0\t-1\t0\ts\ta\t1\t0:5");
  ASSERT_NE(rec, nullptr);
  // The flag word 96 comes through as Error | Success alone, with no origin flag added, unlike
  // records from overview lines or from loading.
  EXPECT_EQ(rec->Flags(), Error | Success);
  // A line with the same key returns the existing record rather than a second one.
  EXPECT_EQ(store.AddHeaderLine(lock, "5\t0\t0\t0\t-1\t0\ts\ta\t1\t0:5"), rec);
  EXPECT_EQ(store.AddHeaderLine(lock, "garbage"), nullptr);
  std::string out;
  EXPECT_TRUE(store.WriteHeaderLine(lock, out, *rec));
  // The record writes back as the same line, flags 96 included.
  EXPECT_EQ(out, "5\t96\t0\t0\t-1\t0\ts\ta\t1\t0:5\r\n");
}

}  // namespace
}  // namespace quillet
