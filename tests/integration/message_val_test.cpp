// The message validator through the real workers: STAT of every part of NZB
// files, against the project's test server (missing articles, cancellation,
// parts without a message-id) and against INN 2.
#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controllers/message_val.h"
#include "engine/thread_manager.h"
#include "integration/header_download_rig.h"
#include "queue/nzb.h"
#include "store/part_list.h"
#include "support/fixture_posts.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::THeaderDownloadRig;

// A core with its workers running and a validator answering through a hook.
class TValRig {
 public:
  // Holds the rig by reference, so the rig must outlive this object; the tests declare it after
  // the rig for that reason.
  explicit TValRig(THeaderDownloadRig& rig) : rig_(rig) {}
  // `val_` stays null until Start runs, so a test that never starts the validator has nothing to
  // stop here.
  ~TValRig() {
    if (val_) val_->TerminateAndWait();
  }

  // The workers are started before the validator is built, and the validator is started before the
  // tests enqueue or wake anything.
  void Start() {
    TCoreContext& core = rig_.Core();
    core.StartWorkers();
    // The environment points at the published configuration, so a setting changed on `config`
    // reaches the validator only after `Publish()`.
    TControllerEnv env{&core.config->Published(), core.tasks.get(), core.threads.get(), core.logs.get(), &core.mainThread};
    val_ = std::make_unique<TMessageVal>(env, core.windows.get());
    // The hook takes ownership of each finished request; the lock guards `done_` against `Answers`
    // reading it while the loop runs.
    val_->SetDoneHook([this](std::unique_ptr<TValRequest> r) {
      std::lock_guard guard(mutex_);
      done_.push_back(std::move(r));
    });
    // Start returns only once `ThreadRec()` is set, so a later `Wake` has a thread to reach.
    val_->Start();
    while (!val_->ThreadRec()) YieldThread();
  }
  TMessageVal& Val() { return *val_; }
  // Enqueued requests are only picked up after a wake, so each test calls this after its last
  // `EnqueueNzbFile`.
  void Wake() { rig_.Core().threads->Wake(thread_number::validator); }

  // Runs the loop until n answers arrived.
  std::vector<std::unique_ptr<TValRequest>> Answers(size_t n) {
    // This is EXPECT, not ASSERT: after the 60000 ms limit it still returns what arrived, and the
    // callers check the size themselves.
    EXPECT_TRUE(rig_.Loop().RunUntil(
        [&] {
          std::lock_guard guard(mutex_);
          return done_.size() >= n;
        },
        60000));
    std::lock_guard guard(mutex_);
    // Returns every answer collected so far, which may be more than `n`.
    return std::move(done_);
  }

 private:
  THeaderDownloadRig& rig_;
  std::unique_ptr<TMessageVal> val_;
  std::mutex mutex_;
  // Filled by the hook from the validator's side and emptied by `Answers` on the test thread.
  std::vector<std::unique_ptr<TValRequest>> done_;
};

class MessageValServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    rig_.SetServer(server_.Host(), server_.Port());
    server_.AddGroup(kGroup);
    // Two files of four parts each make 8 articles on the server, the 8 STATs expected when
    // everything is checked.
    files_ = BuildFixturePosts({.group = kGroup, .files = 2, .minParts = 4, .maxParts = 4, .partSize = 2000});
    PostToServer(server_, kGroup, files_);
  }
  // The NZB of the files, parsed; ids listed in `gone` are swapped for ids
  // the server does not hold.
  void LoadNzb(const std::vector<std::string>& gone = {}) {
    // Works on a copy so `files_` keeps the real ids, which tests use to look parts up and to
    // build the backup's article.
    auto files = files_;
    for (auto& f : files)
      for (auto& p : f.parts)
        for (const auto& g : gone)
          if (p.messageId == g) p.messageId = "<gone." + g.substr(1);
    ASSERT_TRUE(nzb_.ParseBuffer(BuildFixtureNzb({kGroup}, files), "fixture.nzb")) << nzb_.Error();
  }
  // Counts the STAT lines in the server's log, which accumulate until `ClearLog`.
  int Stats() { return server_.CountCommands("STAT"); }

  static constexpr const char* kGroup = "alt.binaries.val";
  TTestNewsServer server_;
  THeaderDownloadRig rig_;
  // Declared after `rig_`, so it is destroyed first and stops the validator while the rig still
  // exists.
  TValRig val_{rig_};
  std::vector<TFixtureFile> files_;
  TNzb nzb_;
};

