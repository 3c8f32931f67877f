/*
 * Tests how TNzb turns NZB text into files and segments, and how those files become part lists and
 * pseudo-groups. ParseBuffer and Parse fill a TNzb with TNzbFile entries whose segments are sorted
 * by number, with duplicates dropped and unusable copies kept as missing. BuildNzbPartList then
 * maps one file onto groups, subscribed ones first and the rest as temporary groups from
 * TTempGroups. NzbGroupName and TNewsGroups::ReplaceForNzb hold a document's headers in a group of
 * its own. The part-list tests share a fixture that owns a temporary folder, a settings store and
 * the group list, and drops the list before deleting the folder.
 */
#include "queue/nzb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/ps_table.h"
#include "platform/settings_store.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::MakeTempDir;

// Two prologs differing in XML encoding and DOCTYPE version, so the parse cases can show that
// neither changes the result.
constexpr const char* kDoctype10 =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
    "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n";
constexpr const char* kDoctype11 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n";

// A two-file document; `open` is the nzb start tag, `head` what precedes the files.
std::string TwoFiles(const std::string& prolog, const std::string& open, const std::string& head) {
  // The first file lists its segments as 3, 1, 2, pads one group name and one message-id with
  // white space, and escapes the poster's angle brackets. The second has a non-numeric date and an
  // id wrapped in escaped brackets. The tests expect all of these normalised, with total bytes of
  // 300 + 100 + 200 + 5 = 605.
  return prolog + open + "\n" + head +
         "<file poster=\"Ann &lt;ann@example.com&gt;\" date=\"1700000000\" subject=\"holiday.zip (1/3)\">\n"
         " <groups><group>alt.binaries.test</group>\n  <group> alt.binaries.misc </group></groups>\n"
         " <segments>\n"
         "  <segment bytes=\"300\" number=\"3\">part3@example</segment>\n"
         "  <segment bytes=\"100\" number=\"1\">part1@example</segment>\n"
         "  <segment bytes=\"200\" number=\"2\">\n   part2@example\n  </segment>\n"
         " </segments>\n</file>\n"
         "<file poster=\"Bob\" date=\"soon\" subject=\"pic.jpg\"><groups><group>a.b.c</group></groups>"
         "<segments><segment bytes=\"5\" number=\"1\">&lt;pic@example&gt;</segment></segments></file>\n"
         "</nzb>\n";
}

