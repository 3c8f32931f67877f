// THeaderList: a filtered, sorted snapshot of a header store's records, which
// the chooser's virtual list reads row by row; the same list type carries
// selections and multi-group search results (one group per record).
// THeaderFilter: the chooser's filter and sort state that builds it.
//
// A list holds plain record pointers (records live as long as their store)
// and belongs to the thread that made it; only TakeSnapshot takes the
// store's record lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace quillet {

class THeaderManager;
class TNewsGroup;
class TPSTable;
class TStringManager;
struct THeaderRec;

// The blacklist as the filter sees it (the queue's TBlackListManager).
class THeaderBlacklist {
 public:
  virtual ~THeaderBlacklist() = default;
  // Enabled and holding entries.
  virtual bool Active() const = 0;
  // Whether the subject or the author is blocked. Not const: matching builds
  // the automaton's states as it goes.
  virtual bool Blocks(std::string_view subject, std::string_view author) = 0;
};

// Sort orders (a list column's tag).
enum THeaderSort : int {
  kSortNumber = 0,
  kSortSubject = 1,
  kSortAuthor = 2,
  kSortSize = 3,
  kSortStatus = 5,
  kSortGroup = 7,
  kSortExtension = 8,
};

// Column codes: numbers, or letters in column-code texts ("sfkptg").
enum THeaderColumn : int {
  kColNumber = 0,     // '#'
  kColSubject = 1,    // 's'
  kColAuthor = 2,     // 'f'
  kColSizeKb = 3,     // 'k'
  kColParts = 4,      // 'p'
  kColStatus = 5,     // 't'
  kColGroup = 7,      // 'g'
  kColExtension = 8,  // no letter
};
// The column of a letter; -1 for a letter that names none.
int ColumnOfLetter(char letter);

// The age choices of the chooser, by index.
inline constexpr int kAgeModeCount = 13;
// "all", "since last session", "today", "1 day old", ... "1 month old".
const char* AgeModeName(int mode);

struct THeaderFilter {
  int sortMode = kSortNumber;
  int ascending = 1;  // 1 ascending; anything else reverses the sorted list
  int ageMode = 0;
  int64_t sinceArticle = -1;  // threshold of "since last session"
  int64_t minSize = 0;
  bool minSizeOn = false;
  int64_t maxSize = 0;
  bool maxSizeOn = false;
  bool hideIncomplete = false;
  bool hideHistoryOnly = true;
  std::string searchText;                          // matched without regard to case
  THeaderBlacklist* blacklist = nullptr;           // none: no blacklist rule
  TStringManager* excludedExtensions = nullptr;    // lower-case extensions; none or empty: no rule
  // Written by TakeSnapshot: the reference time of the age rules (seconds
  // since 1970) and the time-zone offset in seconds west of UTC, daylight
  // saving not applied.
  int64_t now = 0;
  int64_t zone = 0;
  // Replaceable for tests: where now and zone come from.
  std::function<int64_t()> clock;
  std::optional<int64_t> zoneWest;
};

struct THeaderList {
  THeaderList();
  ~THeaderList();
  THeaderList(THeaderList&&) noexcept;
  THeaderList& operator=(THeaderList&&) noexcept;

  int32_t Count() const { return static_cast<int32_t>(records.size()); }

  int64_t totalInStore = 0;
  int64_t hiddenHistory = 0;
  std::vector<THeaderRec*> records;
  std::vector<TNewsGroup*> groups;  // empty, or one per record
  // Each record's number (the Number column), parallel to records; filled
  // by TakeSnapshot under the record lock, and by SortList when missing.
  std::vector<int64_t> numbers;
  // The rows ordered by their record's address (then by row), for finding
  // a record's row by binary search; built on first use. Four bytes a row,
  // where a hash map of address to row took about thirty.
  std::vector<uint32_t> rowsByRecord;
  THeaderManager* store = nullptr;
  TNewsGroup* group = nullptr;
};

// The chooser's counts line, "[%d total; %d filtered]".
std::string CountsLine(const THeaderList& list);

// Builds the list of the store's records that pass the filter, then sorts it
// by the filter's order.
void TakeSnapshot(THeaderManager& store, THeaderFilter& filter, THeaderList& out);
// Sets the filter's now and zone (from its clock and zoneWest when given),
// which the age rules read; TakeSnapshot does it itself.
void StampFilterTime(THeaderFilter& filter);
// Whether a record passes the filter rules (the snapshot's test), after
// StampFilterTime.
bool PassesFilter(const THeaderRec& rec, THeaderFilter& filter, TPSTable& strings);
void SortList(int mode, int ascending, THeaderList& list);
void FreeList(THeaderList& list);
// Position of the record, or -1.
int32_t IndexOf(THeaderList& list, const THeaderRec* rec);
// Number of selected rows; the records of the selected rows (in view order)
// go to out when given. No selected row: "Please select a header first"
// (when ui is given) and 0. A view showing an older snapshot (another row
// count): 0 without a message.
int32_t GetSelection(const TViewSelection& view, const THeaderList& list, THeaderList* out, TUserInterface* ui);
// The record at the view's first selected row with its group, or null after
// "Please select a header first".
THeaderRec* GetSelected(const TViewSelection& view, const THeaderList& list, TNewsGroup** group,
                        TUserInterface* ui);

// The record's number: the first listed part's article number (for an NZB
// record the number its NZB import gave it). Caller holds the record lock.
int64_t RecordNumber(const THeaderRec& rec);
// The extension the chooser filters and sorts by: empty for a short reply
// ("re:" and under 2500 bytes), else the lower-case text after the last "."
// of the name guessed from the subject when it is 2 to 6 characters long.
std::string Extension(const THeaderRec& rec, const TPSTable& strings);
// The text of a column for a record; group: the record's group or null.
std::string ColumnText(const THeaderRec& rec, int column, const TNewsGroup* group, const TPSTable& strings);

// One row of a list view: image index and the column texts (the first is
// the caption).
struct THeaderRow {
  int image = -1;
  std::vector<std::string> texts;
};
// The row for the columns given as codes.
THeaderRow FillRow(const THeaderRec& rec, std::span<const int> columns, const TNewsGroup* group,
                   const TPSTable& strings);
// The row for a column-code text ("sfkptg").
THeaderRow FillRow(const THeaderRec& rec, std::string_view codes, const TNewsGroup* group, const TPSTable& strings);

}  // namespace quillet
