// The message download controller through the real workers against the
// project's test server: whole files, classification folders, parts that
// never come, connections dropped mid-article, stops, damaged yEnc, full
// disks, folders that vanish, and NZB files with unusable segments.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <string>

#include "engine/thread_manager.h"
#include "integration/download_rig.h"
#include "support/fixture_posts.h"
#include "support/sample_posts.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::TDownloadRig;

class MessageDownloadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    rig_.SetServer(server_.Host(), server_.Port());
    server_.AddGroup(kGroupA);
    server_.AddGroup(kGroupB);
  }
  // Serves the sample posts and fetches the headers of both groups.
  void ServeSamples() {
    samples_ = BuildSamplePosts(kGroupA, kGroupB, {}, 6000);
    for (auto& s : samples_) {
      std::vector<TFixtureFile> one{s.file};
      PostToServer(server_, s.group, one);
      s.file = one[0];
    }
    a_ = rig_.Subscribe(kGroupA);
    b_ = rig_.Subscribe(kGroupB);
    rig_.RunPass();
  }
  const TSamplePost& Sample(const std::string& name) {
    for (const auto& s : samples_)
      if (s.file.name == name) return s;
    ADD_FAILURE() << name;
    return samples_.front();
  }
  int Articles(const std::string& messageId) { return server_.CountCommands("ARTICLE " + messageId); }

  static constexpr const char* kGroupA = "alt.binaries.pictures.quillet";
  static constexpr const char* kGroupB = "alt.binaries.quillet.misc";
  TTestNewsServer server_;
  TDownloadRig rig_;
  std::vector<TSamplePost> samples_;
  TNewsGroup* a_ = nullptr;
  TNewsGroup* b_ = nullptr;
};