// Every case must yield the same two files, whatever the doctype, namespace, prefix or letter case
// of the element names.
TEST(NzbParse, ReadsBothDoctypesWithOrWithoutNamespaceAndHead) {
  const std::string head =
      "<head><meta type=\"title\">Holiday</meta><meta type=\"password\">x</meta></head>\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"1.0, namespace, head", TwoFiles(kDoctype10, "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">", head)},
      {"1.1, namespace", TwoFiles(kDoctype11, "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">", "")},
      {"no doctype, no namespace", TwoFiles("", "<nzb>", "")},
      {"prefixed namespace", [] {
         // No prolog here, so every '<' in the text opens an element; the escaped brackets in the
         // poster are entities and are not touched.
         std::string s = TwoFiles("", "<n:nzb xmlns:n=\"http://www.newzbin.com/DTD/2003/nzb\">", "");
         // Prefix every element of the document.
         std::string out;
         for (size_t i = 0; i < s.size(); ++i) {
           out.push_back(s[i]);
           // After each '<' not already followed by "n:", insert the prefix, stepping over '/'
           // first for end tags: "<segment" becomes "<n:segment" and "</nzb>" becomes "</n:nzb>".
           // The start tag already carries "n:" and is left as it is.
           if (s[i] == '<' && i + 1 < s.size() && s.compare(i + 1, 2, "n:") != 0) {
             if (s[i + 1] == '/') {
               out.push_back('/');
               ++i;
             }
             out += "n:";
           }
         }
         return out;
       }()},
      {"upper-case element names", [] {
         std::string s = TwoFiles(kDoctype10, "<NZB>", "");
         // "<segment " keeps its trailing space so it does not match inside "<segments", which has
         // its own entry; "<nzb" is absent because the start tag is already "<NZB>".
         for (const char* from : {"<file", "</file", "<groups", "</groups", "<group>", "</group>", "<segments",
                                  "</segments", "<segment ", "</segment>", "</nzb>"}) {
           std::string up = from;
           for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           // The upper-case text has the same length as the original, so positions stay valid and
           // the search can go on from at + 1.
           for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
             s.replace(at, up.size(), up);
           }
         }
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNzb nzb;
    // The second argument becomes the document's Path, and FileName is taken from its last
    // component.
    ASSERT_TRUE(nzb.ParseBuffer(c.text, "/some/where/holiday.nzb")) << nzb.Error();
    ASSERT_EQ(nzb.FileCount(), 2);
    const TNzbFile& f = *nzb.File(0);
    EXPECT_EQ(f.id, 0);
    EXPECT_EQ(f.subject, "holiday.zip (1/3)");
    EXPECT_EQ(f.poster, "Ann <ann@example.com>");
    EXPECT_EQ(f.date, 1700000000);
    ASSERT_EQ(f.groups.size(), 2U);
    EXPECT_EQ(f.groups[0], "alt.binaries.test");
    EXPECT_EQ(f.groups[1], "alt.binaries.misc");  // white space around the text dropped
    ASSERT_EQ(f.SegmentCount(), 3);
    for (int i = 0; i < 3; ++i) {
      // Sorted into 1, 2, 3 from the listed order 3, 1, 2, so segment i has number i + 1 and 100 *
      // (i + 1) bytes.
      EXPECT_EQ(f.segments[static_cast<size_t>(i)].number, i + 1);  // sorted from 3, 1, 2
      EXPECT_EQ(f.segments[static_cast<size_t>(i)].messageId, "part" + std::to_string(i + 1) + "@example");
      EXPECT_EQ(f.segments[static_cast<size_t>(i)].bytes, 100 * (i + 1));
      EXPECT_FALSE(f.segments[static_cast<size_t>(i)].missing);
    }
    EXPECT_EQ(f.totalBytes, 600);
    const TNzbFile& g = *nzb.File(1);
    EXPECT_EQ(g.id, 1);
    EXPECT_EQ(g.date, 0);  // not a number
    ASSERT_EQ(g.SegmentCount(), 1);
    EXPECT_EQ(g.segments[0].messageId, "pic@example");  // angle brackets dropped
    EXPECT_EQ(nzb.Path(), "/some/where/holiday.nzb");
    EXPECT_EQ(nzb.FileName(), "holiday.nzb");
    EXPECT_EQ(nzb.TotalBytes(), 605);
  }
}

// For each number the first usable copy wins: part 2 keeps "two@x" over the exact repeat and
// "other-two@x", part 3 keeps "three@x" over a blank copy, and part 4 takes "four@x" after the
// unusable "bad id".
TEST(NzbParse, ASegmentListedTwiceIsKeptOnce) {
  const std::string text =
      "<nzb><file subject=\"twice\"><segments>"
      "<segment bytes=\"30\" number=\"3\">three@x</segment>"
      "<segment bytes=\"10\" number=\"1\">one@x</segment>"
      "<segment bytes=\"20\" number=\"2\">two@x</segment>"
      "<segment bytes=\"20\" number=\"2\">two@x</segment>"        // the same again
      "<segment bytes=\"25\" number=\"2\">other-two@x</segment>"  // another copy of part 2
      "<segment bytes=\"30\" number=\"3\">  </segment>"           // an unusable copy
      "<segment bytes=\"40\" number=\"4\">bad id</segment>"       // unusable first ...
      "<segment bytes=\"40\" number=\"4\">four@x</segment>"       // ... then a usable copy
      "</segments></file>"
      "<file subject=\"no numbers\"><segments>"
      "<segment bytes=\"1\">a@x</segment><segment bytes=\"2\">b@x</segment>"
      "</segments></file></nzb>";
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(text)) << nzb.Error();
  ASSERT_EQ(nzb.FileCount(), 2);
  const TNzbFile& f = *nzb.File(0);
  ASSERT_EQ(f.SegmentCount(), 4);
  const char* ids[] = {"one@x", "two@x", "three@x", "four@x"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.segments[static_cast<size_t>(i)].number, i + 1);
    EXPECT_EQ(f.segments[static_cast<size_t>(i)].messageId, ids[i]);
  }
  // No missing segments, because a usable copy of part 4 displaced the unusable one; bytes are 10
  // + 20 + 30 + 40 = 100.
  EXPECT_EQ(f.MissingCount(), 0);
  EXPECT_EQ(f.totalBytes, 100);
  // Segments without numbers cannot be told apart by number: all stay, in order.
  const TNzbFile& g = *nzb.File(1);
  ASSERT_EQ(g.SegmentCount(), 2);
  EXPECT_EQ(g.segments[0].messageId, "a@x");
  EXPECT_EQ(g.segments[1].messageId, "b@x");
  // With no numbers there is nothing to sort or merge by, so listing order and both byte counts (1
  // + 2 = 3) stand.
  EXPECT_EQ(g.totalBytes, 3);
}

