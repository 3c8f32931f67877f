// The post-processing service in a whole core against the project's test
// server: picked files that share a base name with a .par2 file are one set,
// processed once its last file is decoded; its status lands on the set's
// history entries and its lines on the message download's log page; a full
// disk during the unpack keeps the archives. Sets made with zip and par2.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "controllers/post_service.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "integration/download_rig.h"
#include "support/encoders.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::TDownloadRig;

constexpr const char* kGroup = "alt.binaries.quillet.post";

class PostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLET_NEED_TOOLS();
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    rig_.SetServer(server_.Host(), server_.Port());
    server_.AddGroup(kGroup);
  }

  // A zip of one payload and its par2 files, posted as yEnc files; "other.bin"
  // (no par2 of its base) is posted beside them.
  void PostZipSet() {
    const fs::path made = scratch_.path();
    test::WriteFile(made / "payload.dat", payload_);
    ASSERT_EQ(test::RunTool({"zip", "-q", "-0", "movie.zip", "payload.dat"}, made.string()), 0);
    fs::remove(made / "payload.dat");
    ASSERT_EQ(test::RunTool({"par2", "c", "-q", "-s4096", "-c3", "movie.par2", "movie.zip"}, made.string()), 0);
    test::WriteFile(made / "other.bin", test::RandomBytes(5000, 9));
    int f = 0;
    for (const auto& name : test::FilesIn(made)) {
      TFixtureFile fx;
      fx.name = name;
      fx.from = "poster@example.com";
      fx.data = test::ReadFile(made / name);
      const auto bodies = ref::YencMultiPart(name, fx.data, 20000);
      for (size_t p = 0; p < bodies.size(); ++p) {
        TFixturePart part;
        part.part = static_cast<int>(p + 1);
        part.messageId = "<ps." + std::to_string(f) + "." + std::to_string(p) + "@quillet.test>";
        part.subject = "\"" + name + "\" yEnc (" + std::to_string(p + 1) + "/" + std::to_string(bodies.size()) + ")";
        part.text = ref::Article({"From: " + fx.from, "Newsgroups: " + std::string(kGroup), "Subject: " + part.subject,
                                  "Message-ID: " + part.messageId},
                                 bodies[p]);
        fx.parts.push_back(std::move(part));
      }
      std::vector<TFixtureFile> one{fx};
      PostToServer(server_, kGroup, one);
      names_.push_back(name);
      ++f;
    }
    group_ = rig_.Subscribe(kGroup);
    rig_.RunPass();
  }
  // Picks every posted file, downloads them and waits for the service.
  void DownloadAll() {
    for (const auto& n : names_) ASSERT_TRUE(rig_.Pick(group_, "\"" + n + "\""));
    const auto reports = rig_.Download(names_.size());
    for (const auto& r : reports) EXPECT_TRUE(r.ok) << r.subject << ": " << r.error;
    // A file's report comes before its notice reaches the service: wait
    // for every notice, not only for the service to be idle.
    ASSERT_TRUE(rig_.Core().postService->WaitIdleAfter(names_.size(), 120000));
  }
  fs::path Out() { return fs::path(rig_.Core().config->downloadDir) / "quillet.post"; }
  std::string PostStatusOf(const std::string& name) {
    for (TQueueEntry* e : rig_.History())
      if (rig_.Text(e->fileName) == name) return e->postStatus ? rig_.Text(e->postStatus) : std::string();
    return "(not in the history)";
  }

  TTestNewsServer server_;
  TDownloadRig rig_;
  test::TTempDir scratch_{"ps-made"};
  const std::string payload_ = test::RandomBytes(70000, 4);
  std::vector<std::string> names_;
  TNewsGroup* group_ = nullptr;
};

TEST_F(PostServiceTest, PickedFilesWithAPar2FileAreOneSetUnpackedOnceTheLastIsIn) {
  PostZipSet();
  if (HasFatalFailure()) return;
  rig_.Core().config->recycle = 0;  // deleted, not sent to the trash of whoever runs the test
  rig_.Core().config->Publish();
  rig_.StartAll();
  DownloadAll();
  if (HasFatalFailure()) return;
  const auto results = rig_.Core().postService->Results();
  ASSERT_EQ(results.size(), 1u) << "one set, processed once";
  EXPECT_EQ(results[0].name, "movie");
  EXPECT_EQ(results[0].result.status, "unpacked");
  EXPECT_TRUE(test::ReadFile(Out() / "movie" / "payload.dat") == payload_);
  // The archive and its par2 files are gone; the file outside the set stays.
  EXPECT_FALSE(fs::exists(Out() / "movie.zip"));
  EXPECT_FALSE(fs::exists(Out() / "movie.par2"));
  EXPECT_TRUE(fs::exists(Out() / "other.bin"));
  for (const auto& n : names_) EXPECT_EQ(PostStatusOf(n), n == "other.bin" ? "" : "unpacked") << n;
  // The lines reach the message download's log page (posted to the main
  // thread, which takes them as its loop runs).
  TLogList& page = rig_.Core().logs->Page(TLogRouter::PageForThread(thread_number::message_download));
  auto said = [&] {
    for (const auto& line : page.Lines())
      if (line == "Post-processing \"movie\" ended: unpacked") return true;
    return false;
  };
  EXPECT_TRUE(rig_.Loop().RunUntil(said, 30000));
}

