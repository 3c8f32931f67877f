#include "controllers/queue_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unit/queue/queue_fixture.h"

namespace quillet::test {
namespace {

class QueueOpsTest : public QueueFixture {
 protected:
  // An empty queue, then five new entries "a".."e" (each round its own
  // records).
  void Fill() {
    queue->ClearAll();
    ++round_;
    std::vector<THeaderRec*> recs;
    int64_t article = 100 * round_;
    for (const char* s : {"a", "b", "c", "d", "e"})
      recs.push_back(Record(one, article++, std::string(s) + " round " + std::to_string(round_)));
    ASSERT_EQ(queue->AddHeaders(recs, {}, one, 0), 5);
  }
  TViewSelection View(std::vector<int32_t> rows, int32_t focused = -1) {
    TViewSelection v;
    v.rowCount = queue->Count();
    v.selectedRows = std::move(rows);
    v.focusedRow = focused;
    return v;
  }
  // The entries' letters in list order.
  std::string Order() {
    std::string out;
    for (const auto& s : Subjects(*queue)) out += s.substr(0, 1);
    return out;
  }
  int round_ = 0;
};

TEST_F(QueueOpsTest, MovesOfSeveralRowsReportWhereTheEntriesAreNow) {
  struct TCase {
    std::vector<int32_t> rows;
    TQueueMove how;
    std::string order;
    std::vector<int32_t> rowsAfter;
  };
  const TCase cases[] = {
      {{1, 3}, TQueueMove::Up, "badce", {0, 2}},    {{1, 3}, TQueueMove::Down, "acbed", {2, 4}},
      {{0, 2}, TQueueMove::Up, "abcde", {0, 2}},  // the top one is selected: nothing moves
      {{3, 1}, TQueueMove::ToTop, "dbace", {0, 1}}, {{0, 2}, TQueueMove::ToBottom, "bdeac", {3, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Order() + " rows " + std::to_string(c.rows[0]) + "," + std::to_string(c.rows[1]));
    Fill();
    const TQueueMoveResult r = MoveQueueRows(*queue, View(c.rows, c.rows[0]), c.how);
    EXPECT_EQ(Order(), c.order);
    EXPECT_EQ(r.moved, 2);
    std::vector<int32_t> sorted = r.rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.rowsAfter);
    // The focused entry's row names the same entry as before.
    ASSERT_GE(r.focusedRow, 0);
    EXPECT_EQ(Order()[static_cast<size_t>(r.focusedRow)], "abcde"[c.rows[0]]);
  }
}

TEST_F(QueueOpsTest, DropMovesTheRowsTowardsTheDropRowKeepingTheirSpacing) {
  struct TCase {
    std::vector<int32_t> rows;
    int32_t dropAt;
    std::string order;
  };
  const TCase cases[] = {
      {{3, 4}, 1, "adebc"},  // up until the first is at row 1
      {{0, 2}, 4, "bdaec"},  // down until the last is at row 4
      {{2}, 0, "cabde"},     // row 0: the top
      {{1}, 5, "acdeb"},     // the row count: the bottom
      {{1, 4}, 0, "beacd"},  // top takes the rows together
      {{2, 3}, 2, "abcde"},  // dropped on itself: nothing moves
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("drop at " + std::to_string(c.dropAt));
    Fill();
    const TQueueMoveResult r = MoveQueueRowsTo(*queue, View(c.rows), c.dropAt);
    EXPECT_EQ(Order(), c.order);
    EXPECT_EQ(r.moved, static_cast<int>(c.rows.size()));
  }
  // A drag without rows moves nothing (it must not take the whole list).
  Fill();
  EXPECT_EQ(MoveQueueRowsTo(*queue, View({}), 0).moved, 0);
  EXPECT_EQ(Order(), "abcde");
}

TEST_F(QueueOpsTest, RemovalAndNothingSelected) {
  Fill();
  EXPECT_EQ(RemoveQueueRows(*queue, View({4, 1})), 2);
  EXPECT_EQ(Order(), "acd");
  // Nothing selected: the message, nothing changes.
  ui.messages.clear();
  EXPECT_EQ(RemoveQueueRows(*queue, View({})), 0);
  EXPECT_EQ(MoveQueueRows(*queue, View({}), TQueueMove::Up).moved, 0);
  EXPECT_EQ(ui.messages.size(), 2u);
  // A view of an older list (another row count) changes nothing either.
  TViewSelection stale = View({0});
  stale.rowCount = 5;
  EXPECT_EQ(RemoveQueueRows(*queue, stale, true), 0);
  EXPECT_EQ(Order(), "acd");
}

}  // namespace
}  // namespace quillet::test