// Negative dates become 0, and values at or above the second large bound are clamped to kMaxDate.
// A value that overflows int64 is treated as no date at all, so it gives 0, not the clamp.
TEST(NzbParse, DatesOutsideTheCalendarAreClamped) {
  const struct {
    const char* date;
    int64_t kept;
  } cases[] = {
      {"1700000000", 1700000000},
      {"-9223372036854775808", 0},
      {"-1", 0},
      {"9223372036854775807", TNzb::kMaxDate},
      {"253402300800", TNzb::kMaxDate},
      {"99999999999999999999", 0},  // no 64-bit number: as absent
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string("<nzb><file subject=\"s\" date=\"") + c.date +
        "\"><segments><segment bytes=\"1\" number=\"1\">a@x</segment></segments></file></nzb>";
    TNzb nzb;
    ASSERT_TRUE(nzb.ParseBuffer(text)) << nzb.Error();
    ASSERT_EQ(nzb.FileCount(), 1);
    EXPECT_EQ(nzb.File(0)->date, c.kept) << c.date;
  }
}

TEST(NzbParse, EmptyElementTagsAndStrayElementsAddNothing) {
  const std::string text =
      "<nzb><group>stray.group</group><segment bytes=\"1\" number=\"1\">stray@x</segment>"
      "<file subject=\"empty\"/>"
      "<file subject=\"a\"><groups><group/><group>g.one</group></groups><segments>"
      "<segment bytes=\"9\" number=\"2\"/>"
      "<segment bytes=\"10\" number=\"1\">one@x</segment>"
      "</segments></file>"
      "<file subject=\"no segments\"><groups><group>g.two</group></groups></file></nzb>";
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(text)) << nzb.Error();
  ASSERT_EQ(nzb.FileCount(), 2);
  const TNzbFile& a = *nzb.File(0);
  EXPECT_EQ(a.subject, "a");
  ASSERT_EQ(a.groups.size(), 1U);
  EXPECT_EQ(a.groups[0], "g.one");
  ASSERT_EQ(a.SegmentCount(), 1);
  EXPECT_EQ(a.segments[0].messageId, "one@x");
  EXPECT_EQ(a.totalBytes, 10);
  EXPECT_EQ(nzb.File(1)->SegmentCount(), 0);
}

