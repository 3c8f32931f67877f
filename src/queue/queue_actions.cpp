/*
 * Carries out the Open and Kill actions of the queue and history views and builds their column
 * text. JoinReceivedPath joins the entry's path and file-name string ids, read through the list's
 * string table, into a received-file path. OpenReceivedFile and KillReceivedFiles both get their
 * path from ReceivedFilePath, check it on disk, and report failures through the list's user
 * interface when it has one.
 */
#include "queue/queue_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ps_table.h"
#include "platform/trash.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "store/header_list.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet {

std::string JoinReceivedPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  const bool dirEnds = !dir.empty() && dir.back() == '/';
  const bool nameBegins = !name.empty() && name.front() == '/';
  // A separator is added only when neither side has one: "a"+"b" gives "a/b", "a/"+"b" gives
  // "a/b", while "a/"+"/b" gives "a//b".
  if (!dirEnds && !nameBegins) path += '/';
  path += name;
  return path;
}

std::string ReceivedFilePath(const THeaderQueue& list, const TQueueEntry& entry) {
  const uint32_t name = entry.fileName;
  // A file-name id of 0 means nothing was received, and the empty path tells callers there is no
  // file.
  if (name == 0) return {};
  return JoinReceivedPath(list.Strings().TextView(entry.path), list.Strings().TextView(name));
}

std::string QueueColumnText(const THeaderQueue& list, const TQueueEntry& entry, int column) {
  // These three columns come from the entry itself, not its header; "Paused" replaces the status
  // text only while the entry is paused.
  if (column == kColPostStatus) return entry.postStatus ? list.Strings().GetText(entry.postStatus) : std::string();
  if (column == kColStatus && entry.paused) return "Paused";
  if (column == kColCategory) return list.CategoryOf(entry);
  if (column != kColGroup) return ColumnText(*entry.header, column, entry.group, list.Strings());
  if (entry.header->IsNzb() && entry.header->ext.nzb) {
    std::string joined;
    for (const std::string& name : entry.header->ext.nzb->groups) {
      const size_t grown = joined.size() + (joined.empty() ? 0 : 2) + name.size();
      // An overlong name is skipped rather than ending the loop, so a shorter later one may still
      // fit: with a limit of 10, "alt.a" then "alt.binary" (17, skipped) then "x" (8) gives
      // "alt.a; x".
      if (grown > TPSTable::kMaxText) continue;
      if (!joined.empty()) joined += "; ";
      joined += name;
    }
    return joined;
  }
  return entry.group ? entry.group->Name() : std::string();
}

bool OpenReceivedFile(THeaderQueue& list, const TViewSelection& view,
                      const std::function<void(const std::string& path)>& openFile) {
  TQueueEntry* entry = list.GetSelected(view);
  if (!entry) return false;
  TUserInterface* ui = list.UserInterface();
  const std::string path = ReceivedFilePath(list, *entry);
  if (path.empty()) {
    if (ui) ui->ShowError("You cannot view the file because it has not been downloaded");
    return false;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (ui) ui->ShowError("The file does not exist (deleted?)");
    return false;
  }
  if (openFile) openFile(path);
  return true;
}

TKillResult KillReceivedFiles(THeaderQueue& list, const TViewSelection* view, bool recycle) {
  TKillResult result;
  TQueueSelection selection;
  if (list.GetSelection(view, selection, false) == 0) return result;
  TUserInterface* ui = list.UserInterface();
  const char* question = recycle ? "Selected files will be sent to the recycle bin. Continue ?"
                                 : "Selected files will be permanently deleted. Continue ?";
  // Without a user interface the files are removed unasked.
  if (ui && ui->Confirm(question, TButtons::YesNo) != TAnswer::Yes) return result;
  result.confirmed = true;
  for (TQueueEntry* entry : selection.entries) {
    const std::string path = ReceivedFilePath(list, *entry);
    if (path.empty()) continue;
    struct stat st{};
    // lstat, so a dangling symbolic link still counts as present and the link itself is removed.
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists) {
      std::string reason;
      bool gone = false;
      if (recycle) {
        gone = MoveToTrash(path, &reason);
      } else {
        gone = ::unlink(path.c_str()) == 0;
        if (!gone) reason = std::strerror(errno);
      }
      if (gone) {
        ++result.removed;
      } else {
        result.failed.push_back(path + ": " + reason);
      }
    }
    // Reached whether removal worked, failed or found no file; only entries without a path skip
    // it.
    list.FlagLock().SetFlags(*entry->header, header_flag::Deleted);
  }
  if (!result.failed.empty() && ui) {
    std::string text = recycle ? "These files could not be sent to the trash:" : "These files could not be deleted:";
    for (const std::string& line : result.failed) text += "\n" + line;
    ui->ShowError(text);
  }
  return result;
}

}  // namespace quillet