TEST_F(MessageValServerTest, CompleteFilesAreValidAndEveryPartIsChecked) {
  LoadNzb();
  val_.Start();
  for (const auto& f : nzb_.Files()) {
    // `kNoWnd` with message 0 sends no window message, so answers come only through the hook.
    val_.Val().EnqueueNzbFile(*f, *rig_.Core().groups, *rig_.Core().tempGroups, kNoWnd, 0);
  }
  val_.Wake();
  auto answers = val_.Answers(2);
  ASSERT_EQ(answers.size(), 2U);
  for (const auto& a : answers) {
    EXPECT_EQ(a->result, val_result::valid);
    EXPECT_TRUE(a->errorText.empty());
    ASSERT_EQ(a->parts->Count(), 4);
    for (const auto& e : a->parts->entries) EXPECT_EQ(e.checkResult, task_status::success);
    // Unsubscribed: checked through a temporary group of the NZB's group.
    EXPECT_EQ(FirstGroup(*a->parts)->Name(), kGroup);
  }
  // Answers are expected in enqueue order: the first belongs to the NZB's first file.
  EXPECT_EQ(answers[0]->nzbFile, nzb_.File(0));
  // Each of the 2×4 parts is checked exactly once.
  EXPECT_EQ(Stats(), 8);
  // STAT by message-id needs no GROUP.
  EXPECT_EQ(server_.CountCommands("GROUP"), 0);
}

TEST_F(MessageValServerTest, AMissingPartStopsTheCheckUnlessErrorsContinue) {
  const std::string second = files_[0].parts[1].messageId;
  const std::string fourth = files_[0].parts[3].messageId;
  LoadNzb({second, fourth});
  // One thread makes the checks run one after another, and no retries makes each missing part cost
  // a single STAT.
  rig_.Core().config->numThreads = 1;
  rig_.Core().config->retryCount = 0;
  rig_.Core().config->Publish();
  val_.Start();
  const TNzbFile& file = *nzb_.File(0);
  // Both rounds use the same validator and file; only the published `continueValErrors` changes
  // between them.
  for (int continueErrors : {0, 1}) {
    SCOPED_TRACE(continueErrors);
    rig_.Core().config->continueValErrors = continueErrors;
    rig_.Core().config->Publish();
    // Resets the STAT count so each round is counted on its own.
    server_.ClearLog();
    val_.Val().EnqueueNzbFile(file, *rig_.Core().groups, *rig_.Core().tempGroups, kNoWnd, 0);
    val_.Wake();
    auto answers = val_.Answers(1);
    ASSERT_EQ(answers.size(), 1U);
    const TValRequest& a = *answers[0];
    // The file fails in both rounds, even when checking continues past errors.
    EXPECT_EQ(a.result, task_status::error_dovalmessage);
    EXPECT_EQ(a.errorText.rfind("430", 0), 0U) << a.errorText;  // the server's reply line
    const auto& e = a.parts->entries;
    EXPECT_EQ(e[0].checkResult, task_status::success);
    EXPECT_EQ(e[1].checkResult, task_status::error_dovalmessage);
    if (continueErrors) {
      EXPECT_EQ(e[2].checkResult, task_status::success);
      EXPECT_EQ(e[3].checkResult, task_status::error_dovalmessage);
      // Continuing: all four parts get a STAT; the second and fourth fail.
      EXPECT_EQ(Stats(), 4);
    } else {
      // With one check at a time the later parts are never asked for.
      EXPECT_EQ(e[2].checkResult, 0);
      EXPECT_EQ(e[3].checkResult, 0);
      // Stopping: part 1 succeeds, part 2 gets 430 and the check ends, so 2 STATs and parts 3 and
      // 4 keep their initial 0.
      EXPECT_EQ(Stats(), 2);
    }
  }
}