// Only "good@x" (number 1) and "last@x" (number 13) are usable, so 11 of 13 are missing and the
// total is 100 + 100 = 200. Missing segments keep their place in the sorted list but lose their id
// and byte count.
TEST(NzbParse, UnusableSegmentsAreKeptAsMissing) {
  const std::string text =
      "<nzb><file subject=\"s\"><segments>"
      "<segment bytes=\"100\" number=\"1\">good@x</segment>"
      "<segment bytes=\"100\" number=\"2\">   </segment>"                          // no message-id
      "<segment bytes=\"-5\" number=\"3\">neg@x</segment>"                         // negative bytes
      "<segment bytes=\"99999999999999\" number=\"4\">huge@x</segment>"            // absurd bytes
      "<segment bytes=\"lots\" number=\"5\">word@x</segment>"                      // not a number
      "<segment bytes=\"100\" number=\"6\">two words@x</segment>"                  // white space
      "<segment bytes=\"100\" number=\"7\">a&#13;&#10;QUIT@x</segment>"            // a command smuggled in
      "<segment bytes=\"100\" number=\"8\">" + std::string(300, 'a') + "@x</segment>"  // too long
      "<segment bytes=\"100\" number=\"x\">badnum@x</segment>"
      "<segment bytes=\"100\" number=\"10\">a&lt;b@x</segment>"          // "<" inside
      "<segment bytes=\"100\" number=\"11\">&lt;a&gt;b@x&gt;</segment>"  // ">" inside the brackets
      "<segment bytes=\"100\" number=\"12\">a&gt;b@x</segment>"          // ">" inside
      "<segment bytes=\"100\" number=\"13\">last@x</segment>"
      "</segments></file></nzb>";
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(text)) << nzb.Error();
  ASSERT_EQ(nzb.FileCount(), 1);
  const TNzbFile& f = *nzb.File(0);
  ASSERT_EQ(f.SegmentCount(), 13);
  EXPECT_EQ(f.MissingCount(), 11);
  EXPECT_EQ(f.totalBytes, 200);  // only the usable segments count
  // The bad number sorts as 0, first.
  EXPECT_TRUE(f.segments[0].missing);
  EXPECT_EQ(f.segments[1].messageId, "good@x");
  EXPECT_EQ(f.segments.back().messageId, "last@x");
  for (const auto& s : f.segments) {
    if (s.missing) {
      EXPECT_TRUE(s.messageId.empty());
      EXPECT_EQ(s.bytes, 0);
    }
  }
}

