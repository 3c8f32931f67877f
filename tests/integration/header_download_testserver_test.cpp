// Header download through the real workers against the project's test
// server, which can announce any range (also past 2^32) and fail on cue.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <string>

#include "integration/header_download_rig.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::THeaderDownloadRig;

// Declares server_ before rig_, so the rig is destroyed first: its destructor shuts down the loop
// and the core's workers while the server is still listening.
class HeaderDownloadServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.LastError(); }
  // Announces articles low..high for the group; the first test calls it again on range.plain so
  // that the server announces a high mark one higher.
  void AddRange(const std::string& name, uint64_t low, uint64_t high) {
    TSyntheticGroup g;
    g.name = name;
    g.low = low;
    g.high = high;
    server_.AddSyntheticGroup(g);
  }
  // The XOVER ranges the server was asked for, in order of their start.
  std::vector<std::string> Xovers() {
    std::vector<std::string> out;
    for (const std::string& line : server_.CommandLines()) {
      // Matches the command without regard to case and keeps only what follows the six characters
      // of "xover ", such as "1000-11000".
      if (line.size() > 6 && strncasecmp(line.c_str(), "xover ", 6) == 0) out.push_back(line.substr(6));
    }
    // With three workers the chunks reach the server in any order; stoull stops reading at the
    // dash, so the sort is keyed on each range's start.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return std::stoull(a) < std::stoull(b); });
    return out;
  }

  TTestNewsServer server_;
  THeaderDownloadRig rig_;
};

TEST_F(HeaderDownloadServerTest, ListedRangesAreFetchedInChunks) {
  struct Case {
    const char* group;
    uint64_t low, high;
    std::vector<std::string> chunks;
  };
  // Chunks hold 10001 articles each: 1000..25000 gives 1000-11000, 11001-21001 and the
  // 3999-article rest 21002-25000, and the past-2^32 case checks that starts above 32 bits are
  // sent unchanged.
  const std::array<Case, 3> cases{{
      {"range.plain", 1000, 25000, {"1000-11000", "11001-21001", "21002-25000"}},
      {"range.past.2to32",
       5'000'000'000ULL,
       5'000'015'000ULL,
       {"5000000000-5000010000", "5000010001-5000015000"}},
      {"range.single", 7, 7, {"7-7"}},
  }};
  rig_.SetServer(server_.Host(), server_.Port());
  for (const auto& c : cases) {
    AddRange(c.group, c.low, c.high);
    rig_.Subscribe(c.group);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    TNewsGroup* g = rig_.Core().groups->FindByName(c.group);
    // Only the case's group stays enabled, so the pass yields exactly one report.
    for (TNewsGroup* other : rig_.Core().groups->Groups()) other->enabled = other == g;
    server_.ClearLog();
    const auto reports = rig_.RunPass();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].Ok()) << reports[0].rangeStatus;
    EXPECT_EQ(Xovers(), c.chunks);
    EXPECT_EQ(g->firstArt.load(), static_cast<int64_t>(c.low));
    EXPECT_EQ(g->lastArt.load(), static_cast<int64_t>(c.high));
    // Each article counts once, e.g. 25000 - 1000 + 1 = 24001 for range.plain.
    EXPECT_EQ(g->Headers().PartsHeld(), static_cast<int64_t>(c.high - c.low + 1));
    EXPECT_EQ(g->Headers().LoadedHigh(), static_cast<int64_t>(c.high));
  }

  // Nothing new: no XOVER; one new article: the highest stored one again.
  TNewsGroup* plain = rig_.Core().groups->FindByName("range.plain");
  for (TNewsGroup* other : rig_.Core().groups->Groups()) other->enabled = other == plain;
  server_.ClearLog();
  rig_.RunPass();
  EXPECT_TRUE(Xovers().empty());
  AddRange("range.plain", 1000, 25001);
  server_.ClearLog();
  rig_.RunPass();
  // The fetch restarts at the highest stored article, 25000, and the overlap is not counted twice:
  // 24001 + 1 = 24002.
  EXPECT_EQ(Xovers(), std::vector<std::string>{"25000-25001"});
  EXPECT_EQ(plain->Headers().PartsHeld(), 24002);
}

