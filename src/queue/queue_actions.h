// The view actions of the queue and history lists that do more than call
// one list operation: Open (the received file of an entry) and Kill (delete
// the received files, or send them to the trash). The views pass their
// selection as plain data; questions and messages go through the list's
// TUserInterface.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace quillet {

class THeaderQueue;
struct TQueueEntry;

// Folder and name joined by one "/" (none added when the folder ends with
// one or the name begins with one).
std::string JoinReceivedPath(std::string_view dir, std::string_view name);
// The received file of an entry; empty when it has no file name.
std::string ReceivedFilePath(const THeaderQueue& list, const TQueueEntry& entry);

// The text of a queue or history column (codes as THeaderColumn): the
// header's column text, except the group column, which for an entry from an
// NZB file names the file's groups joined by "; " (as many as fit in 1023
// characters) and otherwise the entry's group.
// Beside the header columns (THeaderColumn): the post-processing status of
// the entry's set, shown by the history lists.
inline constexpr int kColPostStatus = 9;
// The category of the service's job the entry belongs to ("" : none).
inline constexpr int kColCategory = 10;
std::string QueueColumnText(const THeaderQueue& list, const TQueueEntry& entry, int column);

// Open: the received file of the entry at the view's selected row goes to
// openFile when it exists; otherwise the user is told why. Returns whether
// openFile was called.
bool OpenReceivedFile(THeaderQueue& list, const TViewSelection& view,
                      const std::function<void(const std::string& path)>& openFile);

struct TKillResult {
  bool confirmed = false;           // the user answered Yes
  int removed = 0;                  // files deleted or trashed
  std::vector<std::string> failed;  // "path: reason" of files that stayed
};

// Kill: asks for confirmation, then deletes (or, with recycle, trashes) the
// received file of every selected entry that has one and marks its header
// Deleted, whether or not that worked. A file that could not be removed is
// reported in one error box; a file already gone is not an error. A file
// that cannot be trashed is never deleted instead.
TKillResult KillReceivedFiles(THeaderQueue& list, const TViewSelection* view, bool recycle);

}  // namespace quillet