TEST_F(MessageDownloadServerTest, EveryKindOfPostIsDecodedIntoItsGroupsFolder) {
  ServeSamples();
  const char* names[] = {"sunset.bmp", "holiday.7z", "notes.pdf", "tool.exe", "garden.bmp"};
  for (const char* n : names) {
    const TSamplePost& s = Sample(n);
    ASSERT_TRUE(rig_.Pick(s.group == kGroupA ? a_ : b_, s.file.name)) << n;
  }
  const auto reports = rig_.Download(5);
  ASSERT_EQ(reports.size(), 5U);
  const std::string& dl = rig_.Core().config->downloadDir;
  for (size_t i = 0; i < reports.size(); ++i) {
    const TSamplePost& s = Sample(names[i]);
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    // classifyMode 1: the group without its hierarchy prefix.
    const std::string folder = s.group == kGroupA ? "quillet" : "quillet.misc";
    EXPECT_EQ(reports[i].outputPath, dl + "/" + folder + "/" + s.file.name);
    EXPECT_EQ(test::ReadFile(reports[i].outputPath), s.file.data);
  }
  // History: one entry per file with its flags, name and folder; the queue
  // entries are done; no message file is left behind.
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 5U);
  for (TQueueEntry* e : history) {
    EXPECT_EQ(e->status, task_status::success);
    EXPECT_TRUE(TestFlags(*e->header, header_flag::Success | header_flag::Done | header_flag::History));
    EXPECT_FALSE(TestFlags(*e->header, header_flag::Error | header_flag::Downloading));
    EXPECT_FALSE(rig_.Text(e->fileName).empty());
    // The article bytes received; the overview counts them a little differently.
    EXPECT_NEAR(static_cast<double>(e->bytesDown), static_cast<double>(e->header->size), 32.0);
  }
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadServerTest, APartMissingAfterRetriesEndsTheFileWithTheServersReply) {
  ServeSamples();
  rig_.Core().config->numThreads = 1;
  rig_.Core().config->retryCount = 2;
  rig_.Core().config->Publish();
  const TSamplePost& s = Sample("holiday.7z");
  ASSERT_EQ(s.file.parts.size(), 3U);
  // Parts picked from a group's headers are fetched by number.
  TFaultRule gone;
  gone.command = "ARTICLE";
  gone.contains = "ARTICLE " + std::to_string(s.file.parts[1].number);
  gone.reply = "430 no such article";
  server_.AddFault(gone);
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  server_.ClearLog();
  const auto reports = rig_.Download(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].status, task_status::error_dogetmessage);
  EXPECT_EQ(reports[0].error, "430 no such article");
  EXPECT_EQ(server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[1].number)), 3);  // 1 + retrycount
  EXPECT_EQ(server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[2].number)), 0);  // never submitted
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_TRUE(TestFlags(*history[0]->header, header_flag::Error));
  EXPECT_EQ(rig_.Text(history[0]->errorMessage), "430 no such article");
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadServerTest, AConnectionDroppedMidArticleIsRecoveredByTheRetry) {
  ServeSamples();
  const TSamplePost& s = Sample("holiday.7z");
  TFaultRule drop;
  drop.command = "ARTICLE";
  drop.contains = "ARTICLE " + std::to_string(s.file.parts[1].number);
  drop.action = EFaultAction::Truncate;
  drop.bytes = 3000;
  drop.times = 1;
  server_.AddFault(drop);
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  const auto reports = rig_.Download(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
  EXPECT_EQ(test::ReadFile(reports[0].outputPath), s.file.data);
  // The bytes of the cut article were taken back: the count is the file's.
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_NEAR(static_cast<double>(history[0]->bytesDown), static_cast<double>(history[0]->header->size), 32.0);
}

TEST_F(MessageDownloadServerTest, GracefulStopFinishesTheFileForcedStopAbortsIt) {
  ServeSamples();
  rig_.Core().config->numThreads = 1;
  rig_.Core().config->Publish();
  const TSamplePost& s = Sample("holiday.7z");
  // Part 2 is slow in coming, so the stops arrive while the file downloads.
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.contains = "ARTICLE " + std::to_string(s.file.parts[1].number);
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(1500);
  server_.AddFault(slow);
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  ASSERT_TRUE(rig_.Pick(a_, "sunset.bmp"));
  TCoreContext& core = rig_.Core();
  bool asked = false;
  // Graceful (one Disconnect): the file in hand completes, the next stays queued.
  auto reports = rig_.Download(1, 60000, [&] {
    if (!asked && server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[1].number)) > 0) {
      core.Disconnect();
      asked = true;
    }
  });
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
  EXPECT_TRUE(rig_.Loop().RunUntil(
      [&] { return core.threads->Snapshot(core.messageDownload->ThreadRec()).waiting == 1; }, 30000));
  EXPECT_EQ(rig_.History().size(), 1U);
  EXPECT_GT(core.queue->PeekNextSize(), 0);  // the picture waits

  // Forced (Disconnect twice): the remaining parts are not submitted. The
  // archive goes to the top again.
  TQueueSelection all;
  core.queue->GetSelection(nullptr, all, true);
  core.queue->MarkForRedownload(all);
  TQueueSelection first;
  first.entries.push_back(all.entries[0]);
  core.queue->MoveToTop(first);
  server_.ClearLog();
  asked = false;
  reports = rig_.Download(1, 60000, [&] {
    if (!asked && server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[1].number)) > 0) {
      core.Disconnect();
      core.Disconnect();
      asked = true;
    }
  });
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].error, TMessageDownload::kAbortedByUser);
  EXPECT_EQ(reports[0].status, task_status::error_terminated);
  EXPECT_EQ(server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[2].number)), 0);
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadServerTest, LowDiskSpaceKeepsTheEntryQueuedWithTheIdleText) {
  ServeSamples();
  TCoreContext& core = rig_.Core();
  rig_.StartAll();
  std::atomic<int64_t> free{1000};
  core.messageDownload->SetFreeSpaceSource([&](const std::string&) { return free.load(); });
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  core.threads->Wake(thread_number::message_download);
  EXPECT_TRUE(rig_.Loop().RunUntil(
      [&] {
        return core.threads->Snapshot(core.messageDownload->ThreadRec()).idleText.find("low disk space") !=
               std::string::npos;
      },
      30000));
  EXPECT_EQ(core.threads->Snapshot(core.messageDownload->ThreadRec()).idleText, "Download dir has low disk space");
  EXPECT_EQ(rig_.History().size(), 0U);
  EXPECT_GT(core.queue->PeekNextSize(), 0);
  // Room again: the file downloads.
  free = -1;
  const auto reports = rig_.Download(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
}

// With the work and download folders on one disk, a file that goes through
// message files is there twice before they go, and the check before the
// download asks room for both; a yEnc file decoded as its articles arrive is
// written once and needs room for once. Room for one and a half times the
// file here: only the file written once starts.
TEST_F(MessageDownloadServerTest, TheSpaceCheckCountsAFileTwiceOnlyWhereItIsWrittenTwice) {
  ServeSamples();
  TCoreContext& core = rig_.Core();
  rig_.StartAll();
  const std::string workDir = core.config->workDir;
  std::atomic<int64_t> free{-1};
  std::atomic<int> workAsked{0}, othersAsked{0};
  core.messageDownload->SetFreeSpaceSource([&](const std::string& dir) {
    ++(dir == workDir ? workAsked : othersAsked);
    return free.load();
  });
  struct {
    const char* name;
    int64_t directMinArticle;  // TMessageDownload::SetDirectMinArticle
    bool starts;
  } cases[] = {
      {"notes.pdf", 1, false},    // UUencoded: through message files whatever its articles' size
      {"holiday.7z", -1, false},  // yEnc through message files
      {"holiday.7z", 1, true},    // yEnc decoded on arrival
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.directMinArticle));
    const TSamplePost& s = Sample(c.name);
    core.messageDownload->SetDirectMinArticle(c.directMinArticle);
    ASSERT_TRUE(rig_.Pick(s.group == kGroupA ? a_ : b_, s.file.name));
    const int64_t size = core.queue->PeekNextSize();
    ASSERT_GT(size, 0);
    free = size + size / 2 + TMessageDownload::kSpareBytes;
    workAsked = 0;
    othersAsked = 0;
    if (c.starts) {
      const auto reports = rig_.Download(1);
      ASSERT_EQ(reports.size(), 1U);
      EXPECT_TRUE(reports[0].ok) << reports[0].error;
      continue;
    }
    core.threads->Wake(thread_number::message_download);
    // Refused, the check comes round again after its idle second without
    // asking about the work folder; let through, it asks about both at once.
    ASSERT_TRUE(rig_.Loop().RunUntil([&] { return othersAsked >= 2 || workAsked > 0; }, 30000));
    EXPECT_EQ(workAsked, 0);
    EXPECT_EQ(core.threads->Snapshot(core.messageDownload->ThreadRec()).idleText, "Download dir has low disk space");
    EXPECT_EQ(rig_.History().size(), 0U);
    TQueueSelection all;
    core.queue->GetSelection(nullptr, all, true);
    core.queue->RemoveEntries(all);
  }
}

