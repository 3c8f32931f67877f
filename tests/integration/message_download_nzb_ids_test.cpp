// NZB downloads whose message-ids are odd, through the real workers against
// the project's test server: segments listed twice (one fetch per
// message-id, one segment per number), ids as long as a server takes them,
// ids that differ only in characters a file name cannot hold; and the
// per-file debug log that follows the decoded file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "integration/download_rig.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::TDownloadRig;

// One file element: its subject and its segments as (number, message-id
// without brackets).
struct TNzbListing {
  std::string subject;
  std::vector<std::pair<int, std::string>> segments;
};

std::string Bare(const std::string& id) {
  return id.substr(1, id.size() - 2);
}

// Output names are lower case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class MessageDownloadNzbIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    rig_.SetServer(server_.Host(), server_.Port());
    server_.AddGroup(kGroup);
    rig_.Subscribe(kGroup);
  }

  // Builds yEnc files; `ids` (when given) replaces the message-ids of the
  // parts of each file, in order.
  std::vector<TFixtureFile> Build(int count, int parts,
                                  const std::vector<std::vector<std::string>>& ids = {}) {
    auto files = BuildFixturePosts({.group = kGroup,
                                    .files = count,
                                    .minParts = parts,
                                    .maxParts = parts,
                                    .partSize = 3000,
                                    .seed = ++seed_,
                                    .firstFile = built_});
    built_ += count;
    for (size_t f = 0; f < ids.size() && f < files.size(); ++f) {
      for (size_t p = 0; p < ids[f].size() && p < files[f].parts.size(); ++p) {
        TFixturePart& part = files[f].parts[p];
        const std::string header = "Message-ID: " + part.messageId + "\r\n";
        const size_t at = part.text.find(header);
        EXPECT_NE(at, std::string::npos);
        part.messageId = "<" + ids[f][p] + ">";
        if (at != std::string::npos)
          part.text.replace(at, header.size(), "Message-ID: " + part.messageId + "\r\n");
      }
    }
    return files;
  }
  // Stores the parts in the server by message-id (no group listing needed).
  void Serve(std::vector<TFixtureFile>& files) { PostToServer(server_, kGroup, files); }

  // Queues every file of an NZB document made of the listings.
  void QueueNzb(const std::vector<TNzbListing>& listings) {
    std::string text = "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const auto& l : listings) {
      text += " <file poster=\"p@example.com\" date=\"1700000000\" subject=\"" + l.subject + "\">\n";
      text += "  <groups><group>" + std::string(kGroup) + "</group></groups>\n  <segments>\n";
      for (const auto& [number, id] : l.segments)
        text += "   <segment bytes=\"3000\" number=\"" + std::to_string(number) + "\">" + id + "</segment>\n";
      text += "  </segments>\n </file>\n";
    }
    text += "</nzb>\n";
    nzbs_.push_back(std::make_unique<TNzb>());
    TNzb& nzb = *nzbs_.back();
    ASSERT_TRUE(nzb.ParseBuffer(text, "odd.nzb")) << nzb.Error();
    TCoreContext& core = rig_.Core();
    for (const auto& f : nzb.Files()) {
      const auto parts = BuildNzbPartList(*f, *core.groups, *core.tempGroups);
      ASSERT_NE(core.queue->AddNzbFile(f.get(), NzbHeaderInfo(*f, *core.strings), FirstGroup(*parts)),
                nullptr);
    }
  }
  int Articles(const std::string& messageId) { return server_.CountCommands("ARTICLE " + messageId); }
  std::vector<std::string> Downloaded() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(rig_.Core().config->downloadDir, ec))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr const char* kGroup = "alt.binaries.quillet.ids";
  TTestNewsServer server_;
  TDownloadRig rig_;
  std::vector<std::unique_ptr<TNzb>> nzbs_;  // queue entries point into them
  uint32_t seed_ = 70;
  int built_ = 0;
};

