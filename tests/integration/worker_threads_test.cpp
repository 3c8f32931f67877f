// Workers as threads: they take tasks from the task master, respect the
// connection count, and publish their status through the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "support/test_news_server.h"
#include "worker_harness.h"

namespace quillet {
namespace {

using test::FakeGroup;
using test::WorkerHarness;

constexpr const char* kGroup = "alt.quillet.threads";

TEST(WorkerThreadsTest, WorkersBelowTheCountShareTheTasksAndPublishTheirStatus) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(kGroup);
  std::vector<uint64_t> numbers;
  for (int i = 0; i < 8; ++i) {
    const std::string id = "<th" + std::to_string(i) + "@quillet.test>";
    numbers.push_back(server.AddArticle(
        kGroup,
        TTestNewsServer::MakeArticleText(kGroup, "s", "a@b.c", id, std::string(50000, 'q') + "\r\n")));
  }
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 2;
  h.Config().Publish();
  std::map<int32_t, int> statusPosts;
  const TWnd mainWnd = h.Windows().Open([&](const TMessage& m) {
    if (const auto* n = m.Value<TWorkerStatusNotice>(); m.msg == UM_WORKER_STATUS && n != nullptr)
      ++statusPosts[n->number];
  });
  h.StartWorkers(3, mainWnd);

  ASSERT_TRUE(h.MainLoop().RunUntil([&] { return h.WorkerAt(2).ShownStatus().action == "Disabled"; }, 60000));

  FakeGroup group(kGroup);
  std::vector<TTask*> tasks;
  for (uint64_t n : numbers) {
    TTask t = h.MakeTask(task_op::get_msg, &group);
    t.articleNum = static_cast<int64_t>(n);
    TTaskMaster::CreateDoneSemaphore(t);
    tasks.push_back(h.TaskMaster().SubmitTask(t));
  }
  for (TTask* t : tasks) {
    ASSERT_TRUE(h.WaitDone(t)) << DescribeTask(*t);
    EXPECT_EQ(t->status, task_status::success) << FormatTaskStatus(*t);
  }
  for (TTask* t : tasks) h.TaskMaster().FreeTask(t);
  EXPECT_LE(server.ConnectionsAccepted(), 2) << "worker 2 is disabled";
  EXPECT_EQ(server.CountCommands("ARTICLE"), 8);
  h.MainLoop().RunUntil([&] { return statusPosts.count(0) && statusPosts.count(1); }, 30000);
  EXPECT_GT(statusPosts[0], 0);
  EXPECT_GT(statusPosts[2], 0) << "disabled is published too";
}

TEST(WorkerThreadsTest, ConnectionTestLogsIntoTheTasksListAsItRuns) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().Publish();
  h.StartWorkers(1);
  auto list = std::make_shared<TLogList>();
  std::vector<std::string> seen;
  list->SetObserver([&](std::string_view line) { seen.emplace_back(line); });
  std::vector<int32_t> states;
  const TWnd wnd = h.Windows().Open([&](const TMessage& m) {
    if (const auto* n = m.Value<TTaskNotice>(); m.msg == UM_CONNTEST_RESULT && n != nullptr)
      states.push_back(n->listState);
  });
  TTask t;
  h.TaskMaster().InitTask(t, wnd, UM_CONNTEST_RESULT, task_op::con_test, nullptr);
  t.logList = list;
  t.quiet = 1;
  TTaskMaster::CreateDoneSemaphore(t);
  TTask* queued = h.TaskMaster().SubmitTask(t);
  ASSERT_TRUE(h.WaitDone(queued));
  h.MainLoop().RunUntil([&] { return !states.empty() && states.back() == task_list::done; }, 30000);
  EXPECT_EQ(queued->status, task_status::success) << FormatTaskStatus(*queued);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "accepted task op=0");
  EXPECT_EQ(seen.back(), "finished task");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Send: mode reader"), seen.end());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), task_list::done);
  h.TaskMaster().FreeTask(queued);
}

