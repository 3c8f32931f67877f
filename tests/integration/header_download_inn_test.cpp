// Header download against INN 2: multi-part binary posts in two groups,
// fetched by three workers, give one record per posted file with its parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "integration/header_download_rig.h"
#include "store/header_rec.h"
#include "support/fixture_posts.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"

namespace quillet {
namespace {

using test::THeaderDownloadRig;

constexpr const char* kGroups[] = {"quillet.test.bin2", "alt.binaries.quillet.test"};

// (author, part count) of every posted file, sorted.
using TShape = std::vector<std::pair<std::string, int>>;

TEST(HeaderDownloadInn, PostedFilesBecomeOneRecordEachWithTheirParts) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  THeaderDownloadRig rig;
  rig.SetServer(inn.host, inn.readerPort);
  const std::string token = std::to_string(::getpid()) + "." + std::to_string(::time(nullptr));
  std::map<std::string, TShape> expected;
  std::map<std::string, int64_t> highBefore;
  int posted = 0;
  for (size_t i = 0; i < std::size(kGroups); ++i) {
    const std::string group = kGroups[i];
    TNntpClient client;
    ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
    TNntpGroupInfo info;
    ASSERT_EQ(client.Group(group, &info).code, 211);
    highBefore[group] = static_cast<int64_t>(info.high);
    TFixturePostOptions options;
    options.group = group;
    options.files = 60;
    options.minParts = 1;
    options.maxParts = 6;
    options.partSize = 1500;
    options.seed = static_cast<uint32_t>(11 + i);
    auto files = BuildFixturePosts(options);
    // Posters of this run only, so that posts of other tests in the same
    // groups are told apart: the fixture authors with a run token added.
    for (auto& f : files) {
      const std::string from = f.from;
      f.from = "run " + token + " " + from;
      for (auto& part : f.parts) {
        const size_t at = part.text.find("From: " + from);
        ASSERT_NE(at, std::string::npos);
        part.text.replace(at + 6, from.size(), f.from);
      }
    }
    std::string error;
    ASSERT_TRUE(PostFixtures(client, files, &error)) << error;
    for (const auto& f : files) {
      expected[group].emplace_back(f.from, static_cast<int>(f.parts.size()));
      posted += static_cast<int>(f.parts.size());
    }
    std::sort(expected[group].begin(), expected[group].end());
    // Earlier runs posted files of the same names: the store starts at the
    // group's highest article so that only this run's posts are fetched.
    TNewsGroup* g = rig.Subscribe(group);
    if (info.high > 0) {
      g->Headers().AddOverviewLine(
          std::to_string(info.high) +
          "\tearlier posts\tfixture\tTue, 11 Dec 2012 18:40:12 -0500\t<earlier@x>\t\t1\t1");
    }
  }
  ASSERT_GT(posted, 200);

  const auto reports = rig.RunPass();
  ASSERT_EQ(reports.size(), std::size(kGroups));
  TPSTable& strings = *rig.Core().strings;
  for (const auto& r : reports) {
    const std::string group = r.group->Name();
    SCOPED_TRACE(group);
    EXPECT_TRUE(r.Ok()) << r.rangeStatus << " " << r.chunkStatus;
    THeaderManager& h = r.group->Headers();
    TShape shape;
    auto lock = h.LockRecords();
    for (THeaderRec* rec : h.FlatArray(lock)) {
      const std::string author = strings.GetText(rec->author);
      if (author.find("run " + token + " ") != 0) continue;  // earlier posts, other tests' posts
      shape.emplace_back(author, rec->PairCount());
      // The part list: parts 1..n in order, each a new article of the group.
      const TPartPair* pairs = rec->Pairs();
      for (int p = 0; p < rec->PairCount(); ++p) {
        EXPECT_EQ(pairs[p].part, p + 1);
        EXPECT_GT(pairs[p].Article(), highBefore[group]);
        EXPECT_LE(pairs[p].Article(), r.last);
      }
      EXPECT_EQ(rec->partTotal, rec->PairCount());
      EXPECT_FALSE(TestFlags(*rec, header_flag::Incomplete));
    }
    std::sort(shape.begin(), shape.end());
    EXPECT_EQ(shape, expected[group]);
  }
}

}  // namespace
}  // namespace quillet
