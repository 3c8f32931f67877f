// TMultiPost running against a stand-in worker: every part reaches a task,
// a part that fails for good ends the entry in "Error" with its status,
// removing the entry being posted (and a stop) submits no further part.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/thread_manager.h"
#include "post/multi_post.h"
#include "post/post_queue.h"
#include "support/encoders.h"
#include "unit/controllers/controller_fixture.h"
#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_controllers::TControllerRig;
using testing_controllers::TFakeWorker;
using testing_controllers::WaitUntil;

class MultiPostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.config.retryCount = 1;
    rig_.config.numPostThreads = 1;
    rig_.config.Publish();
  }
  // Queues a file of parts x 30 lines; returns the queue's entry (with an
  // extra reference for the test).
  TPostEntry* Queue(int parts) {
    TPostEntry e;
    e.shortDescription = "s";
    e.from = "a@b";
    EXPECT_TRUE(e.Prepare(dir_.File("f" + std::to_string(parts) + ".bin", ref::RandomBytes(45 * 30 * parts, 9)), 30));
    TPostEntry* entry = queue_.AddEntry(e);
    queue_.AddRef(entry);
    return entry;
  }
  // Runs the poster until the entry is finished.
  void RunUntilDone(TPostEntry* entry, TFakeWorker::TScript script) {
    TFakeWorker worker(rig_.tasks, std::move(script));
    worker.Start();
    TMultiPost poster(rig_.Env(), queue_);
    poster.Start();
    ASSERT_TRUE(WaitUntil([&] { return poster.ThreadRec() != nullptr; }));
    rig_.threads.Wake(thread_number::multi_post);
    EXPECT_TRUE(WaitUntil([&] { return entry->HasFlag(post_flag::Done); }));
    poster.TerminateAndWait();
    worker.TerminateAndWait();
  }

  testing_post::TTempDir dir_;
  TControllerRig rig_;
  TPostQueue queue_;
  std::mutex partsMutex_;
  std::vector<int32_t> parts_;  // part numbers as tasks ran
  void Record(const TTask& t) {
    std::lock_guard g(partsMutex_);
    parts_.push_back(t.part);
  }
};

TEST_F(MultiPostRunTest, EveryPartIsPostedInOrder) {
  TPostEntry* e = Queue(4);
  RunUntilDone(e, [&](TTask& t, int) {
    Record(t);
    EXPECT_EQ(*t.post->Subject(), e->PartSubject(t.part));
    // As a worker counts: the lines the part marks as counted.
    const auto [first, end] = t.post->CountedLines();
    t.postEntry->AddLinesSent(static_cast<int32_t>(end - first));
    t.status = task_status::success;
  });
  EXPECT_EQ(parts_, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_STREQ(e->StatusText(), "Success");
  EXPECT_EQ(e->status.load(), task_status::success);
  // The data lines only, as the lines to post count them.
  EXPECT_EQ(e->linesSent.load(), 120);
  EXPECT_EQ(e->linesSent.load(), e->linesToPost);
  queue_.Release(e);
}

TEST_F(MultiPostRunTest, APartFailingForGoodEndsTheEntryInError) {
  TPostEntry* e = Queue(4);
  RunUntilDone(e, [&](TTask& t, int) {
    Record(t);
    if (t.part == 2) {
      t.status = task_status::error_dopostmessage;
      t.text.Set("441 posting failed");
    } else {
      t.status = task_status::success;
    }
  });
  // Part 2 tried twice (one retry), nothing after it.
  EXPECT_EQ(parts_, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_STREQ(e->StatusText(), "Error");
  EXPECT_EQ(e->status.load(), task_status::error_dopostmessage);
  EXPECT_NE(e->statusText.Get().find("441 posting failed"), std::string::npos);
  queue_.Release(e);
}

TEST_F(MultiPostRunTest, RemovingTheEntryBeingPostedStopsAtTheNextPart) {
  TPostEntry* e = Queue(5);
  RunUntilDone(e, [&](TTask& t, int) {
    Record(t);
    if (t.part == 2) queue_.RemoveEntries({e});
    t.status = task_status::success;
  });
  EXPECT_EQ(parts_, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(queue_.Count(), 0);
  EXPECT_TRUE(e->HasFlag(post_flag::Cancel));
  EXPECT_STREQ(e->StatusText(), "Error");  // a cancelled post is not a success
  const auto page = rig_.Page(thread_number::multi_post);
  bool logged = false;
  for (const auto& l : page) logged = logged || l.find("canceling post by user request") != std::string::npos;
  EXPECT_TRUE(logged);
  queue_.Release(e);
}

TEST_F(MultiPostRunTest, UnreadableFileEndsInError) {
  TPostEntry* e = Queue(2);
  std::filesystem::remove(e->filePath);
  RunUntilDone(e, [&](TTask& t, int) {
    Record(t);
    t.status = task_status::success;
  });
  EXPECT_TRUE(parts_.empty());
  EXPECT_STREQ(e->StatusText(), "Error");
  queue_.Release(e);
}

}  // namespace
}  // namespace quillet