// The queue marks a file finished before its notice reaches the service.
// Here the notice of the archive, downloaded first, is held back until the
// other files' notices were all taken: the set must wait for it rather than
// run on the queue's word, and then run once.
TEST_F(PostServiceTest, APickedSetWaitsForTheNoticeOfAFileTheQueueCallsFinished) {
  PostZipSet();
  if (HasFatalFailure()) return;
  rig_.Core().config->recycle = 0;
  rig_.Core().config->Publish();
  rig_.StartAll();
  TPostService* service = rig_.Core().postService.get();
  std::mutex mutex;
  std::vector<TPostService::TDecodedFile> held;
  auto toService = [](const TMessageDownload::TDecodedNotice& n) {
    return TPostService::TDecodedFile{n.dir, n.name, n.subject, n.ok, n.nzbFile, n.parts, n.header};
  };
  struct TUnhook {
    TMessageDownload* download;
    ~TUnhook() { download->SetDecodedHook(nullptr); }
  } unhook{rig_.Core().messageDownload.get()};
  rig_.Core().messageDownload->SetDecodedHook([&](const TMessageDownload::TDecodedNotice& n) {
    if (n.name == "movie.zip") {
      std::lock_guard guard(mutex);
      held.push_back(toService(n));
      return;
    }
    service->FileDecoded(toService(n));
  });
  // The archive first in the queue: it is finished before every par2 file.
  ASSERT_TRUE(rig_.Pick(group_, "\"movie.zip\""));
  for (const auto& n : names_) {
    if (n != "movie.zip") {
      ASSERT_TRUE(rig_.Pick(group_, "\"" + n + "\""));
    }
  }
  const auto reports = rig_.Download(names_.size());
  for (const auto& r : reports) EXPECT_TRUE(r.ok) << r.subject << ": " << r.error;
  ASSERT_TRUE(service->WaitIdleAfter(names_.size() - 1, 120000));
  EXPECT_TRUE(service->Results().empty()) << "the set ran before the archive's notice came: "
                                          << service->Results()[0].result.status;
  {
    std::lock_guard guard(mutex);
    ASSERT_EQ(held.size(), 1u);
    service->FileDecoded(held[0]);
  }
  ASSERT_TRUE(service->WaitIdleAfter(names_.size(), 120000));
  const auto results = service->Results();
  ASSERT_EQ(results.size(), 1u) << "one set, processed once";
  EXPECT_EQ(results[0].result.status, "unpacked");
  EXPECT_TRUE(test::ReadFile(Out() / "movie" / "payload.dat") == payload_);
}

TEST_F(PostServiceTest, AFullDiskDuringTheUnpackKeepsTheArchivesAndSaysSo) {
  PostZipSet();
  if (HasFatalFailure()) return;
  rig_.StartAll();
  rig_.Core().postService->SetFreeSpaceSource([](const std::string&) -> int64_t { return 20000; });
  DownloadAll();
  if (HasFatalFailure()) return;
  const auto results = rig_.Core().postService->Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].result.ok);
  EXPECT_NE(results[0].result.status.find("free space"), std::string::npos) << results[0].result.status;
  for (const auto& n : names_) EXPECT_TRUE(fs::exists(Out() / n)) << n;
  EXPECT_FALSE(fs::exists(Out() / "movie" / "payload.dat"));
  EXPECT_EQ(PostStatusOf("movie.zip"), results[0].result.status);
}

TEST_F(PostServiceTest, SwitchedOffNothingIsTouched) {
  PostZipSet();
  if (HasFatalFailure()) return;
  rig_.Core().config->postProcess = 0;
  rig_.Core().config->Publish();
  rig_.StartAll();
  DownloadAll();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(rig_.Core().postService->Results().empty());
  for (const auto& n : names_) EXPECT_TRUE(fs::exists(Out() / n)) << n;
  EXPECT_FALSE(fs::exists(Out() / "movie"));
}

TEST(Par2SetNames, WhatBelongsToABase) {
  struct {
    const char* file;
    const char* base;
    bool in;
  } cases[] = {
      {"movie.mkv", "movie", true},        {"Movie.part01.rar", "movie", true}, {"movie.7z.001", "movie", true},
      {"movie.vol03+04.par2", "movie", true}, {"movie", "movie", true},        {"movies.mkv", "movie", false},
      {"mov.mkv", "movie", false},         {"x.mkv", "", false},               {"a.b.c", "a.b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(BelongsToPar2Set(c.file, c.base), c.in) << c.file << " / " << c.base;
}

TEST(Par2VolumeChoice, TheFewestBlocksThatCoverTheNeed) {
  struct {
    std::vector<int> blocks;
    int wanted;
    std::vector<size_t> chosen;
  } cases[] = {
      {{1, 2, 4, 8, 9}, 13, {2, 4}},     // 4 + 9: as few blocks as 1 + 4 + 8, fewer volumes
      {{1, 2, 8}, 9, {0, 2}},            // exactly
      {{1, 2, 4, 8, 1}, 13, {0, 2, 3}},  // ties of the same size: the first ones
      {{8, 8, 8}, 3, {0}},               // more than needed when no smaller one exists
      {{5, 3, 3}, 6, {1, 2}},            // not the biggest first (5 + 3 = 8 > 6)
      {{1, 2}, 5, {0, 1}},               // all fall short: all of them
      {{4, 4}, 0, {}},                   // nothing wanted
      {{}, 3, {}},
      {{0, 3}, 2, {1}},  // a volume of no blocks is no help
  };
  for (const auto& c : cases) {
    std::string what;
    for (int b : c.blocks) what += std::to_string(b) + " ";
    EXPECT_EQ(ChooseVolumes(c.blocks, c.wanted), c.chosen) << what << "-> " << c.wanted;
  }
  // Many volumes of equal size: just as many as needed.
  const std::vector<int> many(200, 40);
  EXPECT_EQ(ChooseVolumes(many, 401).size(), 11u);
}

}  // namespace
}  // namespace quillet