TEST_F(MessageValServerTest, SegmentsWithoutMessageIdFailWithoutACommand) {
  std::string text = BuildFixtureNzb({kGroup}, {files_[0]});
  // The third segment loses its message-id.
  const std::string id = files_[0].parts[2].messageId.substr(1, files_[0].parts[2].messageId.size() - 2);
  // Blanks that segment's id in the NZB text; the `MissingCount()` check below confirms the parse
  // saw one id missing.
  text.replace(text.find(id), id.size(), "   ");
  ASSERT_TRUE(nzb_.ParseBuffer(text)) << nzb_.Error();
  ASSERT_EQ(nzb_.File(0)->MissingCount(), 1);
  // Continuing past errors is what lets the parts after the blank one still be checked.
  rig_.Core().config->continueValErrors = 1;
  rig_.Core().config->Publish();
  val_.Start();
  val_.Val().EnqueueNzbFile(*nzb_.File(0), *rig_.Core().groups, *rig_.Core().tempGroups, kNoWnd, 0);
  val_.Wake();
  auto answers = val_.Answers(1);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0]->result, task_status::error_dovalmessage);
  EXPECT_NE(answers[0]->errorText.find("no message-id"), std::string::npos) << answers[0]->errorText;
  EXPECT_EQ(answers[0]->parts->entries[2].checkResult, task_status::error_dovalmessage);
  // Four parts but only three STATs: the blank segment fails without a command.
  EXPECT_EQ(Stats(), 3);
}

TEST_F(MessageValServerTest, CancelledRequestsAreAnsweredWithoutAnyCheck) {
  LoadNzb();
  TCoreContext& core = rig_.Core();
  std::vector<std::shared_ptr<TValRequest>> received;
  // Collects the request carried by each UM_VALIDATE_RESULT the window receives.
  const TWnd window = core.windows->Open([&](const TMessage& m) {
    if (m.msg == UM_VALIDATE_RESULT && m.Value<TValidateResult>() != nullptr)
      received.push_back(m.Value<TValidateResult>()->request);
  });
  val_.Start();
  // Queued while the validator is still stopped, then cancelled: the window closes.
  for (const auto& f : nzb_.Files()) {
    val_.Val().EnqueueNzbFile(*f, *core.groups, *core.tempGroups, window, UM_VALIDATE_RESULT);
  }
  // Cancelled before the wake, so the validator never takes up these requests: each is answered as
  // cancelled and no STAT is sent.
  val_.Val().CancelForWindow(window);
  val_.Wake();
  EXPECT_TRUE(rig_.Loop().RunUntil([&] { return received.size() == 2; }, 30000));
  for (const auto& r : received) EXPECT_EQ(r->result, val_result::cancelled);
  EXPECT_EQ(Stats(), 0);
  // Closed only after both answers have arrived.
  core.windows->Close(window);
}

TEST(MessageValInnTest, PostedFilesAreValidAndAMissingPartIsReported) {
  // Skips the test when no INN server is available.
  QUILLET_REQUIRE_INN_OR_SKIP();
  const std::string group = "quillet.test.bin2";
  auto files = BuildFixturePosts({.group = group, .files = 1, .minParts = 3, .maxParts = 3, .partSize = 3000});
  TNntpClient client;
  ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  std::string error;
  ASSERT_TRUE(PostFixtures(client, files, &error)) << error;
  // A second copy of the file whose middle part was never posted.
  auto broken = files;
  // Only this copy's middle part gets an id that was never posted; the first copy stays complete.
  broken[0].parts[1].messageId = "<never.posted." + files[0].parts[1].messageId.substr(1);
  std::vector<TFixtureFile> both = files;
  // The NZB lists the good file first, then the broken one, matching the order of the answers
  // checked below.
  both.push_back(broken[0]);
  TNzb nzb;
  ASSERT_TRUE(nzb.ParseBuffer(BuildFixtureNzb({group}, both))) << nzb.Error();

  THeaderDownloadRig rig;
  rig.SetServer(inn.host, inn.readerPort);
  rig.Core().config->retryCount = 0;
  rig.Core().config->Publish();
  // Declared after `rig`, so it stops the validator before the rig is destroyed.
  TValRig val(rig);
  val.Start();
  for (const auto& f : nzb.Files()) {
    val.Val().EnqueueNzbFile(*f, *rig.Core().groups, *rig.Core().tempGroups, kNoWnd, 0);
  }
  val.Wake();
  auto answers = val.Answers(2);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0]->result, val_result::valid);
  EXPECT_EQ(answers[1]->result, task_status::error_dovalmessage);
  EXPECT_EQ(answers[1]->errorText.rfind("430", 0), 0U) << answers[1]->errorText;
  EXPECT_EQ(answers[1]->parts->entries[1].checkResult, task_status::error_dovalmessage);
}

