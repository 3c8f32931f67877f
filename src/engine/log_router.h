// Log routing as a model that windows observe: one page of lines per thread
// number, the per-task log lists, and the error list fed by failed tasks. All
// of it runs where the lines are handed over (the main thread); the model
// keeps its own lock so a front end may read it from elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct TTask;

inline constexpr size_t kLogLineLimit = 2000;
inline constexpr size_t kLogTrimCount = 24;

// A list of log lines with a selection, like a list box.
class TLogList {
 public:
  // Called after every append with the new line (on the appending thread).
  using TAppendObserver = std::function<void(std::string_view line)>;
  // Called after lines were added or removed (append, trim, clear), on the
  // thread that changed them and with the list's lock held: it must be quick
  // and must not call back into the list. The one view showing the list
  // posts itself a refresh from it.
  using TChangeObserver = std::function<void()>;

  TLogList() = default;
  TLogList(const TLogList&) = delete;
  TLogList& operator=(const TLogList&) = delete;

  // Appends; above limit lines, drops the oldest 24. Then selects the new last
  // line when nothing was selected or the last line was the only selected one
  // (the view follows new lines unless the user selected an older one).
  void AppendLimited(std::string_view line, size_t limit = kLogLineLimit);
  void SetObserver(TAppendObserver observer);
  void SetChangeObserver(TChangeObserver observer);

  size_t Count() const;
  std::vector<std::string> Lines() const;
  std::string Line(size_t index) const;
  // Selection (multiple selection allowed).
  void Select(size_t index, bool selected = true);
  void ClearSelection();
  std::vector<size_t> Selected() const;
  void Clear();
  // The lines, each followed by CR LF; only the selected ones when asked.
  std::string Text(bool selectedOnly) const;
  // Incremented by every change.
  uint64_t ChangeCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<bool> selected_;
  uint64_t changes_ = 0;
  TAppendObserver observer_;
  TChangeObserver changeObserver_;
};

// One row of the error list.
struct TErrorRow {
  std::string task;    // the task's printed description
  std::string worker;  // the worker number
  std::string error;   // "%s (%d)" with status name and code
  std::string msg;     // the text, or "(none)"
  int32_t replyCode = -1;
};

class TLogRouter {
 public:
  // autoPopup: reads the "autopopuperrors" setting (null: always 1).
  // onPopup: shows the error window (null: nothing).
  explicit TLogRouter(std::function<bool()> autoPopup = nullptr, std::function<void()> onPopup = nullptr);
  TLogRouter(const TLogRouter&) = delete;
  TLogRouter& operator=(const TLogRouter&) = delete;

  // Replaces what shows the error window. Set it at start-up, before any
  // thread can report an error.
  void SetPopupHandler(std::function<void()> onPopup) { onPopup_ = std::move(onPopup); }

  // The pages: "Worker 0".."Worker 9", "Header DL", "Message DL",
  // "Multi Post", "Validator", "XPat", "Mapper".
  static int PageCount();
  static const char* PageCaption(int page);
  // The page of a thread number, -1 when none (the line is dropped).
  static int PageForThread(int32_t threadNumber);
  TLogList& Page(int page);

  // Appends the line to the thread's page and, when given, to the task's or
  // controller's own list, both with AppendLimited.
  void AppendDebugLine(int32_t threadNumber, std::string_view line, TLogList* extra = nullptr);

  // Adds an error row and selects it; pops the error window up when
  // "autopopuperrors" is set and the task is not quiet. Returns whether it
  // popped up.
  bool ReportTaskError(const TTask& task, int32_t worker, int32_t status, std::string_view text,
                       int32_t replyCode);
  // The same from what a thread copied of the task when it failed
  // (DescribeTask and its quiet flag), for a report delivered later.
  bool ReportTaskError(std::string taskText, bool quiet, int32_t worker, int32_t status, std::string_view text,
                       int32_t replyCode);
  std::vector<TErrorRow> Errors() const;
  void SelectError(size_t index, bool selected = true);
  std::vector<size_t> SelectedErrors() const;
  void ClearErrors();
  // The selected rows when any is selected, else all; cells joined by tabs,
  // each row ended by a line feed.
  std::string CopyErrors() const;
  uint64_t ErrorChangeCount() const;
  // Called after error rows were added or cleared (not for selection
  // changes), with the error list's lock held: it must be quick and must not
  // call back into the router. Null: none.
  void SetErrorObserver(std::function<void()> observer);

 private:
  std::function<bool()> autoPopup_;
  std::function<void()> onPopup_;
  std::vector<std::unique_ptr<TLogList>> pages_;
  mutable std::mutex mutex_;  // the error list
  std::vector<TErrorRow> errors_;
  std::vector<bool> errorSelected_;
  uint64_t errorChanges_ = 0;
  std::function<void()> errorObserver_;
};

}  // namespace quillet