TEST_F(HeaderDownloadServerTest, HeaderLimitAndReload) {
  AddRange("limit.group", 1, 20000);
  rig_.SetServer(server_.Host(), server_.Port());
  TNewsGroup* g = rig_.Subscribe("limit.group");
  rig_.Core().config->limitHeadersEnabled = 1;
  rig_.Core().config->limitHeadersPerGroup = 5000;
  rig_.Core().config->Publish();
  rig_.RunPass();
  // With a limit of 5000 the low mark becomes 20000 - 5000 = 15000, so a single chunk of 5001
  // articles is fetched.
  EXPECT_EQ(Xovers(), std::vector<std::string>{"15000-20000"});
  EXPECT_TRUE(rig_.Logged("limiting low article to 15000 due to user-set header limit of 5000"));
  EXPECT_EQ(g->Headers().PartsHeld(), 5001);

  // Reload: the whole (limited) range again; the duplicate set keeps the
  // store as it was.
  TNewsGroup* const one[] = {g};
  rig_.Core().groups->RequestReload(one);
  server_.ClearLog();
  rig_.RunPass();
  EXPECT_EQ(Xovers(), std::vector<std::string>{"15000-20000"});
  EXPECT_EQ(g->reloadRequested.load(), 0);
  EXPECT_EQ(g->Headers().PartsHeld(), 5001);

  // The saved header file holds the store.
  THeaderManager check(*rig_.Core().strings, *rig_.Core().flagLock);
  check.SetPath(g->Headers().Path());
  EXPECT_EQ(check.Load().status, THeaderLoadStatus::Loaded);
  EXPECT_EQ(check.PartsHeld(), 5001);
}

TEST_F(HeaderDownloadServerTest, AFailedChunkEndsTheGroupWithAnError) {
  AddRange("broken.group", 1, 60000);
  AddRange("next.group", 1, 10);
  TFaultRule rule;
  rule.command = "XOVER";
  rule.contains = "10002-20002";
  rule.reply = "503 overview database broken";
  server_.AddFault(rule);
  // One retry, so the failing chunk is sent twice before the group gives up.
  rig_.Core().config->retryCount = 1;
  rig_.Core().config->numThreads = 1;  // chunks one after another
  rig_.Core().config->Publish();
  rig_.SetServer(server_.Host(), server_.Port());
  TNewsGroup* broken = rig_.Subscribe("broken.group");
  TNewsGroup* next = rig_.Subscribe("next.group");
  const auto reports = rig_.RunPass();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].failedChunks, 1);
  EXPECT_EQ(reports[0].chunkStatus, "error_doxover (-12): 503 overview database broken");
  EXPECT_TRUE(rig_.Logged("Error: failed to retrieve headers"));
  // One retry, and no chunk after the one given up; then the next group.
  EXPECT_EQ(Xovers(), (std::vector<std::string>{"1-10001", "1-10", "10002-20002", "10002-20002"}));
  EXPECT_EQ(broken->Headers().PartsHeld(), 10001);  // what arrived stays
  // The update request is cleared even though a chunk failed, so the group is not left pending.
  EXPECT_EQ(broken->updateRequested.load(), 0);
  EXPECT_TRUE(reports[1].Ok());
  EXPECT_EQ(next->Headers().PartsHeld(), 10);
}