// Each failure must leave the object empty: no files, an error naming the cause, and no Path even
// though one was passed.
TEST(NzbParse, BadDocumentsFailWholeWithAReason) {
  const std::string good = TwoFiles(kDoctype10, "<nzb>", "");
  const struct {
    const char* name;
    std::string text;
    const char* reason;  // a piece of the error text
  } cases[] = {
      {"not XML", "this is not an nzb file\n", "line 1"},
      {"truncated", good.substr(0, good.size() / 2), "line"},
      {"mismatched tag", "<nzb><file subject=\"x\"></nzb>", "mismatched tag"},
      {"entity declared (billion laughs)",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [\n <!ENTITY a \"aaaaaaaaaa\">\n"
       " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c "
       "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
       "<nzb><file subject=\"&c;\"><segments><segment number=\"1\" "
       "bytes=\"1\">x@y</segment></segments></file></nzb>",
       "entit"},
      {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
       "<nzb><file subject=\"&e;\"/></nzb>", "entit"},
      {"undefined entity", "<nzb><file subject=\"&nope;\"/></nzb>", "undefined entity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNzb nzb;
    // Declared entities, internal or external, are refused outright, so the expanding and
    // file-reading cases fail with a message containing "entit".
    EXPECT_FALSE(nzb.ParseBuffer(c.text, "x.nzb"));
    EXPECT_EQ(nzb.FileCount(), 0);
    EXPECT_NE(nzb.Error().find(c.reason), std::string::npos) << nzb.Error();
    EXPECT_TRUE(nzb.Path().empty());
  }
}

TEST(NzbParse, FilesOnDisk) {
  const fs::path dir = MakeTempDir("nzb");
  ASSERT_FALSE(dir.empty());
  const fs::path good = dir / "good.nzb";
  std::ofstream(good) << TwoFiles(kDoctype11, "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">", "");
  TNzb nzb;
  // Reading from disk goes through Parse, which takes a path in place of a buffer.
  ASSERT_TRUE(nzb.Parse(good.string())) << nzb.Error();
  EXPECT_EQ(nzb.FileCount(), 2);
  EXPECT_TRUE(nzb.OpenError().empty());
  // Missing and empty files: a document without files, with the reason noted.
  TNzb missing;
  // Unlike a malformed buffer, a missing file is not a parse failure: Parse returns true with no
  // files and puts the reason in OpenError.
  EXPECT_TRUE(missing.Parse((dir / "nope.nzb").string()));
  EXPECT_EQ(missing.FileCount(), 0);
  EXPECT_FALSE(missing.OpenError().empty());
  const fs::path empty = dir / "empty.nzb";
  // Creates a zero-byte file, which Parse treats like a missing one.
  std::ofstream(empty).flush();
  TNzb none;
  EXPECT_TRUE(none.Parse(empty.string()));
  EXPECT_EQ(none.FileCount(), 0);
  EXPECT_FALSE(none.OpenError().empty());
  fs::remove_all(dir);
}

class NzbPartListTest : public ::testing::Test {
 protected:
  // The groups folder must exist before TNewsGroups is built on it.
  void SetUp() override {
    dir_ = MakeTempDir("nzbparts");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "groups");
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    groups_ = std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", (dir_ / "groups").string(), strings_,
                                            flagLock_);
  }
  void TearDown() override {
    // The group list is dropped before its folder is deleted.
    groups_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<TSettingsStore> settings_;
  TPSTable strings_;
  THeaderFlagLock flagLock_;
  std::unique_ptr<TNewsGroups> groups_;
  // Declared after strings_ and flagLock_, so both are constructed before temp_ takes them, and
  // temp_ is destroyed before them.
  TTempGroups temp_{strings_, flagLock_};
};

// Twelve names are listed: "First", ten extras and the subscribed group in upper case. The
// subscribed one, matched regardless of case, goes first; "First" becomes a lower-cased temporary
// group; extras 0 to 7 fill slots 2 to 9 up to kMaxGroups. So extras 8 and 9 are dropped, and nine
// temporary groups exist.
TEST_F(NzbPartListTest, SubscribedGroupsFirstThenTemporaryOnesAtMostTen) {
  TNewsGroup* sub = groups_->AddGroup("alt.binaries.sub");
  ASSERT_NE(sub, nullptr);
  std::string text = "<nzb><file subject=\"s\"><groups><group>Alt.Binaries.First</group>";
  for (int i = 0; i < 10; ++i) text += "<group>g.extra" + std::to_string(i) + "</group>";
  text += "<group>ALT.BINARIES.SUB</group></groups><segments>"
          "<segment number=\"2\" bytes=\"10\">b@x</segment><segment number=\"1\" bytes=\"10\">a@x</segment>"
          "<segment number=\"3\" bytes=\"-1\">c@x</segment></segments></file></nzb>";
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(text)) << nzb.Error();
  const TNzbFile& f = *nzb.File(0);
  const auto list = BuildNzbPartList(f, *groups_, temp_);
  // The segment with bytes -1 still counts as a part, though it is kept as missing.
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->nzbFile, &f);
  ASSERT_EQ(list->GroupCount(), TPartList::kMaxGroups);
  EXPECT_EQ(FirstGroup(*list), sub);
  EXPECT_EQ(list->groups[1]->Name(), "alt.binaries.first");  // a temporary group, lower-cased
  EXPECT_EQ(list->groups[9]->Name(), "g.extra7");             // the last two extras dropped
  EXPECT_EQ(temp_.Count(), 9);
  // Parts follow segment number order, so part 0 is "a@x" even though it was listed second.
  EXPECT_EQ(*PartMessageId(*list, 0), "a@x");
  EXPECT_EQ(PartNumber(*list, 1), 2);
  // An NZB part has no article number, only a message-id.
  EXPECT_EQ(PartArticleNumber(*list, 1), 0);
  EXPECT_TRUE(PartFetchable(*list, 0));
  EXPECT_FALSE(PartFetchable(*list, 2));  // marked missing: nothing to fetch it by
  std::string path;
  ASSERT_TRUE(MessageFileName(*list, 0, "/w", path));
  EXPECT_EQ(path,
            "/w/msgid_bd39e6feafd837011c64e8a29c3fdffe59f41e1a071b936bbd66b7c31fb390d4.msg");  // the SHA-256
                                                                                               // of "a@x"

  // Unsubscribed everywhere: fetched in a temporary group of the first name.
  TNzb other;
  // A file with no subject and no segments still gets a group: the first listed name, as a
  // temporary group.
  ASSERT_TRUE(other.ParseBuffer("<nzb><file><groups><group>x.one</group><group>x.two</group></groups></file></nzb>"));
  const auto list2 = BuildNzbPartList(*other.File(0), *groups_, temp_);
  ASSERT_NE(FirstGroup(*list2), nullptr);
  EXPECT_EQ(FirstGroup(*list2)->Name(), "x.one");
  EXPECT_EQ(list2->Count(), 0);
}

