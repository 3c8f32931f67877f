/*
 * Tests building a part list for a multi-part header and deriving on-disk message file names from
 * its entries. PartListTest owns a string table, a flag lock and one group, and adds headers
 * through overview lines whose subjects carry the part counter. A part list is a snapshot of a
 * record's parts in part order and holds at most kMaxGroups groups. An entry's file name comes
 * from its group and article number, or from a digest of its message-id when it has one.
 */
#include "store/part_list.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ps_table.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {
namespace {

class PartListTest : public ::testing::Test {
 protected:
  // Builds a minimal seven-field line with empty references and 100 bytes; parts of one file share
  // the record that is returned, as rec->partCount reaching 4 shows.
  THeaderRec* Add(int64_t article, std::string_view subject) {
    return group.Headers().AddOverviewLine(std::to_string(article) + "\t" + std::string(subject) +
                                           "\tposter\t11 Dec 2012 23:40:12 GMT\t<m>\t\t100");
  }

  // These are declared before group, which is built from them, so they are constructed first and
  // destroyed last.
  TPSTable strings;
  THeaderFlagLock flags;
  TNewsGroup group{strings, flags, "alt.binaries.test"};
};

TEST_F(PartListTest, ListsTheRecordsPartsInPartOrderAsASnapshot) {
  // Parts arrive out of order, one of them with an article number past 2^32, to check that the
  // list sorts by part and keeps 64-bit article numbers.
  Add(4713, "f.bin (3/4)");
  Add(4711, "f.bin (1/4)");
  THeaderRec* rec = Add(8589934592, "f.bin (2/4)");
  const auto list = BuildPartList(*rec, group);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(FirstGroup(*list), &group);
  EXPECT_EQ(list->GroupCount(), 1);
  const std::array<std::pair<int32_t, int64_t>, 3> expected{{{1, 4711}, {2, 8589934592}, {3, 4713}}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(PartNumber(*list, i), expected[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(PartArticleNumber(*list, i), expected[static_cast<std::size_t>(i)].second);
    EXPECT_EQ(PartMessageId(*list, i), nullptr);
  }
  // Out of range.
  EXPECT_EQ(PartNumber(*list, 3), -1);
  EXPECT_EQ(PartArticleNumber(*list, -1), -1);
  // Index 7 lies beyond the three entries; only the result stored at index 1 is checked.
  SetCheckResult(*list, 7, 5);
  SetCheckResult(*list, 1, 2);
  EXPECT_EQ(list->entries[1].checkResult, 2);
  // A part added later does not appear in the list.
  Add(4714, "f.bin (4/4)");
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(rec->partCount, 4);
}

TEST_F(PartListTest, MessageFileNames) {
  // Entries with an article number are named group_article.msg; an entry with a message-id is
  // named msgid_ plus the hex SHA-256 of that id, so no character of the id reaches the path.
  TPartList list(3);
  list.AddGroup(&group);
  list.entries[0].articleNumber = 4711;
  list.entries[1].messageId = "part1of3.Ab&c*d/e:f;g?h\\i@news.example";
  list.entries[2].articleNumber = 8589934592;
  struct Case {
    int32_t index;
    bool ok;
    std::string_view path;
  };
  constexpr std::array cases{
      Case{0, true, "/work/dir/alt.binaries.test_4711.msg"},
      // The SHA-256 of the message-id.
      Case{1, true, "/work/dir/msgid_f02026a350a5167446f9425dcf871068c483d344889f2a640d77208c8a22c4b4.msg"},
      Case{2, true, "/work/dir/alt.binaries.test_8589934592.msg"},
      Case{3, false, "bogus"},
      Case{-1, false, "bogus"},
  };
  for (const auto& [index, ok, path] : cases) {
    std::string out;
    EXPECT_EQ(MessageFileName(list, index, "/work/dir", out), ok) << index;
    EXPECT_EQ(out, path) << index;
  }
  // A group name cannot lead out of the work directory.
  TNewsGroup odd{strings, flags, "../../etc"};
  TPartList other(1);
  other.AddGroup(&odd);
  other.entries[0].articleNumber = 1;
  std::string out;
  EXPECT_TRUE(MessageFileName(other, 0, "/w", out));
  EXPECT_EQ(out, "/w/.._.._etc_1.msg");
  // Without a group a part without message-id has no file.
  TPartList none(1);
  EXPECT_FALSE(MessageFileName(none, 0, "/w", out));
}

TEST_F(PartListTest, MessageIdsGiveShortDistinctFileNames) {
  // Ids that differ only where a file name cannot follow them, and ids of
  // the longest length a server takes.
  const std::vector<std::string> ids = {
      "a@b",
      "a_b",
      "a/b",
      "a:b",
      "A@b",
      "a@b.",
      std::string(250, 'x'),
      std::string(249, 'x') + "y",
      std::string(246, 'z') + "@h.x",
  };
  TPartList list(static_cast<int32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) list.entries[i].messageId = ids[i];
  // Every name must be msgid_, 64 lowercase hex digits and .msg, whatever the id; the size of the
  // set shows that all nine ids give distinct names.
  std::set<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i) {
    std::string path;
    ASSERT_TRUE(MessageFileName(list, i, "/w", path)) << ids[static_cast<size_t>(i)];
    ASSERT_EQ(path.rfind("/w/msgid_", 0), 0U) << path;
    const std::string name = path.substr(3);
    EXPECT_EQ(name.size(), 6 + 64 + 4U) << name;  // "msgid_", the digest, ".msg"
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_."), std::string::npos) << name;
    names.insert(name);
    // The same id always names the same file.
    std::string again;
    MessageFileName(list, i, "/w", again);
    EXPECT_EQ(again, path);
  }
  EXPECT_EQ(names.size(), ids.size());
}

TEST_F(PartListTest, KeepsAtMostTenGroups) {
  TPartList list(0);
  // AddGroup returns true for the first kMaxGroups additions and false after that; adding the same
  // group again still counts, so duplicates are not merged.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list.AddGroup(&group), i < TPartList::kMaxGroups);
  EXPECT_EQ(list.GroupCount(), 10);
}

}  // namespace
}  // namespace quillet
