/*
 * Keeps the log pages and the error list that windows display and poll. TLogList stores lines with
 * a parallel selection vector. On each append it trims the oldest lines past a limit and moves the
 * selection to the newest line when the view was following. TLogRouter owns one TLogList per
 * kPages entry, sends a debug line by thread number to its page and an optional extra list, and
 * turns task failures into error rows with their own selection. Each class guards its data with a
 * mutex and bumps a change counter on edits. Change observers run under that lock; append
 * observers and the popup callback run after it is released.
 */
#include "engine/log_router.h"

#include <array>

#include "engine/task.h"

namespace quillet {

namespace {

// One page: the thread number whose lines it shows and its caption; the entry's position in kPages
// is the page number.
struct TPageInfo {
  int32_t thread;
  const char* caption;
};

// The order sets the page numbers: thread 121 maps to page 11, "Message DL". Thread numbers not
// listed here, such as 10 or 100, have no page.
constexpr std::array<TPageInfo, 16> kPages{{{0, "Worker 0"},
                                            {1, "Worker 1"},
                                            {2, "Worker 2"},
                                            {3, "Worker 3"},
                                            {4, "Worker 4"},
                                            {5, "Worker 5"},
                                            {6, "Worker 6"},
                                            {7, "Worker 7"},
                                            {8, "Worker 8"},
                                            {9, "Worker 9"},
                                            {101, "Header DL"},
                                            {121, "Message DL"},
                                            {141, "Multi Post"},
                                            {161, "Validator"},
                                            {181, "XPat"},
                                            {201, "Mapper"}}};

// The indices of the set flags, in order.
std::vector<size_t> SetIndices(const std::vector<bool>& flags) {
  std::vector<size_t> out;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) out.push_back(i);
  }
  return out;
}

}  // namespace

void TLogList::AppendLimited(std::string_view line, size_t limit) {
  // The append observer is copied under the lock and called after the lock is released, so it may
  // call back into the list without deadlocking on the non-recursive mutex.
  TAppendObserver observer;
  {
    std::lock_guard lock(mutex_);
    // "Following" means: nothing selected, or only the last line selected.
    size_t selectedCount = 0;
    for (bool s : selected_) selectedCount += s ? 1 : 0;
    const bool follow = selectedCount == 0 || (selectedCount == 1 && selected_.back());
    lines_.emplace_back(line);
    selected_.push_back(false);
    // With the default limit of 2000, the 2001st append drops 24 lines and leaves 1977. The
    // selection entries are erased with their lines, so both vectors stay the same length and
    // surviving indices shift down by the same amount.
    if (lines_.size() > limit) {
      // The min guards a limit below kLogTrimCount: with limit 0, one line is dropped and the list
      // ends empty, which is why the follow step below checks for emptiness.
      const size_t drop = std::min(kLogTrimCount, lines_.size());
      lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
      selected_.erase(selected_.begin(), selected_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    if (follow && !lines_.empty()) {
      std::fill(selected_.begin(), selected_.end(), false);
      selected_.back() = true;
    }
    ++changes_;
    observer = observer_;
    // This runs under the lock, unlike the append observer; selection changes alone never trigger
    // it.
    if (changeObserver_) changeObserver_();
  }
  if (observer) observer(line);
}

void TLogList::SetObserver(TAppendObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void TLogList::SetChangeObserver(TChangeObserver observer) {
  std::lock_guard lock(mutex_);
  changeObserver_ = std::move(observer);
}

size_t TLogList::Count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::string> TLogList::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string TLogList::Line(size_t index) const {
  std::lock_guard lock(mutex_);
  // An out-of-range index yields an empty string rather than throwing.
  return index < lines_.size() ? lines_[index] : std::string();
}

void TLogList::Select(size_t index, bool selected) {
  std::lock_guard lock(mutex_);
  // An out-of-range index is ignored and does not count as a change.
  if (index < selected_.size()) {
    selected_[index] = selected;
    ++changes_;
  }
}

void TLogList::ClearSelection() {
  std::lock_guard lock(mutex_);
  std::fill(selected_.begin(), selected_.end(), false);
  ++changes_;
}

std::vector<size_t> TLogList::Selected() const {
  std::lock_guard lock(mutex_);
  return SetIndices(selected_);
}

void TLogList::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  selected_.clear();
  ++changes_;
  if (changeObserver_) changeObserver_();
}

std::string TLogList::Text(bool selectedOnly) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // selected_ always matches lines_ in length, so indexing it by i is valid.
    if (selectedOnly && !selected_[i]) continue;
    out += lines_[i];
    out += "\r\n";
  }
  return out;
}