TEST_F(MessageDownloadServerTest, DamagedYencEndsWithErrorAndKeepsTheFile) {
  server_.AddGroup("alt.binaries.damaged");
  auto files = BuildFixturePosts({.group = "alt.binaries.damaged", .files = 1, .minParts = 2, .maxParts = 2,
                                  .partSize = 3000});
  // One data byte of part 2 changed: its CRC no longer matches.
  std::string& text = files[0].parts[1].text;
  const size_t at = text.find("=ypart");
  const size_t line = text.find("\r\n", at) + 2;
  text[line + 5] = text[line + 5] == 'a' ? 'b' : 'a';
  PostToServer(server_, "alt.binaries.damaged", files);
  TNewsGroup* g = rig_.Subscribe("alt.binaries.damaged");
  rig_.RunPass();
  ASSERT_TRUE(rig_.Pick(g, files[0].name));
  const auto reports = rig_.Download(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].error, TMessageDownload::kYencCrcError);
  ASSERT_FALSE(reports[0].outputPath.empty());
  EXPECT_TRUE(std::filesystem::exists(reports[0].outputPath));
  EXPECT_EQ(std::filesystem::file_size(reports[0].outputPath), files[0].data.size());
}

TEST_F(MessageDownloadServerTest, AVanishedWorkFolderFailsTheFileAndTheNextOneWorks) {
  ServeSamples();
  TCoreContext& core = rig_.Core();
  core.config->numThreads = 1;
  core.config->retryCount = 0;
  core.config->Publish();
  const TSamplePost& s = Sample("holiday.7z");
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.contains = "ARTICLE " + std::to_string(s.file.parts[0].number);
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(800);
  slow.times = 1;
  server_.AddFault(slow);
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  ASSERT_TRUE(rig_.Pick(a_, "sunset.bmp"));
  bool removed = false;
  const auto reports = rig_.Download(2, 60000, [&] {
    if (!removed && server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[0].number)) > 0) {
      std::filesystem::remove_all(core.config->workDir);
      removed = true;
    }
  });
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].status, task_status::error_create_file);
  EXPECT_FALSE(reports[0].error.empty());
  // The folder is made again for the next file.
  EXPECT_TRUE(reports[1].ok) << reports[1].error;
}