TEST_F(MessageDownloadNzbIdsTest, SegmentsListedTwiceAreFetchedOnceAndDecodedWhole) {
  auto files = Build(2, 3);
  Serve(files);
  const TFixtureFile& f = files[0];
  const TFixtureFile& g = files[1];
  const std::string p1 = Bare(f.parts[0].messageId), p2 = Bare(f.parts[1].messageId),
                    p3 = Bare(f.parts[2].messageId);
  QueueNzb({
      // Part 2 twice under its number; part 3's id once more as a part 4; a
      // second listing of part 1 without a usable id.
      {f.name + " (1/3)", {{1, p1}, {2, p2}, {2, p2}, {3, p3}, {4, p3}, {1, "not usable"}}},
      // The same file again, after another one: once per file.
      {g.name + " (1/3)",
       {{3, Bare(g.parts[2].messageId)}, {1, Bare(g.parts[0].messageId)}, {2, Bare(g.parts[1].messageId)}}},
      {f.name + " again (1/3)", {{1, p1}, {2, p2}, {3, p3}}},
  });
  server_.ClearLog();
  const auto reports = rig_.Download(3);
  ASSERT_EQ(reports.size(), 3U);
  const std::string* expected[] = {&f.data, &g.data, &f.data};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    EXPECT_FALSE(reports[i].incomplete);
    EXPECT_EQ(test::ReadFile(reports[i].outputPath), *expected[i]);
  }
  // One fetch per message-id and file.
  for (const std::string* id : {&p1, &p2, &p3}) EXPECT_EQ(Articles("<" + *id + ">"), 2) << *id;
  EXPECT_EQ(Articles("<" + Bare(g.parts[0].messageId) + ">"), 1);
  // No partial copy anywhere: the files and the second copy's unique name.
  const std::string name = Lower(f.name);
  const std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  std::vector<std::string> want = {name, Lower(g.name), stem + "(1)" + ext};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Downloaded(), want);
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadNzbIdsTest, LongAndLookAlikeMessageIdsEachGetTheirOwnMessageFile) {
  // Ids of the longest length a server takes, and ids that differ only in
  // "@" against "_" or "/" against ":", within one file.
  const std::string run = std::to_string(::getpid()) + "." + std::to_string(seed_);
  const std::string longId = std::string(250 - run.size() - 8, 'l') + "." + run + "@q.test";
  ASSERT_EQ(longId.size(), 250U);
  auto files =
      Build(2, 3,
            {{longId, std::string(249 - run.size() - 8, 'm') + "." + run + "@q.test", "short." + run + "@q"},
             {"same." + run + "@q.test", "same." + run + "_q.test", "same/" + run + ":q.test"}});
  Serve(files);
  QueueNzb({
      {files[0].name,
       {{1, Bare(files[0].parts[0].messageId)},
        {2, Bare(files[0].parts[1].messageId)},
        {3, Bare(files[0].parts[2].messageId)}}},
      {files[1].name,
       {{1, Bare(files[1].parts[0].messageId)},
        {2, Bare(files[1].parts[1].messageId)},
        {3, Bare(files[1].parts[2].messageId)}}},
  });
  TCoreContext& core = rig_.Core();
  core.config->saveDebugLog = 1;
  core.config->Publish();
  const auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    EXPECT_EQ(test::ReadFile(reports[i].outputPath), files[i].data);
    // The debug log went beside the file and tells of every part.
    const std::string log = test::ReadFile(reports[i].outputPath + ".debug");
    for (const auto& p : files[i].parts)
      EXPECT_NE(log.find(Bare(p.messageId)), std::string::npos) << p.messageId;
  }
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadNzbIdsTest, TheDebugLogNeverReplacesAFileBesideTheOutput) {
  auto files = Build(1, 2);
  Serve(files);
  TCoreContext& core = rig_.Core();
  core.config->saveDebugLog = 1;
  core.config->classifyMode = 0;  // straight into the download folder
  core.config->Publish();
  // A file already has the name the log would take.
  fs::create_directories(core.config->downloadDir);
  const fs::path taken = fs::path(core.config->downloadDir) / (Lower(files[0].name) + ".debug");
  { std::ofstream(taken) << "the user's own file"; }
  QueueNzb(
      {{files[0].name, {{1, Bare(files[0].parts[0].messageId)}, {2, Bare(files[0].parts[1].messageId)}}}});
  const auto reports = rig_.Download(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
  EXPECT_EQ(test::ReadFile(taken), "the user's own file");
  // The log takes the next free name, as a decoded file would.
  const fs::path output = fs::path(core.config->downloadDir) / Lower(files[0].name);
  EXPECT_EQ(reports[0].outputPath, output.string());
  const std::string log = test::ReadFile(output.string() + "(1).debug");
  EXPECT_NE(log.find("launching message task"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillet
