/*
 * Tests TTaskMaster, the queue between task producers and worker threads. A producer fills a TTask
 * with InitTask and hands a copy to SubmitTask; a worker claims it with TakeTask and ends it with
 * FinishTask, which posts a notice to the task's window and releases its done semaphore if it has
 * one. The producer ends the record's life with FreeTask. listState tracks the waiting, taken,
 * cancelled and done lists that CountInList counts, and several tests run workers on their own
 * threads against the fixture's shared master.
 */
#include "engine/task_master.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Timeout in milliseconds for waits that must succeed, long enough for slow test machines.
constexpr uint32_t kGenerous = 20000;

class TaskMasterTest : public ::testing::Test {
 protected:
  THeadlessMainLoop loop;
  TWindowTable windows{loop};
  TTaskAccount account{"news.example.com:563", "user", "secret"};
  // The getter reads the fixture's account at call time, so a test can change it and see when the
  // master picks up the new values.
  TTaskMaster master{&windows, [this] { return account; }};
  std::vector<TMessage> got;
  TWnd window = windows.Open([this](const TMessage& m) { got.push_back(m); });

  // Queues a get_msg task with the given priority and article number; notices go to notify, no
  // window by default.
  TTask* Submit(int32_t priority, int64_t articleNum = 0, TWnd notify = kNoWnd) {
    TTask t;
    master.InitTask(t, notify, UM_READER_RESULT, task_op::get_msg, nullptr);
    t.priority = priority;
    t.articleNum = articleNum;
    return master.SubmitTask(t);
  }
};

TEST_F(TaskMasterTest, InitSetsTheDefaultsAndCopiesTheAccount) {
  TTask t;
  // Stale values in the record show that InitTask resets every field, not only the ones it sets.
  t.status = 5;
  t.outputPath = "left over";
  master.InitTask(t, window, UM_CONNTEST_RESULT, task_op::con_test, nullptr);
  EXPECT_EQ(t.listState, task_list::none);
  EXPECT_EQ(t.status, task_status::waiting);
  EXPECT_EQ(t.responseCode, -1);
  EXPECT_EQ(t.priority, 50);
  EXPECT_FALSE(IsWnd(t.statusWnd));
  EXPECT_EQ(t.doneSemaphore, nullptr);
  EXPECT_TRUE(t.outputPath.empty()) << "the whole record is reset";
  EXPECT_EQ(t.notifyWnd, window);
  EXPECT_EQ(t.notifyMsg, UM_CONNTEST_RESULT);
  EXPECT_EQ(t.hostName, "news.example.com:563");
  EXPECT_EQ(t.userName, "user");
  EXPECT_EQ(t.password, "secret");
  TTask u;
  master.InitTask(u, kNoWnd, 0, task_op::con_test, nullptr);
  // Each InitTask hands out the next id, one above the previous.
  EXPECT_EQ(u.id, t.id + 1);
}

TEST_F(TaskMasterTest, TakesHighestPriorityFirstAndEqualsInSubmissionOrder) {
  TTask* a = Submit(50, 1);
  TTask* b = Submit(50, 2);
  TTask* c = Submit(90, 3);
  TTask* d = Submit(0, 4);
  // c has priority 90 and goes first; a and b share 50 and come out in submission order; d with 0
  // comes last.
  EXPECT_EQ(master.TakeTask(), c) << "priority 90 submitted later goes first";
  EXPECT_EQ(master.TakeTask(), a);
  EXPECT_EQ(master.TakeTask(), b);
  EXPECT_EQ(master.TakeTask(), d) << "priority 0 is still taken";
  EXPECT_EQ(master.TakeTask(), nullptr);
  EXPECT_EQ(master.CountInList(task_list::taken), 4u);
  for (TTask* t : {a, b, c, d}) {
    EXPECT_EQ(t->listState, task_list::taken);
    // Finish, then free: a freed done task leaves the done list.
    master.FinishTask(t);
    master.FreeTask(t);
  }
  EXPECT_EQ(master.CountInList(task_list::done), 0u);
}

