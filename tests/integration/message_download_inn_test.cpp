// The whole road against INN 2: sample posts of every encoding posted with
// unique Message-IDs, subscribed, headers fetched, picked, downloaded,
// decoded and compared byte for byte; the history and the queue survive a
// restart; the same files come again from an NZB in a temporary group, with
// and without validation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "controllers/message_val.h"
#include "engine/thread_manager.h"
#include "integration/download_rig.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/sample_posts.h"

namespace quillet {
namespace {

using test::TDownloadRig;

constexpr const char* kGroupA = "alt.binaries.quillet.test";
constexpr const char* kGroupB = "quillet.test.bin2";

std::vector<TSamplePost> PostSamples(const TInnEnv& inn) {
  auto samples = BuildSamplePosts(kGroupA, kGroupB, {}, 20000);
  TNntpClient client;
  EXPECT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  for (const auto& s : samples) {
    std::string error;
    EXPECT_TRUE(PostFixtures(client, {s.file}, &error)) << error;
  }
  return samples;
}

const TSamplePost& Find(const std::vector<TSamplePost>& samples, const std::string& kind, int nth = 0) {
  for (const auto& s : samples)
    if (s.kind == kind && nth-- == 0) return s;
  throw std::runtime_error("no sample " + kind);
}

// The start of a sample's subject up to its file name: unique to this run.
std::string Key(const TSamplePost& s) {
  const std::string& subject = s.file.parts[0].subject;
  return subject.substr(0, subject.find(s.file.name) + s.file.name.size());
}

// Shuts a core down from another thread while this one keeps its loop running.
void ShutDownCore(THeadlessMainLoop& loop, TCoreContext& core) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    core.Shutdown();
    done = true;
  });
  loop.RunUntil([&] { return done.load(); }, 60000);
  t.join();
}

TEST(MessageDownloadInn, SamplePostsArriveByteForByteAndTheListsSurviveARestart) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  const auto samples = PostSamples(inn);
  TDownloadRig rig;
  rig.SetServer(inn.host, inn.readerPort);
  TCoreContext& core = rig.Core();
  TNewsGroup* a = rig.Subscribe(kGroupA);
  TNewsGroup* b = rig.Subscribe(kGroupB);
  rig.RunPass();

  const TSamplePost* wanted[] = {&Find(samples, "yenc-archive"), &Find(samples, "uu"), &Find(samples, "xx"),
                                 &Find(samples, "mime"), &Find(samples, "yenc-picture")};
  for (const TSamplePost* s : wanted) {
    // The subject carries the run id, so other runs' posts are never picked.
    ASSERT_TRUE(rig.Pick(s->group == kGroupA ? a : b, Key(*s))) << s->kind;
  }
  const auto reports = rig.Download(5);
  ASSERT_EQ(reports.size(), 5U);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(wanted[i]->kind);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    const std::string folder = wanted[i]->group == kGroupA ? "quillet.test" : "quillet.test.bin2";
    EXPECT_EQ(reports[i].outputPath, core.config->downloadDir + "/" + folder + "/" + wanted[i]->file.name);
    EXPECT_EQ(test::ReadFile(reports[i].outputPath), wanted[i]->file.data);
  }
  EXPECT_EQ(rig.MessageFiles(), 0);

  // One file waits in the queue when the program ends.
  rig.StopDownloads();
  ASSERT_TRUE(rig.Pick(a, Key(Find(samples, "yenc-picture", 1))));
  ShutDownCore(rig.Loop(), core);
  ASSERT_TRUE(core.SaveQueues());

  // A second start reads both lists back.
  THeadlessMainLoop loop;
  {
    TCoreContext again(loop, rig.Settings());
    const auto history = again.history->Snapshot();
    ASSERT_EQ(history.size(), 5U);
    for (size_t i = 0; i < 5; ++i) {
      TQueueEntry* e = history[i];
      SCOPED_TRACE(wanted[i]->kind);
      EXPECT_TRUE(TestFlags(*e->header, header_flag::Success));
      EXPECT_TRUE(TestFlags(*e->header, header_flag::FromHistory));
      EXPECT_FALSE(TestFlags(*e->header, header_flag::Error));
      EXPECT_EQ(again.strings->GetText(e->fileName), wanted[i]->file.name);
      EXPECT_GT(e->bytesDown, 0);
    }
    const auto queue = again.queue->Snapshot();
    ASSERT_EQ(queue.size(), 1U);  // finished entries are not saved
    EXPECT_NE(again.strings->GetText(queue[0]->header->subject).find("harbour.bmp"), std::string::npos);
    EXPECT_TRUE(TestFlags(*queue[0]->header, header_flag::InQueue | header_flag::FromQueue));
    loop.Shutdown();
  }
}

TEST(MessageDownloadInn, AnNzbOfTheSamePostsDownloadsInATemporaryGroup) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  const auto samples = PostSamples(inn);
  std::vector<TFixtureFile> files;
  for (const char* kind : {"yenc-archive", "uu", "mime"}) files.push_back(Find(samples, kind).file);
  TNzb nzb;
  // Names both groups; neither is subscribed.
  ASSERT_TRUE(nzb.ParseBuffer(BuildFixtureNzb({kGroupB, kGroupA}, files), "samples.nzb")) << nzb.Error();

  TDownloadRig rig;
  rig.SetServer(inn.host, inn.readerPort);
  TCoreContext& core = rig.Core();
  rig.StartAll();
  for (bool validate : {true, false}) {
    SCOPED_TRACE(validate);
    if (validate) {
      std::mutex m;
      std::vector<std::unique_ptr<TValRequest>> answers;
      core.validator->SetDoneHook([&](std::unique_ptr<TValRequest> r) {
        std::lock_guard guard(m);
        answers.push_back(std::move(r));
      });
      core.threads->Wake(thread_number::validator);
      for (const auto& f : nzb.Files()) core.validator->EnqueueNzbFile(*f, *core.groups, *core.tempGroups, kNoWnd, 0);
      ASSERT_TRUE(rig.Loop().RunUntil(
          [&] {
            std::lock_guard guard(m);
            return answers.size() == 3;
          },
          60000));
      for (const auto& r : answers) EXPECT_EQ(r->result, val_result::valid);
    }
    for (const auto& f : nzb.Files()) {
      const auto parts = BuildNzbPartList(*f, *core.groups, *core.tempGroups);
      ASSERT_EQ(FirstGroup(*parts)->Name(), kGroupB);
      EXPECT_TRUE(FirstGroup(*parts)->Removed());  // a temporary group, in no list
      core.queue->AddNzbFile(f.get(), NzbHeaderInfo(*f, *core.strings), FirstGroup(*parts));
    }
    const auto reports = rig.Download(3);
    ASSERT_EQ(reports.size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(reports[i].ok) << reports[i].error;
      EXPECT_EQ(test::ReadFile(reports[i].outputPath), files[i].data);
      std::filesystem::remove(reports[i].outputPath);
    }
  }
}

}  // namespace
}  // namespace quillet