TEST_F(HeaderDownloadServerTest, AChunkThatFailedBelowStoredArticlesIsFetchedNextTime) {
  // Three workers fetch three chunks at once; the middle one fails while the
  // one above it arrives, so the store's highest article lies above a hole.
  AddRange("holes.group", 1, 40000);
  // times = 1 fails the chunk only on the first pass; with retryCount 0 there is no retry, so the
  // second pass finds the server healthy.
  server_.AddFault(
      {.command = "XOVER", .contains = "10002-20002", .times = 1, .reply = "503 overview database broken"});
  rig_.Core().config->retryCount = 0;
  rig_.Core().config->Publish();
  rig_.SetServer(server_.Host(), server_.Port());
  TNewsGroup* g = rig_.Subscribe("holes.group");
  const auto first = rig_.RunPass();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].failedChunks, 1);
  // 30003 is the last article of the third chunk, 20003-30003.
  ASSERT_GE(g->Headers().LoadedHigh(), 30003) << "the chunk above the failed one arrived";
  // Parts held are all articles minus the failed 10001 minus those above LoadedHigh that have not
  // arrived; with LoadedHigh 40000 that is 10001 + 10001 + 9997 = 29999.
  EXPECT_EQ(g->Headers().PartsHeld(), 40000 - 10001 - (40000 - g->Headers().LoadedHigh()));

  server_.ClearLog();
  const auto second = rig_.RunPass();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].Ok()) << second[0].chunkStatus;
  const auto asked = Xovers();
  ASSERT_FALSE(asked.empty());
  // Starting at 10001, the last article of the whole first chunk, mirrors the 25000-25001 restart
  // in the first test.
  EXPECT_EQ(asked.front(), "10001-20001") << "the next update starts where the store stopped being whole";
  EXPECT_EQ(g->Headers().PartsHeld(), 40000);
}

TEST_F(HeaderDownloadServerTest, StopsEndThePassBetweenGroups) {
  // Both rounds share one rig and one server; the prefixes give each round its own pair of groups.
  for (bool graceful : {true, false}) {
    SCOPED_TRACE(graceful ? "graceful" : "forced");
    const std::string prefix = graceful ? "graceful." : "forced.";
    AddRange(prefix + "first", 1, 30000);
    AddRange(prefix + "second", 1, 100);
    // The first chunk of the first group takes a while, so the stop
    // arrives while it is in flight.
    server_.ClearFaults();
    TFaultRule slow;
    slow.command = "XOVER";
    slow.contains = "1-10001";
    slow.action = EFaultAction::Stall;
    slow.delay = std::chrono::milliseconds(1500);
    slow.times = 1;
    server_.AddFault(slow);
    rig_.Core().config->numThreads = 1;
    rig_.Core().config->Publish();
    rig_.SetServer(server_.Host(), server_.Port());
    // Groups of the previous round are disabled so that only this round's two groups are updated.
    for (TNewsGroup* g : rig_.Core().groups->Groups()) g->enabled = 0;
    TNewsGroup* first = rig_.Subscribe(prefix + "first");
    TNewsGroup* second = rig_.Subscribe(prefix + "second");
    server_.ClearLog();
    bool asked = false;
    // The hook runs on each loop turn and requests the stop only once, after the first group's
    // first XOVER has reached the server and is stalled there.
    const auto reports = rig_.RunPass([&] {
      if (!asked && rig_.Core().headerDownload->CurrentGroup() == first &&
          server_.CountCommands("xover") > 0) {
        asked = true;
        rig_.Core().threads->RequestStop(thread_number::header_download, graceful);
      }
    });
    ASSERT_TRUE(asked);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].stopped);
    // Graceful or forced, the chunk in flight is finished and kept, no further chunk is asked for,
    // and the second group is never started, so its update request stays set.
    EXPECT_EQ(Xovers(), std::vector<std::string>{"1-10001"});
    EXPECT_EQ(first->Headers().PartsHeld(), 10001);
    EXPECT_EQ(first->updateRequested.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(first->Headers().Path()));
    EXPECT_EQ(second->updateRequested.load(), 1);
    EXPECT_EQ(second->Headers().PartsHeld(), 0);
    // No graceful stop request is left pending for the next round.
    EXPECT_EQ(rig_.Core().threads->GracefulPending(), 0);
  }
}

}  // namespace
}  // namespace quillet