TEST(WorkerThreadsTest, ABusyMainThreadDoesNotHoldAWorkerBackAndItsLinesComeInOrder) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(kGroup);
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().Publish();
  h.StartWorkers(1);
  // The main thread runs nothing from here until both tasks are done: a
  // worker that waited for it with each log line would never finish them.
  auto list = std::make_shared<TLogList>();
  std::vector<std::string> seen;
  list->SetObserver([&](std::string_view line) { seen.emplace_back(line); });
  std::vector<TTask*> queued;
  for (int op : {task_op::con_test, task_op::get_range}) {
    TTask t = h.MakeTask(op);
    t.logList = list;
    TTaskMaster::CreateDoneSemaphore(t);
    queued.push_back(h.TaskMaster().SubmitTask(t));
  }
  for (TTask* t : queued) ASSERT_TRUE(TTaskMaster::WaitTaskDone(t, 30000)) << "worker held back";
  EXPECT_TRUE(seen.empty()) << "nothing ran on the main thread yet";
  h.MainLoop().ProcessPending();
  // Every line, in the order the worker made them: two tasks one after the other.
  const auto at = [&](const std::string& line, size_t from) {
    return std::find(seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end(), line) -
           seen.begin();
  };
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "accepted task op=0");
  const auto firstEnd = static_cast<size_t>(at("finished task", 0));
  ASSERT_LT(firstEnd, seen.size());
  EXPECT_LT(static_cast<size_t>(at("Send: mode reader", 0)), firstEnd);
  ASSERT_LT(firstEnd + 1, seen.size());
  EXPECT_EQ(seen[firstEnd + 1], "accepted task op=" + std::to_string(task_op::get_range));
  EXPECT_EQ(seen.back(), "finished task");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished task"), 2);
  for (TTask* t : queued) h.TaskMaster().FreeTask(t);
}

TEST(WorkerThreadsTest, AnArticlesUpdatesReachTheMainThreadAsOnePostInTheirOrder) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(kGroup);
  constexpr int kArticles = 6;
  std::vector<uint64_t> numbers;
  for (int i = 0; i < kArticles; ++i) {
    const std::string id = "<wake" + std::to_string(i) + "@quillet.test>";
    numbers.push_back(server.AddArticle(
        kGroup, TTestNewsServer::MakeArticleText(kGroup, "s", "a@b.c", id, std::string(20000, 'w') + "\r\n")));
  }
  // The 4th article is held a while on the server: what the worker did so
  // far reaches the main thread during the wait, not only at the task's end.
  server.AddFault({.command = "ARTICLE", .occurrence = 4, .times = 1, .action = EFaultAction::Hold});
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().Publish();
  h.StartWorkers(1);
  auto list = std::make_shared<TLogList>();
  std::vector<std::string> seen;
  list->SetObserver([&](std::string_view line) { seen.emplace_back(line); });
  ASSERT_TRUE(h.MainLoop().RunUntil([&] { return h.Worker().ShownStatus().action == "Sleeping"; }, 60000));
  h.MainLoop().ProcessPending();

  FakeGroup group(kGroup);
  std::vector<TTask*> tasks;
  for (uint64_t n : numbers) {
    TTask t = h.MakeTask(task_op::get_msg, &group);
    t.articleNum = static_cast<int64_t>(n);
    t.logList = list;
    t.notifyWnd = kNoWnd;  // as a download's tasks: only the worker's own updates
    t.notifyMsg = 0;
    TTaskMaster::CreateDoneSemaphore(t);
    tasks.push_back(h.TaskMaster().SubmitTask(t));
  }
  // Nothing runs on the main thread while the worker works: every post it
  // made waits in the queue, to be counted.
  ASSERT_TRUE(server.WaitFor([&] { return server.Held() == 1; }));
  const size_t beforeHold = seen.size();
  ASSERT_TRUE(h.MainLoop().RunUntil([&] { return seen.size() > beforeHold && seen.back() == "Send: article " +
                                                   std::to_string(numbers[3]); }, 10000))
      << "the lines before a wait go over while it lasts";
  while (h.MainLoop().ProcessPending() > 0) {
  }
  const size_t linesBefore = seen.size();
  server.ReleaseHeld();
  for (TTask* t : tasks) ASSERT_TRUE(TTaskMaster::WaitTaskDone(t, 30000));
  const int posts = h.MainLoop().ProcessPending();
  // The rest: the held article's post, the two after it, and the worker's
  // own status when it found no more work (which may come between tasks);
  // one post for each line and status change before.
  const size_t lines = seen.size() - linesBefore;
  EXPECT_GE(posts, 3);
  EXPECT_LE(posts, 3 + 2) << "about one post per article, for " << lines << " lines";
  EXPECT_GE(lines, 3U * 5U);
  for (TTask* t : tasks) {
    EXPECT_EQ(t->status, task_status::success) << FormatTaskStatus(*t);
    h.TaskMaster().FreeTask(t);
  }
  // Every line, once, in the order made: each task's from its acceptance to
  // its end, the articles in the order submitted.
  std::vector<std::string> sent;
  int open = 0;
  for (const std::string& line : seen) {
    if (line.starts_with("accepted task")) {
      EXPECT_EQ(open++, 0) << "a task began inside another";
    }
    if (line == "finished task") {
      EXPECT_EQ(--open, 0);
    }
    if (line.starts_with("Send: article")) sent.push_back(line);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished task"), kArticles);
  ASSERT_EQ(sent.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(sent[i], "Send: article " + std::to_string(numbers[i]));
}

TEST(WorkerThreadsTest, DisabledWorkerGivesItsConnectionBack) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().Publish();
  h.StartWorkers(1);
  TTask t = h.MakeTask(task_op::con_test);
  TTaskMaster::CreateDoneSemaphore(t);
  TTask* queued = h.TaskMaster().SubmitTask(t);
  ASSERT_TRUE(h.WaitDone(queued));
  EXPECT_EQ(queued->status, task_status::success) << FormatTaskStatus(*queued);
  h.TaskMaster().FreeTask(queued);
  EXPECT_EQ(server.OpenConnections(), 1) << "kept for the next task";
  h.MainLoop().RunSync([&h] {  // a settings change on the main thread
    h.Config().numThreads = 0;
    h.Config().Publish();
  });
  EXPECT_TRUE(h.MainLoop().RunUntil([&] { return server.OpenConnections() == 0; }, 60000));
  EXPECT_TRUE(h.MainLoop().RunUntil([&] { return h.Worker().ShownStatus().action == "Disabled"; }, 60000));
}