TEST_F(TaskMasterTest, SubmitQueuesACopyNotTheProducersRecord) {
  TTask mine;
  master.InitTask(mine, kNoWnd, 0, task_op::get_msg, nullptr);
  mine.outputPath = "/tmp/part1";
  TTask* queued = master.SubmitTask(mine);
  // The queued record belongs to the master, so the producer's record stays outside every list and
  // later changes to it don't reach the queue.
  EXPECT_NE(queued, &mine);
  EXPECT_EQ(queued->outputPath, "/tmp/part1");
  EXPECT_EQ(queued->listState, task_list::waiting);
  EXPECT_EQ(mine.listState, task_list::none);
  mine.outputPath = "changed";
  EXPECT_EQ(master.TakeTask()->outputPath, "/tmp/part1");
}

TEST_F(TaskMasterTest, CancelMovesOnlyAWaitingTaskAndNotifiesEitherWay) {
  TTask* waiting = Submit(50, 1, window);
  TTask* taken = Submit(60, 2, window);
  ASSERT_EQ(master.TakeTask(), taken);

  // A taken task cannot be cancelled: CancelTask returns false and leaves it in the taken list.
  EXPECT_FALSE(master.CancelTask(taken));
  EXPECT_EQ(taken->listState, task_list::taken) << "a taken task keeps running";
  EXPECT_TRUE(master.CancelTask(waiting));
  EXPECT_EQ(waiting->listState, task_list::cancelled);
  EXPECT_EQ(master.TakeTask(), nullptr) << "a cancelled task is never taken";

  loop.ProcessPending();
  // One notice for each CancelTask call, the failed one first, each naming its task's id and list
  // state.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg, UM_READER_RESULT);
  const auto* first = got[0].Value<TTaskNotice>();
  const auto* second = got[1].Value<TTaskNotice>();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(first->listState, task_list::taken);
  EXPECT_EQ(first->id, taken->id);
  EXPECT_EQ(second->listState, task_list::cancelled);
  EXPECT_EQ(second->id, waiting->id);
  EXPECT_NE(first->id, second->id);
  // The cancel notice carries the status line as FormatTaskStatus formats it.
  EXPECT_EQ(second->statusLine, FormatTaskStatus(*waiting));
  master.FreeTask(waiting);
  master.FinishTask(taken);
  master.FreeTask(taken);
}

TEST_F(TaskMasterTest, RequeueClearsTheOutcomeAndKeepsTheWork) {
  TTask t;
  master.InitTask(t, kNoWnd, 0, task_op::get_headers, nullptr);
  t.low = 5000000000;
  t.high = 5000001000;
  t.outputPath = "/work/x.msg";
  t.priority = 90;
  TTask* q = master.SubmitTask(t);
  ASSERT_EQ(master.TakeTask(), q);
  // Simulates a failed run, so the requeue has an outcome to clear.
  q->status = task_status::error_readxover_getline;
  q->responseCode = 503;
  q->progress = 321;
  q->text.Set("timeout");
  account.password = "new password";  // only the controller's own step refreshes it
  master.FinishTask(q);

  // RequeueTask moves the done task back to waiting and resets status, response code, progress and
  // text, while range, path and priority stay.
  master.RequeueTask(q);
  EXPECT_EQ(q->listState, task_list::waiting);
  EXPECT_EQ(q->status, task_status::waiting);
  EXPECT_EQ(q->responseCode, -1);
  EXPECT_EQ(q->progress, 0);
  EXPECT_EQ(q->text.Get(), "");
  EXPECT_EQ(q->low, 5000000000);
  EXPECT_EQ(q->high, 5000001000);
  EXPECT_EQ(q->outputPath, "/work/x.msg");
  EXPECT_EQ(q->priority, 90);
  // The password stays as copied at InitTask until CopyAccount reads the account again.
  EXPECT_EQ(q->password, "secret");
  EXPECT_EQ(master.CountInList(task_list::done), 0u);
  EXPECT_EQ(master.TakeTask(), q);
  master.CopyAccount(*q);
  EXPECT_EQ(q->password, "new password");
  master.FinishTask(q);
  master.FreeTask(q);
}

