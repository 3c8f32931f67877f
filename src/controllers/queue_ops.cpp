/*
 * Carries out a view's multi-row queue commands on a THeaderQueue. Each operation asks the list
 * for the view's selection and makes one list call, or a run of single steps for a drag. It then
 * reports where the selected entries ended up, read through Where after the list has changed. An
 * empty selection leaves the list untouched and gives an empty result or 0.
 */
#include "controllers/queue_ops.h"

#include "queue/header_queue.h"

namespace quillet {

namespace {

// Reads each entry's Index() after the move, so rows hold the entries' current places in the order
// of sel.entries.
TQueueMoveResult Where(const TQueueSelection& sel) {
  TQueueMoveResult r;
  r.moved = static_cast<int>(sel.entries.size());
  for (const TQueueEntry* e : sel.entries) r.rows.push_back(e->Index());
  if (sel.focused != nullptr) r.focusedRow = sel.focused->Index();
  return r;
}

}  // namespace

TQueueMoveResult MoveQueueRows(THeaderQueue& list, const TViewSelection& view, TQueueMove how, bool quiet) {
  TQueueSelection sel;
  // A count of zero or less, or no entries, means there is nothing to move; the message for that
  // is GetSelection's business, governed by quiet.
  if (list.GetSelection(&view, sel, quiet) <= 0 || sel.entries.empty()) return {};
  switch (how) {
    case TQueueMove::Up:
      list.MoveUp(sel);
      break;
    case TQueueMove::Down:
      list.MoveDown(sel);
      break;
    case TQueueMove::ToTop:
      list.MoveToTop(sel);
      break;
    case TQueueMove::ToBottom:
      list.MoveToBottom(sel);
      break;
  }
  return Where(sel);
}

TQueueMoveResult MoveQueueRowsTo(THeaderQueue& list, const TViewSelection& view, int32_t row) {
  // A drag always carries rows: without any, nothing moves (a quiet
  // selection of nothing would be the whole list).
  if (view.selectedRows.empty()) return {};
  TQueueSelection sel;
  if (list.GetSelection(&view, sel, true) <= 0 || sel.entries.empty()) return {};
  const int32_t count = list.Count();
  const int32_t first = sel.entries.front()->Index();
  // Rows outside the list go straight to an end: with 10 rows, row -3 means the top and row 12 the
  // bottom.
  if (row <= 0) {
    list.MoveToTop(sel);
  } else if (row >= count) {
    list.MoveToBottom(sel);
  } else if (row < first) {
    // A step that moves nothing (a selected entry reached the top) ends it.
    for (int32_t at = first; at > row; --at) {
      // With the first entry at 5 and row 2, the loop runs for at = 5, 4 and 3, leaving it at 2.
      // An entry whose index stays at `at` did not move, so the loop stops.
      list.MoveUp(sel);
      if (sel.entries.front()->Index() == at) break;
    }
  } else if (row > sel.entries.back()->Index()) {
    for (int32_t at = sel.entries.back()->Index(); at < row; ++at) {
      // The loop stops when the last entry's index stays at `at`, meaning it could not go further
      // down.
      list.MoveDown(sel);
      if (sel.entries.back()->Index() == at) break;
    }
  }
  // A row between the first and last selected entry matches no branch, so nothing moves and the
  // current rows are returned.
  return Where(sel);
}

int RemoveQueueRows(THeaderQueue& list, const TViewSelection& view, bool quiet) {
  TQueueSelection sel;
  if (list.GetSelection(&view, sel, quiet) <= 0 || sel.entries.empty()) return 0;
  // The count is taken before RemoveEntries, so it does not depend on what the removal does to
  // sel.
  const int n = static_cast<int>(sel.entries.size());
  list.RemoveEntries(sel);
  return n;
}

int RedownloadQueueRows(THeaderQueue& list, const TViewSelection& view, bool quiet) {
  TQueueSelection sel;
  if (list.GetSelection(&view, sel, quiet) <= 0 || sel.entries.empty()) return 0;
  list.MarkForRedownload(sel);
  return static_cast<int>(sel.entries.size());
}

}  // namespace quillet