TEST(WorkerThreadsTest, TerminateEndsAWaitForTheServer) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(kGroup);
  const uint64_t n = server.AddArticle(
      kGroup, TTestNewsServer::MakeArticleText(kGroup, "s", "a@b.c", "<stall@quillet.test>", "x\r\n"));
  server.AddFault({.command = "ARTICLE", .action = EFaultAction::Stall});
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().socketTimeout = 3600;  // the wait would otherwise last an hour
  h.Config().Publish();
  h.StartWorkers(1);
  FakeGroup group(kGroup);
  TTask t = h.MakeTask(task_op::get_msg, &group);
  t.articleNum = static_cast<int64_t>(n);
  TTask* queued = h.TaskMaster().SubmitTask(t);
  ASSERT_TRUE(h.MainLoop().RunUntil([&] { return server.CountCommands("ARTICLE") == 1; }, 60000));
  auto ended = std::async(std::launch::async, [&h] { h.Worker().TerminateAndWait(); });
  ASSERT_TRUE(h.MainLoop().RunUntil(
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
  EXPECT_EQ(queued->status, task_status::error_dogetmessage) << FormatTaskStatus(*queued);
  EXPECT_EQ(queued->text.Get(), "socket_thread_terminated");
  h.TaskMaster().FreeTask(queued);
}

// AbortTask: a waiting post is cancelled and never reaches the server; a
// post a worker holds stops before its article is complete, so the server
// stores nothing, and the next task gets a fresh connection.
TEST(WorkerThreadsTest, AnAbortedPostLeavesNoArticleOnTheServer) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(kGroup);
  server.AddFault({.command = "POST", .times = 1, .action = EFaultAction::Hold});
  WorkerHarness h;
  h.SetServer("127.0.0.1:" + std::to_string(server.Port()));
  h.Config().numThreads = 1;
  h.Config().Publish();
  FakeGroup group(kGroup);
  auto post = std::make_shared<test::FakePost>();
  post->from = "poster@quillet.test";
  post->subject = "never stored";
  post->newsgroups = kGroup;
  post->body.assign(5000, "line of the article");
  auto submit = [&] {
    TTask t = h.MakeTask(task_op::post, &group);
    t.post = post;
    TTaskMaster::CreateDoneSemaphore(t);
    return h.TaskMaster().SubmitTask(t);
  };

  TTask* waiting = submit();  // no worker runs yet
  EXPECT_TRUE(h.TaskMaster().AbortTask(waiting));
  EXPECT_EQ(waiting->listState, task_list::cancelled);
  h.TaskMaster().FreeTask(waiting);

  h.StartWorkers(1);
  TTask* running = submit();
  ASSERT_TRUE(h.MainLoop().RunUntil([&] { return server.Held() == 1; }, 60000));
  EXPECT_FALSE(h.TaskMaster().AbortTask(running)) << "taken: asked to stop, not cancelled";
  server.ReleaseHeld();
  ASSERT_TRUE(h.WaitDone(running));
  EXPECT_EQ(running->status, task_status::error_terminated) << FormatTaskStatus(*running);
  EXPECT_EQ(running->text.Get(), "post cancelled");
  h.TaskMaster().FreeTask(running);
  const auto range = server.GroupRange(kGroup);
  EXPECT_TRUE(!range || range->count == 0) << "no article stored";

  // The worker goes on with the next post.
  TTask* next = submit();
  ASSERT_TRUE(h.WaitDone(next));
  EXPECT_EQ(next->status, task_status::success) << FormatTaskStatus(*next);
  h.TaskMaster().FreeTask(next);
  ASSERT_TRUE(server.GroupRange(kGroup));
  EXPECT_EQ(server.GroupRange(kGroup)->count, 1);
}

}  // namespace
}  // namespace quillet
