// The queue views' operations on several rows at once, for the desktop
// program's queue lists and quillet-cli's `queue` command: moves (a place up
// or down, to the top or bottom, or towards the row the rows were dropped
// on) and removal. A view hands over its selection as plain data and gets
// back the rows the moved entries are at now, to select them there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/user_interface.h"

namespace quillet {

class THeaderQueue;

enum class TQueueMove { Up, Down, ToTop, ToBottom };

// Where the moved entries are after a move, in the order they were selected.
struct TQueueMoveResult {
  int moved = 0;              // entries moved (0: nothing was selected)
  std::vector<int32_t> rows;  // their rows now
  int32_t focusedRow = -1;    // the focused entry's row now, or -1
};

// Moves the entries at the view's selected rows one place or to an end. No
// selected row (or a view of an older list): "Please select a header first"
// unless quiet, and nothing moves.
TQueueMoveResult MoveQueueRows(THeaderQueue& list, const TViewSelection& view, TQueueMove how,
                               bool quiet = false);
// Drag and drop: moves the selected entries towards row, one place at a
// time so they keep their order and spacing, until the first (moving up)
// or the last (moving down) is at row, or a selected entry reached an end.
// Row 0 or less is the top, the row count or more the bottom.
TQueueMoveResult MoveQueueRowsTo(THeaderQueue& list, const TViewSelection& view, int32_t row);
// Removes the entries at the selected rows (the files stay on disk);
// returns how many. Nothing selected: the message unless quiet, and 0.
int RemoveQueueRows(THeaderQueue& list, const TViewSelection& view, bool quiet = false);
// Re-arms the done entries among the selected rows; returns how many rows
// were selected.
int RedownloadQueueRows(THeaderQueue& list, const TViewSelection& view, bool quiet = false);

}  // namespace quillet
