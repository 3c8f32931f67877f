/*
 * Tests the log plumbing: TLogList keeps a bounded list of lines with a selection and observers,
 * and TLogRouter sorts debug lines into one page per thread-number range and keeps a table of task
 * errors. Lines reach a page through AppendDebugLine, optionally also a task's own TLogList;
 * errors reach the table through ReportTaskError, which may also call the pop-up callback given to
 * the constructor. Each test builds its own router or list, so nothing is shared between tests.
 */
#include "engine/log_router.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "engine/task.h"

namespace quillet {
namespace {

TEST(LogListTest, The2001stLineDropsTheOldest24) {
  TLogList list;
  // Exactly 2000 lines trim nothing; the trim happens on the append that goes past the limit.
  for (int i = 0; i < 2000; ++i) list.AppendLimited("line " + std::to_string(i));
  EXPECT_EQ(list.Count(), 2000u);
  list.AppendLimited("line 2000");
  EXPECT_EQ(list.Count(), 1977u);
  EXPECT_EQ(list.Line(0), "line 24");
  EXPECT_EQ(list.Line(1976), "line 2000");
  // With a limit of 3 the list is still cut by only 24 per append, from 1978 to 1954, not down to
  // the limit.
  list.AppendLimited("small", 3);
  EXPECT_EQ(list.Count(), 1954u) << "any limit trims 24 at once";
}

TEST(LogListTest, TheViewFollowsNewLinesUnlessAnOlderOneIsSelected) {
  TLogList list;
  list.AppendLimited("a");
  list.AppendLimited("b");
  // While nothing is selected, Selected() reports the last line.
  EXPECT_EQ(list.Selected(), std::vector<size_t>{1}) << "nothing or the last selected: follow";
  list.Select(1, false);
  list.Select(0);
  list.AppendLimited("c");
  EXPECT_EQ(list.Selected(), std::vector<size_t>{0}) << "the user's older choice stays";
  list.ClearSelection();
  list.AppendLimited("d");
  EXPECT_EQ(list.Selected(), std::vector<size_t>{3});
  list.Select(1);
  list.AppendLimited("e");
  EXPECT_EQ(list.Selected(), (std::vector<size_t>{1, 3})) << "several selected: stay";
  // Text(true) joins only the selected lines, each ended by CRLF; Text(false) joins all of them.
  EXPECT_EQ(list.Text(true), "b\r\nd\r\n");
  EXPECT_EQ(list.Text(false), "a\r\nb\r\nc\r\nd\r\ne\r\n");
}

TEST(LogRouterTest, RoutesLinesToThePageOfTheirThreadNumber) {
  TLogRouter router;
  struct TCase {
    int32_t thread;
    const char* caption;
  };
  constexpr std::array<TCase, 8> kCases{{{0, "Worker 0"},
                                         {7, "Worker 7"},
                                         {101, "Header DL"},
                                         {121, "Message DL"},
                                         {141, "Multi Post"},
                                         {161, "Validator"},
                                         {181, "XPat"},
                                         {201, "Mapper"}}};
  // Each number is appended to and read back from the page PageForThread returns, so number, page
  // and caption are checked together.
  for (const auto& [thread, caption] : kCases) {
    const int page = TLogRouter::PageForThread(thread);
    ASSERT_GE(page, 0) << thread;
    EXPECT_STREQ(TLogRouter::PageCaption(page), caption);
    router.AppendDebugLine(thread, std::string("from ") + caption);
    EXPECT_EQ(router.Page(page).Lines().back(), std::string("from ") + caption);
  }
  // Numbers just outside the ranges, such as 100 and 102 around 101, map to -1 and their lines are
  // discarded.
  for (int32_t nowhere : {-1, 10, 100, 102, 200}) {
    EXPECT_EQ(TLogRouter::PageForThread(nowhere), -1) << nowhere;
    router.AppendDebugLine(nowhere, "dropped");
  }
  size_t total = 0;
  for (int p = 0; p < TLogRouter::PageCount(); ++p) total += router.Page(p).Count();
  EXPECT_EQ(total, kCases.size()) << "lines of other numbers are shown nowhere";
  EXPECT_EQ(router.Page(TLogRouter::PageForThread(7)).Text(false), "from Worker 7\r\n");
}

TEST(LogRouterTest, ATaskLogListGetsTheSameLinesAndItsObserverSeesThem) {
  TLogRouter router;
  TLogList taskLog;
  std::vector<std::string> seen;
  taskLog.SetObserver([&](std::string_view l) { seen.emplace_back(l); });
  // A line given a task list goes both to that list, whose observer sees it appended, and to the
  // thread's page.
  router.AppendDebugLine(3, "Send: mode reader", &taskLog);
  router.AppendDebugLine(3, "Recv: 200 ready", &taskLog);
  EXPECT_EQ(taskLog.Lines(), (std::vector<std::string>{"Send: mode reader", "Recv: 200 ready"}));
  EXPECT_EQ(seen, taskLog.Lines());
  EXPECT_EQ(router.Page(3).Count(), 2u);
}

TEST(LogRouterTest, ErrorRowsAndThePopUpRule) {
  bool autoPopup = true;
  int popups = 0;
  // The first callback is read on each report to decide whether to pop up; the second runs once
  // for each pop-up.
  TLogRouter router([&] { return autoPopup; }, [&] { ++popups; });
  TTask conTest;
  conTest.op = task_op::con_test;
  // A quiet task never pops up, even with the setting on, but it still gets a row.
  conTest.quiet = 1;
  TTask article;
  article.op = task_op::get_msg;
  article.part = 2;
  // An article number beyond 32 bits must show whole in the task column.
  article.articleNum = 4294967300;

  struct TCase {
    TTask* task;
    bool autoPopup;
    bool popsUp;
  };
  const std::array<TCase, 3> cases{
      {{&conTest, true, false}, {&article, true, true}, {&article, false, false}}};
  for (const auto& [task, setting, popsUp] : cases) {
    autoPopup = setting;
    const int before = popups;
    EXPECT_EQ(router.ReportTaskError(*task, 4, task_status::error_connect, "connection refused", -1), popsUp);
    EXPECT_EQ(popups - before, popsUp ? 1 : 0);
  }
  // An empty message is shown as "(none)", and error_send has no name of its own, so it appears as
  // "unknown (-5)".
  router.ReportTaskError(article, 1, task_status::error_send, "", -1);
  const auto rows = router.Errors();
  ASSERT_EQ(rows.size(), 4u) << "a quiet task is still listed";
  EXPECT_EQ(rows[0].task, "con_test");
  EXPECT_EQ(rows[0].worker, "4");
  EXPECT_EQ(rows[0].error, "error_connect (-4)");
  EXPECT_EQ(rows[0].msg, "connection refused");
  // The task has no group, so its description ends in "(null)".
  EXPECT_EQ(rows[1].task, "get_msg(2, 4294967300, (null))");
  EXPECT_EQ(rows[3].error, "unknown (-5)");
  EXPECT_EQ(rows[3].msg, "(none)");
  EXPECT_EQ(router.SelectedErrors(), std::vector<size_t>{3}) << "the new row is selected";
}

TEST(LogRouterTest, ChangeNoticesComeForNewAndRemovedLinesAndRowsNotForSelections) {
  TLogRouter router;
  int pageNotices = 0;
  int errorNotices = 0;
  TLogList& page = router.Page(0);
  page.SetChangeObserver([&] { ++pageNotices; });
  router.SetErrorObserver([&] { ++errorNotices; });
  TTask task;
  struct Step {
    const char* what;
    std::function<void()> change;
    int pageNotices, errorNotices;
  };
  // Each step states how many notices of each kind it must cause: selecting never notifies, and a
  // line for page 1 does not reach page 0's observer.
  const Step steps[] = {
      {"line", [&] { router.AppendDebugLine(0, "Send: mode reader"); }, 1, 0},
      {"line of another page", [&] { router.AppendDebugLine(1, "elsewhere"); }, 0, 0},
      {"line selected", [&] { page.Select(0); }, 0, 0},
      {"lines cleared", [&] { page.Clear(); }, 1, 0},
      {"error", [&] { router.ReportTaskError(task, 0, task_status::error_connect, "refused", -1); }, 0, 1},
      {"error selected", [&] { router.SelectError(0, false); }, 0, 0},
      {"errors cleared", [&] { router.ClearErrors(); }, 0, 1},
  };
  for (const Step& step : steps) {
    const int pageBefore = pageNotices;
    const int errorBefore = errorNotices;
    step.change();
    EXPECT_EQ(pageNotices - pageBefore, step.pageNotices) << step.what;
    EXPECT_EQ(errorNotices - errorBefore, step.errorNotices) << step.what;
  }
}

TEST(LogRouterTest, CopyTakesTheSelectedRowsOrAll) {
  TLogRouter router([] { return false; });
  TTask t;
  t.op = task_op::get_newsrc;
  for (int i = 0; i < 5; ++i)
    router.ReportTaskError(t, i, task_status::error_downloadnewsrc, "500 what?", 500);
  // Each report selects its new row, so row 4 is deselected first to leave exactly rows 1 and 3.
  router.SelectError(4, false);
  router.SelectError(1);
  router.SelectError(3);
  // A copied row is task, worker, error and message separated by tabs, one row per LF-ended line.
  EXPECT_EQ(router.CopyErrors(),
            "get_newsrc\t1\terror_downloadnewsrc (-10)\t500 what?\n"
            "get_newsrc\t3\terror_downloadnewsrc (-10)\t500 what?\n");
  router.SelectError(1, false);
  router.SelectError(3, false);
  // With nothing selected, all five rows are copied.
  const std::string all = router.CopyErrors();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
  router.ClearErrors();
  EXPECT_TRUE(router.Errors().empty());
  EXPECT_EQ(router.CopyErrors(), "");
}

}  // namespace
}  // namespace quillet