// A second server behind the first: a segment the first has not got but the
// second holds counts as present; one neither holds is missing as with one
// server.
TEST_F(MessageValServerTest, ASegmentOnlyTheBackupHoldsCountsAsPresent) {
  TTestNewsServer backup;
  ASSERT_TRUE(backup.Start()) << backup.LastError();
  backup.AddGroup(kGroup);
  const std::string onBackup = files_[0].parts[1].messageId;
  const std::string nowhere = files_[1].parts[2].messageId;
  // Both ids are now listed as "<gone.…>" versions that the main server does not hold.
  LoadNzb({onBackup, nowhere});
  // The backup holds the first under the id the NZB lists now.
  std::vector<TFixtureFile> held = {files_[0]};
  TFixturePart part = held[0].parts[1];
  const std::string renamed = "<gone." + onBackup.substr(1);
  // Rewrites the id inside the article text as well, so the backup stores the part under the
  // renamed id.
  part.text.replace(part.text.find(onBackup), onBackup.size(), renamed);
  part.messageId = renamed;
  held[0].parts = {part};
  PostToServer(backup, kGroup, held);
  TConfiguration& cfg = *rig_.Core().config;
  cfg.retryCount = 0;
  std::vector<TServerConfig> all = cfg.AllServers();
  TServerConfig b;
  b.name = "backup";
  b.host = backup.Host();
  b.port = backup.Port();
  // Level 1 puts the backup behind the main server, which is only asked first.
  b.level = 1;
  all.push_back(b);
  std::string why;
  // `SetServers` can refuse the list; `why` then holds the reason.
  ASSERT_TRUE(cfg.SetServers(all, &why)) << why;
  cfg.Publish();
  val_.Start();
  for (const auto& f : nzb_.Files())
    val_.Val().EnqueueNzbFile(*f, *rig_.Core().groups, *rig_.Core().tempGroups, kNoWnd, 0);
  val_.Wake();
  auto answers = val_.Answers(2);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0]->result, val_result::valid) << answers[0]->errorText;
  for (const auto& e : answers[0]->parts->entries) EXPECT_EQ(e.checkResult, task_status::success);
  EXPECT_EQ(answers[1]->result, task_status::error_dovalmessage);
  EXPECT_EQ(answers[1]->errorText.rfind("430", 0), 0U) << answers[1]->errorText;
  EXPECT_EQ(answers[1]->parts->entries[2].checkResult, task_status::error_dovalmessage);
  // The backup was asked only for what the first server lacked, once each.
  const std::string gone = "<gone." + nowhere.substr(1);
  EXPECT_EQ(backup.CountCommands("STAT " + renamed), 1);
  EXPECT_EQ(backup.CountCommands("STAT " + gone), 1);
  // Two STATs in all at the backup: one for the part it holds and one for the part neither server
  // has.
  EXPECT_EQ(backup.CountCommands("STAT"), 2);
  // With `retryCount` 0, the main server was asked once for the part it lacks before the backup
  // was tried.
  EXPECT_EQ(server_.CountCommands("STAT " + renamed), 1);
}

}  // namespace
}  // namespace quillet