TEST_F(MessageDownloadServerTest, NzbFilesDownloadByMessageIdAndUnusableSegmentsFailCleanly) {
  ServeSamples();
  TCoreContext& core = rig_.Core();
  rig_.StartAll();
  const TSamplePost& s = Sample("holiday.7z");
  std::string text = BuildFixtureNzb({"alt.binaries.not.here", kGroupA}, {s.file, s.file});
  // The second file's last segment loses its message-id.
  const std::string id = s.file.parts[2].messageId.substr(1, s.file.parts[2].messageId.size() - 2);
  text.replace(text.rfind(id), id.size(), "");
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(text, "samples.nzb")) << nzb.Error();
  for (const auto& f : nzb.Files()) {
    const auto parts = BuildNzbPartList(*f, *core.groups, *core.tempGroups);
    core.queue->AddNzbFile(f.get(), NzbHeaderInfo(*f, *core.strings), FirstGroup(*parts));
  }
  server_.ClearLog();
  const auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
  EXPECT_EQ(test::ReadFile(reports[0].outputPath), s.file.data);
  EXPECT_EQ(Articles(s.file.parts[0].messageId), 2);  // by message-id, once per file
  EXPECT_FALSE(reports[1].ok);
  EXPECT_NE(reports[1].error.find("no message-id"), std::string::npos) << reports[1].error;
  // NZB entries never reach the queue file.
  ASSERT_TRUE(core.queue->Save(false));
  EXPECT_EQ(test::ReadFile(core.config->queuePath).find("holiday"), std::string::npos);
}

TEST_F(MessageDownloadServerTest, RemovingTheFileBeingDownloadedCancelsItAndKeepsNothing) {
  ServeSamples();
  TCoreContext& core = rig_.Core();
  core.config->numThreads = 1;
  core.config->Publish();
  const TSamplePost& s = Sample("holiday.7z");
  ASSERT_EQ(s.file.parts.size(), 3U);
  // Part 1 is slow in coming: the file is removed while it downloads.
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.contains = "ARTICLE " + std::to_string(s.file.parts[0].number);
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(1500);
  server_.AddFault(slow);
  ASSERT_TRUE(rig_.Pick(a_, "holiday.7z"));
  ASSERT_TRUE(rig_.Pick(Sample("sunset.bmp").group == kGroupA ? a_ : b_, "sunset.bmp"));
  server_.ClearLog();
  bool removed = false;
  const auto reports = rig_.Download(1, 120000, [&] {
    if (removed || server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[0].number)) == 0) return;
    TQueueSelection first;
    first.entries.push_back(core.queue->Snapshot().at(0));
    core.queue->RemoveEntries(first);
    removed = true;
  });
  ASSERT_TRUE(removed);
  // The next file downloads as usual; of the removed one nothing is kept.
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].subject.find("holiday"), std::string::npos) << reports[0].subject;
  EXPECT_TRUE(reports[0].ok) << reports[0].error;
  EXPECT_EQ(server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[1].number)), 0);
  EXPECT_EQ(server_.CountCommands("ARTICLE " + std::to_string(s.file.parts[2].number)), 0);
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(rig_.Text(history[0]->fileName), "sunset.bmp");
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(core.config->downloadDir, ec))
    EXPECT_NE(e.path().filename(), "holiday.7z") << e.path();
  EXPECT_EQ(rig_.MessageFiles(), 0);
  const auto queue = core.queue->Snapshot();
  ASSERT_EQ(queue.size(), 1U);
  EXPECT_FALSE(TestFlags(*rig_.Records(a_, "holiday.7z").at(0), header_flag::Downloading | header_flag::InQueue |
                                                                        header_flag::Success | header_flag::Error));
}

TEST(MessageDownloadFolders, OutputDirectoryByClassifyMode) {
  const struct {
    int mode;
    const char* group;
    const char* out;
  } cases[] = {
      {1, "alt.binaries.pictures.erotica.blondes", "/dl/blondes"},
      {1, "alt.binaries.multimedia.cartoons", "/dl/multimedia.cartoons"},
      {1, "Alt.Binaries.Pictures.cats", "/dl/cats"},
      {1, "alt.test", "/dl/test"},
      {1, "comp.lang.c", "/dl/comp.lang.c"},
      {2, "alt.binaries.test", "/dl/alt.binaries.test"},
      {0, "alt.binaries.test", "/dl"},
      {2, "nzb:a/../b", "/dl/nzb:a_.._b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMessageDownload::OutputDirectory("/dl", c.mode, c.group), c.out) << c.group;
  }
  EXPECT_EQ(TMessageDownload::OutputDirectory("/dl/", 1, "alt.binaries.x"), "/dl/x");
  EXPECT_TRUE(TMessageDownload::SameFileSystem("/tmp/none/of/this", "/tmp"));
}

}  // namespace
}  // namespace quillet