uint64_t TLogList::ChangeCount() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// One list is created per kPages entry, so a page number indexes pages_ directly.
TLogRouter::TLogRouter(std::function<bool()> autoPopup, std::function<void()> onPopup)
    : autoPopup_(std::move(autoPopup)), onPopup_(std::move(onPopup)) {
  for (size_t i = 0; i < kPages.size(); ++i) pages_.push_back(std::make_unique<TLogList>());
}

int TLogRouter::PageCount() {
  return static_cast<int>(kPages.size());
}

const char* TLogRouter::PageCaption(int page) {
  // An out-of-range page number yields an empty caption.
  return page >= 0 && page < PageCount() ? kPages[static_cast<size_t>(page)].caption : "";
}

int TLogRouter::PageForThread(int32_t threadNumber) {
  for (size_t i = 0; i < kPages.size(); ++i) {
    if (kPages[i].thread == threadNumber) return static_cast<int>(i);
  }
  return -1;
}

TLogList& TLogRouter::Page(int page) {
  // at() throws std::out_of_range for a bad page; a negative page becomes a huge size_t and throws
  // as well.
  return *pages_.at(static_cast<size_t>(page));
}

void TLogRouter::AppendDebugLine(int32_t threadNumber, std::string_view line, TLogList* extra) {
  const int page = PageForThread(threadNumber);
  // A thread without a page loses the line here, but the extra list still receives it.
  if (page >= 0) Page(page).AppendLimited(line);
  if (extra != nullptr) extra->AppendLimited(line);
}

bool TLogRouter::ReportTaskError(const TTask& task, int32_t worker, int32_t status, std::string_view text,
                                 int32_t replyCode) {
  return ReportTaskError(DescribeTask(task), task.quiet != 0, worker, status, text, replyCode);
}

bool TLogRouter::ReportTaskError(std::string taskText, bool quiet, int32_t worker, int32_t status,
                                 std::string_view text, int32_t replyCode) {
  TErrorRow row;
  row.task = std::move(taskText);
  row.worker = std::to_string(worker);
  // Status -4 gives "error_connect (-4)"; a code without a name, such as -5, gives "unknown (-5)".
  row.error = std::string(TaskStatusName(status)) + " (" + std::to_string(status) + ")";
  row.msg = text.empty() ? std::string("(none)") : std::string(text);
  row.replyCode = replyCode;
  {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(row));
    // Only the new row ends up selected.
    std::fill(errorSelected_.begin(), errorSelected_.end(), false);
    errorSelected_.push_back(true);
    ++errorChanges_;
    if (errorObserver_) errorObserver_();
  }
  // This is decided after the lock is released, so the setting and window callbacks may take their
  // own time. A null autoPopup counts as on. The result is true even when no onPopup handler is
  // set.
  const bool popup = (autoPopup_ ? autoPopup_() : true) && !quiet;
  if (popup && onPopup_) onPopup_();
  return popup;
}

std::vector<TErrorRow> TLogRouter::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void TLogRouter::SelectError(size_t index, bool selected) {
  std::lock_guard lock(mutex_);
  if (index < errorSelected_.size()) {
    errorSelected_[index] = selected;
    ++errorChanges_;
  }
}

std::vector<size_t> TLogRouter::SelectedErrors() const {
  std::lock_guard lock(mutex_);
  return SetIndices(errorSelected_);
}

void TLogRouter::ClearErrors() {
  std::lock_guard lock(mutex_);
  errors_.clear();
  errorSelected_.clear();
  ++errorChanges_;
  if (errorObserver_) errorObserver_();
}

void TLogRouter::SetErrorObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  errorObserver_ = std::move(observer);
}

std::string TLogRouter::CopyErrors() const {
  std::lock_guard lock(mutex_);
  // If any row is selected, only selected rows are copied; otherwise every row is. replyCode is
  // not part of the copy.
  const bool any = std::find(errorSelected_.begin(), errorSelected_.end(), true) != errorSelected_.end();
  std::string out;
  for (size_t i = 0; i < errors_.size(); ++i) {
    if (any && !errorSelected_[i]) continue;
    const TErrorRow& r = errors_[i];
    out += r.task + "\t" + r.worker + "\t" + r.error + "\t" + r.msg + "\n";
  }
  return out;
}

uint64_t TLogRouter::ErrorChangeCount() const {
  std::lock_guard lock(mutex_);
  return errorChanges_;
}

}  // namespace quillet