TEST_F(TaskMasterTest, AWindowFreeingOnDoneDoesNotStopTheSemaphoreRelease) {
  // The window frees the task as soon as it sees it done; the semaphore must
  // still be released from the snapshot, and the post must carry the state.
  TTask t;
  master.InitTask(t, kNoWnd, UM_POST_RESULT, task_op::post, nullptr);
  TTaskMaster::CreateDoneSemaphore(t);
  // Held weakly so only the task records own the semaphore; keep takes a strong reference before
  // the record can be freed.
  std::weak_ptr<TSemaphore> semaphore = t.doneSemaphore;
  TTask* q = master.SubmitTask(t);
  t.doneSemaphore.reset();  // the producer's own record lets go
  const TWnd freeing = windows.Open([&](const TMessage& m) {
    got.push_back(m);
    const auto* notice = m.Value<TTaskNotice>();
    if (notice != nullptr && notice->listState == task_list::done && notice->id == q->id) master.FreeTask(q);
  });
  // Redirected after submission, so the freeing window receives the done notice of the queued
  // record.
  q->notifyWnd = freeing;
  auto keep = semaphore.lock();
  std::thread worker([&] {
    TTask* mine = master.TakeTask();
    ASSERT_EQ(mine, q);
    master.FinishTask(mine);
  });
  // The main thread frees on the message while the worker's release happens.
  ASSERT_TRUE(loop.RunUntil([&] { return !got.empty(); }, kGenerous));
  worker.join();
  ASSERT_NE(got[0].Value<TTaskNotice>(), nullptr);
  EXPECT_EQ(got[0].Value<TTaskNotice>()->listState, task_list::done);
  // Wait(0) succeeds only if a release happened and the second call fails, so FinishTask released
  // it exactly once.
  EXPECT_TRUE(keep->Wait(0)) << "released once even though the record is gone";
  EXPECT_FALSE(keep->Wait(0)) << "and only once";
  EXPECT_EQ(master.CountInList(task_list::done), 0u);
}

TEST_F(TaskMasterTest, WaitTaskDoneAndWaitAnySlotFollowTheSemaphores) {
  // Slots 0 and 2 stay null, so WaitAnySlot has to pass over empty slots.
  std::array<TTask*, 4> slots{};
  for (size_t i : {size_t{1}, size_t{3}}) {
    TTask t;
    master.InitTask(t, kNoWnd, 0, task_op::get_msg, nullptr);
    TTaskMaster::CreateDoneSemaphore(t);
    t.articleNum = static_cast<int64_t>(i);
    slots[i] = master.SubmitTask(t);
  }
  // Neither task is finished, so the 10 ms wait times out with -1.
  EXPECT_EQ(TTaskMaster::WaitAnySlot(slots, 10), -1) << "nothing done yet";
  std::thread worker([&] {
    TTask* first = master.TakeTask();
    TTask* second = master.TakeTask();
    // Both tasks have priority 50, so the first TakeTask returned slot 1's task and the second
    // slot 3's.
    master.FinishTask(second);  // slot 3 ends first
    master.FinishTask(first);
  });
  worker.join();
  // With both released, the lowest ready slot wins, and each call consumes one release.
  EXPECT_EQ(TTaskMaster::WaitAnySlot(slots, kGenerous), 1) << "both are done: the lower slot first";
  EXPECT_EQ(TTaskMaster::WaitAnySlot(slots, kGenerous), 3);
  EXPECT_FALSE(TTaskMaster::WaitTaskDone(slots[1], 10)) << "each release is seen once";
  std::array<TTask*, 2> none{};
  EXPECT_EQ(TTaskMaster::WaitAnySlot(none, kInfinite), -1) << "no task to wait for must not hang";
  for (TTask* t : slots) master.FreeTask(t);
}