TEST_F(NzbPartListTest, PseudoGroupHoldsTheFilesHeaders) {
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(TwoFiles("", "<nzb>", ""), "/tmp/My Holiday.nzb"));
  // The name is "nzb:" plus the document's file name, with the space replaced by '_'.
  const std::string name = NzbGroupName(nzb);
  EXPECT_EQ(name, "nzb:My_Holiday.nzb");
  for (int32_t n = 1; n <= nzb.FileCount(); ++n) {
    const TNzbFile& f = *nzb.File(n - 1);
    // Called once per file with a 1-based number; only the first call passes true.
    TNewsGroup* g = groups_->ReplaceForNzb(name, &f, NzbHeaderInfo(f, strings_), n, n == 1);
    ASSERT_NE(g, nullptr);
  }
  TNewsGroup* g = groups_->FindByName(name);
  ASSERT_NE(g, nullptr);
  // The pseudo-group is flagged as not saved and as having no headers to download.
  EXPECT_EQ(g->notSaved.load(), 1);
  EXPECT_EQ(g->noHeaderDownload.load(), 1);
  // A pseudo-group is never taken as a subscribed group to fetch from.
  TNzb pseudo;
  // A document naming the pseudo-group as a news group must not resolve to it; another group is
  // made for the fetch.
  ASSERT_TRUE(pseudo.ParseBuffer("<nzb><file><groups><group>" + name + "</group></groups></file></nzb>"));
  const auto list = BuildNzbPartList(*pseudo.File(0), *groups_, temp_);
  ASSERT_NE(FirstGroup(*list), nullptr);
  EXPECT_NE(FirstGroup(*list), g);
}

}  // namespace

// Cases in order: the password is taken from a head meta whose type matches regardless of case;
// its text is trimmed at both ends but keeps inner spaces; the first of two wins; entities are
// decoded; text with a newline gives no password; an empty meta, another type or no head gives "".
TEST(NzbTest, PasswordFromTheHeadsMeta) {
  const std::string file = "<file subject=\"s\"><segments><segment bytes=\"1\" number=\"1\">a@x</segment>"
                           "</segments></file>";
  struct Case {
    std::string head;
    std::string password;
  };
  const Case cases[] = {
      {"<head><meta type=\"password\">s3cret</meta></head>", "s3cret"},
      {"<head><meta type=\"title\">t</meta><META TYPE=\"Password\">  two  words </META></head>", "two  words"},
      {"<head><meta type=\"password\">first</meta><meta type=\"password\">second</meta></head>", "first"},
      {"<head><meta type=\"password\">a&amp;b&#x22;c</meta></head>", "a&b\"c"},
      {"<head><meta type=\"password\">line&#10;break</meta></head>", ""},
      {"<head><meta type=\"password\"/></head>", ""},
      {"<head><meta type=\"category\">tv</meta></head>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    TNzb nzb;
    ASSERT_TRUE(nzb.ParseBuffer("<nzb>" + c.head + file + "</nzb>")) << c.head << nzb.Error();
    EXPECT_EQ(nzb.Password(), c.password) << c.head;
    EXPECT_EQ(nzb.FileCount(), 1) << c.head;
  }
  // A meta inside a file is not the document's.
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer("<nzb><file subject=\"s\"><meta type=\"password\">no</meta><segments>"
                              "<segment bytes=\"1\" number=\"1\">a@x</segment></segments></file></nzb>"));
  EXPECT_EQ(nzb.Password(), "");
  // A document that fails to parse keeps none.
  ASSERT_FALSE(nzb.ParseBuffer("<nzb><head><meta type=\"password\">p</meta></head><file>"));
  EXPECT_EQ(nzb.Password(), "");
}

}  // namespace quillet