TEST_F(TaskMasterTest, WaitTaskDoneWakesWhenAWorkerFinishes) {
  TTask t;
  master.InitTask(t, kNoWnd, 0, task_op::val_message, nullptr);
  TTaskMaster::CreateDoneSemaphore(t);
  TTask* q = master.SubmitTask(t);
  std::thread worker([&] {
    TTask* mine = master.TakeTask();
    mine->status = task_status::success;
    master.FinishTask(mine);
  });
  EXPECT_TRUE(TTaskMaster::WaitTaskDone(q, kGenerous));
  worker.join();
  EXPECT_EQ(q->status, task_status::success);
  master.FreeTask(q);
  TTask noSemaphore;
  // A task without a done semaphore counts as done at once, so even an infinite wait returns true.
  EXPECT_TRUE(TTaskMaster::WaitTaskDone(&noSemaphore, kInfinite))
      << "without a semaphore there is nothing to wait for";
}

TEST_F(TaskMasterTest, FreeingATaskAWorkerHoldsWaitsUntilItIsFinished) {
  TTask* q = Submit(50, 1, window);
  ASSERT_EQ(master.TakeTask(), q);
  // Freeing a taken task only marks it; the record stays alive and counted as taken until
  // FinishTask.
  master.FreeTask(q);  // the producer gave up (its window closed)
  EXPECT_EQ(master.CountInList(task_list::taken), 1u) << "still the worker's";
  q->progress = 5;  // the worker keeps writing into it safely
  master.FinishTask(q);
  EXPECT_EQ(master.CountInList(task_list::taken), 0u);
  // A given-up task is removed from every list on finish instead of moving to done.
  EXPECT_EQ(master.CountInList(task_list::done), 0u);
  loop.ProcessPending();
  EXPECT_TRUE(got.empty()) << "nobody is told about a task that was given up";
}

TEST_F(TaskMasterTest, ConcurrentProducersAndWorkersLoseNoTask) {
  constexpr int kPerProducer = 200;
  std::atomic<int> finished{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      // Priorities cycle through 50, 70 and 90, so ordering work happens while the queue is
      // contended.
      for (int i = 0; i < kPerProducer; ++i) Submit(50 + (i % 3) * 20, p * kPerProducer + i);
    });
  }
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      // Workers keep going after the producers stop until the waiting list is empty, so no queued
      // task is left behind.
      while (producing || master.CountInList(task_list::waiting) > 0) {
        if (TTask* t = master.TakeTask()) {
          master.FinishTask(t);
          ++finished;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  threads[0].join();
  threads[1].join();
  producing = false;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(finished.load(), 2 * kPerProducer);
  // Nothing frees the tasks, so all 400 stay on the done list.
  EXPECT_EQ(master.CountInList(task_list::done), static_cast<size_t>(2 * kPerProducer));
}

TEST_F(TaskMasterTest, AnOwnerFreeingFinishedTasksAtOnceNeverRacesTheNotification) {
  // Owners watch their task and free it the moment it is done, as a
  // controller giving up its slots does; the finishing worker must not touch
  // the record after that (this test is meant for the ASan build).
  constexpr int kRounds = 3000;
  constexpr int kOwners = 1;
  std::atomic<int> freed{0};
  std::atomic<bool> working{true};
  std::vector<std::thread> threads;
  for (int o = 0; o < kOwners; ++o) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        TTask t;
        master.InitTask(t, window, UM_READER_RESULT, task_op::get_msg, nullptr);
        TTaskMaster::CreateDoneSemaphore(t);
        TTask* mine = master.SubmitTask(t);
        // Busy-waits on listState so the free follows the worker's finish as closely as possible.
        while (mine->listState != task_list::done) {
          // Spin: the free must follow the finish as closely as it can.
        }
        master.FreeTask(mine);
        ++freed;
      }
    });
  }
  {
    threads.emplace_back([&] {
      while (working) {
        if (TTask* t = master.TakeTask())
          master.FinishTask(t);
        else
          std::this_thread::yield();
      }
    });
  }
  for (int o = 0; o < kOwners; ++o) threads[static_cast<size_t>(o)].join();
  working = false;
  for (size_t i = kOwners; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(freed.load(), kOwners * kRounds);
  EXPECT_EQ(master.CountInList(task_list::done), 0u);
  // Drains the done notices queued for the fixture window during the rounds.
  loop.ProcessPending();
}

}  // namespace
}  // namespace quillet
