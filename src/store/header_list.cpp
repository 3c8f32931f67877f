#include "store/header_list.h"

#include <algorithm>
#include <ctime>
#include <numeric>

#include "common/ps_table.h"
#include "common/string_manager.h"
#include "decode/guess_file_name.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet {

namespace {

// Most days a record may be old in age modes 2 to 12.
constexpr int kAgeLimitDays[kAgeModeCount] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 14, 21, 30};
constexpr const char* kAgeNames[kAgeModeCount] = {
    "all",        "since last session", "today",      "1 day old",   "2 days old",  "3 days old", "4 days old",
    "5 days old", "6 days old",         "1 week old", "2 weeks old", "3 weeks old", "1 month old"};

inline unsigned char LowerChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares two texts without regard to ASCII case.
int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = LowerChar(static_cast<unsigned char>(a[i]));
    const int cb = LowerChar(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The same on zero-terminated texts (texts of the string table).
inline int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = LowerChar(static_cast<unsigned char>(*a));
    const int cb = LowerChar(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

int64_t LocalZoneWest() {
  tzset();
  return static_cast<int64_t>(timezone);
}

int64_t DayNumber(int64_t t, int64_t zoneWest) {
  // Dates come from outside (overview lines, NZB files, header files): far
  // beyond any calendar they count as the edge of one (about 317,000 years
  // either side of 1970), so the difference cannot overflow.
  constexpr int64_t kEdge = int64_t{10'000'000'000'000};
  t = std::clamp(t, -kEdge, kEdge);
  zoneWest = std::clamp<int64_t>(zoneWest, -7 * 86400, 7 * 86400);
  return (t - zoneWest) / 60 / 60 / 24;
}

bool IsSplitArchiveVolume(std::string_view ext) {
  return ext.size() == 3 && ext[0] == 'r' && ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9';
}

TPSTable& StringsOf(const THeaderList& list) {
  if (list.store) return list.store->Strings();
  return list.groups.front()->Headers().Strings();
}

// Fills list.numbers under the record lock of each record's store.
void FillNumbers(THeaderList& list) {
  list.numbers.resize(list.records.size());
  for (size_t i = 0; i < list.records.size(); ++i) {
    THeaderManager* store = list.store;
    if (!list.groups.empty() && list.groups[i]) store = &list.groups[i]->Headers();
    if (store) {
      auto lock = store->LockRecords();
      list.numbers[i] = RecordNumber(*list.records[i]);
    } else {
      list.numbers[i] = RecordNumber(*list.records[i]);
    }
  }
}

}  // namespace

int ColumnOfLetter(char letter) {
  switch (letter) {
    case '#':
      return kColNumber;
    case 's':
      return kColSubject;
    case 'f':
      return kColAuthor;
    case 'k':
      return kColSizeKb;
    case 'p':
      return kColParts;
    case 't':
      return kColStatus;
    case 'g':
      return kColGroup;
    default:
      return -1;
  }
}

const char* AgeModeName(int mode) {
  return mode >= 0 && mode < kAgeModeCount ? kAgeNames[mode] : "";
}

THeaderList::THeaderList() = default;
THeaderList::~THeaderList() = default;
THeaderList::THeaderList(THeaderList&&) noexcept = default;
THeaderList& THeaderList::operator=(THeaderList&&) noexcept = default;

std::string CountsLine(const THeaderList& list) {
  const int64_t shown = list.totalInStore - list.hiddenHistory;
  return "[" + std::to_string(shown) + " total; " + std::to_string(shown - list.Count()) + " filtered]";
}

int64_t RecordNumber(const THeaderRec& rec) {
  if (rec.IsNzb()) return rec.one.Article();
  return rec.FirstArticle();
}

std::string Extension(const THeaderRec& rec, const TPSTable& strings) {
  const std::string_view subject = strings.TextView(rec.subject);
  if (subject.size() >= 3 && CompareNoCase(subject.substr(0, 3), "re:") == 0 && rec.size < 2500) return {};
  std::string name;
  if (!GuessFileName(subject, name)) return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  if (ext.size() < 2 || ext.size() > 6) return {};
  for (char& c : ext) c = static_cast<char>(LowerChar(static_cast<unsigned char>(c)));
  return ext;
}

bool PassesFilter(const THeaderRec& rec, THeaderFilter& filter, TPSTable& strings) {
  // Cheap tests first: the age, the flags and the sizes, then the texts.
  if (filter.ageMode == 1) {
    if (RecordNumber(rec) <= filter.sinceArticle) return false;
  } else if (filter.ageMode >= 2 && filter.ageMode < kAgeModeCount) {
    const int64_t age = DayNumber(filter.now, filter.zone) - DayNumber(rec.date, filter.zone);
    if (age > kAgeLimitDays[filter.ageMode]) return false;
  }
  if (filter.hideIncomplete && TestFlags(rec, header_flag::Incomplete)) return false;
  if (filter.minSizeOn && rec.size < filter.minSize) return false;
  if (filter.maxSizeOn && rec.size > filter.maxSize) return false;
  if (!filter.searchText.empty() && !strings.TextContains(rec.subject, filter.searchText) &&
      !strings.TextContains(rec.author, filter.searchText)) {
    return false;
  }
  if (filter.blacklist && filter.blacklist->Active() &&
      filter.blacklist->Blocks(strings.TextView(rec.subject), strings.TextView(rec.author))) {
    return false;
  }
  if (filter.excludedExtensions && filter.excludedExtensions->Count() > 0) {
    std::string ext = Extension(rec, strings);
    if (IsSplitArchiveVolume(ext)) ext = "rar";
    if (!ext.empty() && filter.excludedExtensions->Find(ext)) return false;
  }
  return true;
}

void StampFilterTime(THeaderFilter& filter) {
  filter.now = filter.clock ? filter.clock() : static_cast<int64_t>(std::time(nullptr));
  filter.zone = filter.zoneWest ? *filter.zoneWest : LocalZoneWest();
}

void TakeSnapshot(THeaderManager& store, THeaderFilter& filter, THeaderList& out) {
  FreeList(out);
  TPSTable& strings = store.Strings();
  // The records as they are now, then the filter over them a batch at a
  // time: the record lock is let go between batches, so a header download
  // adding parts and a view painting rows are not held up for the whole
  // store. Records stay valid for the store's life (taken-out ones too).
  std::vector<THeaderRec*> all;
  {
    auto lock = store.LockRecords();
    const auto flat = store.FlatArray(lock);
    all.assign(flat.begin(), flat.end());
    out.totalInStore = store.RecordCount();
  }
  StampFilterTime(filter);
  out.hiddenHistory = 0;
  out.store = &store;
  out.group = store.Group();
  out.records.reserve(all.size());
  out.numbers.reserve(all.size());
  constexpr size_t kBatch = 4096;
  for (size_t first = 0; first < all.size(); first += kBatch) {
    auto lock = store.LockRecords();
    const size_t end = std::min(all.size(), first + kBatch);
    for (size_t i = first; i < end; ++i) {
      THeaderRec* rec = all[i];
      if (filter.hideHistoryOnly && TestFlagsEqual(*rec, header_flag::kOrigin, header_flag::FromHistory)) {
        ++out.hiddenHistory;
        continue;
      }
      if (!PassesFilter(*rec, filter, strings)) continue;
      out.records.push_back(rec);
      out.numbers.push_back(RecordNumber(*rec));
    }
  }
  SortList(filter.sortMode, filter.ascending, out);
}

namespace {

// A record's sort key beside its number and its position in the list, kept
// together so the sort walks one array instead of chasing records.
template <typename TKey>
struct TSortItem {
  TKey key;
  int64_t number;
  uint32_t index;
};

using TTextItem = TSortItem<const char*>;

inline int CharAt(const TTextItem& item, size_t depth) {
  return LowerChar(static_cast<unsigned char>(item.key[depth]));
}

// Compares the texts from depth on without regard to case, then the numbers.
inline bool TextBefore(const TTextItem& a, const TTextItem& b, size_t depth) {
  const int c = CompareNoCase(a.key + depth, b.key + depth);
  return c != 0 ? c < 0 : a.number < b.number;
}

// Multikey quicksort (three-way partition on one character at a time): the
// subjects of one posting share long prefixes, which a comparison sort would
// compare again for every pair. depth: characters already equal within the
// range.
void SortTexts(TTextItem* a, size_t n, size_t depth) {
  while (n > 1) {
    if (n < 24) {
      for (size_t i = 1; i < n; ++i) {
        for (size_t j = i; j > 0 && TextBefore(a[j], a[j - 1], depth); --j) std::swap(a[j], a[j - 1]);
      }
      return;
    }
    const int x = CharAt(a[0], depth), y = CharAt(a[n / 2], depth), z = CharAt(a[n - 1], depth);
    const int pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));  // median of three
    size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      const int c = CharAt(a[i], depth);
      if (c < pivot) {
        std::swap(a[lt++], a[i++]);
      } else if (c > pivot) {
        std::swap(a[i], a[--gt]);
      } else {
        ++i;
      }
    }
    SortTexts(a, lt, depth);
    SortTexts(a + gt, n - gt, depth);
    a += lt;
    n = gt - lt;
    if (pivot == 0) {
      // The texts ended here: equal texts, by number.
      std::sort(a, a + n, [](const TTextItem& p, const TTextItem& q) { return p.number < q.number; });
      return;
    }
    ++depth;
  }
}

template <typename TKey, typename TCompare>
void SortItems(std::vector<TSortItem<TKey>>& items, TCompare compare) {
  std::sort(items.begin(), items.end(), [&](const TSortItem<TKey>& a, const TSortItem<TKey>& b) {
    const int c = compare(a.key, b.key);
    return c != 0 ? c < 0 : a.number < b.number;
  });
}

template <typename TKey, typename TMakeKey>
std::vector<TSortItem<TKey>> MakeItems(const THeaderList& list, TMakeKey key) {
  std::vector<TSortItem<TKey>> items(list.records.size());
  for (uint32_t i = 0; i < items.size(); ++i) items[i] = {key(i), list.numbers[i], i};
  return items;
}

template <typename TKey>
std::vector<uint32_t> OrderOf(const std::vector<TSortItem<TKey>>& items) {
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
  return order;
}

// Sorts ascending. A list in store order is a series of ascending runs of
// addresses (one per block of records the pool made), on which a quicksort
// falls back to its slow heap sort: runs are merged pairwise instead, unless
// there are so many that a plain sort is as quick.
template <typename T>
void SortAscendingRuns(std::vector<T>& v) {
  std::vector<size_t> starts{0};
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] < v[i - 1]) starts.push_back(i);
  }
  if (starts.size() > v.size() / 16) {
    std::sort(v.begin(), v.end());
    return;
  }
  starts.push_back(v.size());
  while (starts.size() > 2) {
    std::vector<size_t> merged;
    size_t k = 0;
    for (; k + 2 < starts.size(); k += 2) {
      const auto first = v.begin() + static_cast<std::ptrdiff_t>(starts[k]);
      std::inplace_merge(first, v.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
                         v.begin() + static_cast<std::ptrdiff_t>(starts[k + 2]));
      merged.push_back(starts[k]);
    }
    if (k + 1 < starts.size()) merged.push_back(starts[k]);  // an odd run left over
    merged.push_back(v.size());
    starts.swap(merged);
  }
}

int CompareNumbers(int64_t a, int64_t b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

void SortList(int mode, int ascending, THeaderList& list) {
  const size_t n = list.records.size();
  if (n == 0) return;
  if (list.numbers.size() != n) FillNumbers(list);
  const bool withGroups = list.groups.size() == n;
  TPSTable& strings = StringsOf(list);
  const auto& recs = list.records;
  std::vector<uint32_t> order;
  switch (mode) {
    case kSortNumber: {
      auto items = MakeItems<int64_t>(list, [&](uint32_t i) { return list.numbers[i]; });
      SortItems(items, CompareNumbers);
      order = OrderOf(items);
      break;
    }
    case kSortSubject:
    case kSortAuthor: {
      auto items = MakeItems<const char*>(list, [&](uint32_t i) {
        return strings.TextPointer(mode == kSortSubject ? recs[i]->subject : recs[i]->author);
      });
      SortTexts(items.data(), items.size(), 0);
      order = OrderOf(items);
      break;
    }
    case kSortSize: {
      auto items = MakeItems<int64_t>(list, [&](uint32_t i) { return recs[i]->size; });
      SortItems(items, CompareNumbers);
      order = OrderOf(items);
      break;
    }
    case kSortStatus: {
      auto items = MakeItems<std::string_view>(list, [&](uint32_t i) { return StatusText(*recs[i]); });
      SortItems(items, [](std::string_view a, std::string_view b) { return CompareNoCase(a, b); });
      order = OrderOf(items);
      break;
    }
    case kSortGroup: {
      // Lists without a group array have nothing to tell apart: by number.
      auto items = MakeItems<const TNewsGroup*>(list, [&](uint32_t i) {
        return withGroups ? list.groups[i] : nullptr;
      });
      SortItems(items, [](const TNewsGroup* a, const TNewsGroup* b) {
        if (!a || !b || a == b) return 0;
        return CompareNoCase(std::string_view(a->Name()), std::string_view(b->Name()));
      });
      order = OrderOf(items);
      break;
    }
    case kSortExtension: {
      auto items = MakeItems<std::string>(list, [&](uint32_t i) { return Extension(*recs[i], strings); });
      SortItems(items, [](const std::string& a, const std::string& b) { return CompareNoCase(a, b); });
      order = OrderOf(items);
      break;
    }
    default:
      // No order: the snapshot's order stays.
      order.resize(n);
      std::iota(order.begin(), order.end(), 0u);
      break;
  }
  if (ascending != 1) std::reverse(order.begin(), order.end());
  std::vector<THeaderRec*> records(n);
  std::vector<int64_t> numbers(n);
  std::vector<TNewsGroup*> groups(withGroups ? n : 0);
  for (size_t i = 0; i < n; ++i) {
    records[i] = list.records[order[i]];
    numbers[i] = list.numbers[order[i]];
    if (withGroups) groups[i] = list.groups[order[i]];
  }
  list.records = std::move(records);
  list.numbers = std::move(numbers);
  if (withGroups) list.groups = std::move(groups);
  list.rowsByRecord = {};
}

void FreeList(THeaderList& list) {
  list.records.clear();
  list.groups.clear();
  list.numbers.clear();
  list.rowsByRecord = {};
  list.totalInStore = 0;
  list.hiddenHistory = 0;
}

int32_t IndexOf(THeaderList& list, const THeaderRec* rec) {
  if (list.records.empty()) return -1;
  const std::vector<THeaderRec*>& records = list.records;
  if (list.rowsByRecord.size() != records.size()) {
    // Sorted by address, then row, so a record listed twice finds its first
    // row. Pairs sort faster than rows compared through the records array,
    // and a list in store order is mostly in address order already.
    std::vector<std::pair<uintptr_t, uint32_t>> keyed(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      keyed[i] = {reinterpret_cast<uintptr_t>(records[i]), static_cast<uint32_t>(i)};
    }
    SortAscendingRuns(keyed);
    list.rowsByRecord.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) list.rowsByRecord[i] = keyed[i].second;
  }
  const auto key = reinterpret_cast<uintptr_t>(rec);
  const auto it = std::lower_bound(list.rowsByRecord.begin(), list.rowsByRecord.end(), key,
                                   [&](uint32_t row, uintptr_t k) { return reinterpret_cast<uintptr_t>(records[row]) < k; });
  if (it == list.rowsByRecord.end() || records[*it] != rec) return -1;
  return static_cast<int32_t>(*it);
}

int32_t GetSelection(const TViewSelection& view, const THeaderList& list, THeaderList* out, TUserInterface* ui) {
  if (view.selectedRows.empty()) {
    if (ui) ui->ShowError("Please select a header first");
    return 0;
  }
  if (view.rowCount != list.Count()) return 0;
  if (!out) return static_cast<int32_t>(view.selectedRows.size());
  FreeList(*out);
  const bool withGroups = list.groups.size() == list.records.size();
  const bool withNumbers = list.numbers.size() == list.records.size();
  for (int32_t row : view.selectedRows) {
    if (row < 0 || row >= list.Count()) continue;
    const auto r = static_cast<size_t>(row);
    out->records.push_back(list.records[r]);
    if (withGroups) out->groups.push_back(list.groups[r]);
    if (withNumbers) out->numbers.push_back(list.numbers[r]);
  }
  if (!withNumbers) out->numbers.clear();
  out->store = list.store;
  out->group = list.group;
  out->totalInStore = list.totalInStore;
  out->hiddenHistory = list.hiddenHistory;
  return out->Count();
}

THeaderRec* GetSelected(const TViewSelection& view, const THeaderList& list, TNewsGroup** group,
                        TUserInterface* ui) {
  if (!view.selectedRows.empty()) {
    const int32_t row = view.selectedRows.front();
    if (row >= 0 && row < list.Count()) {
      const auto r = static_cast<size_t>(row);
      if (group) *group = list.groups.size() == list.records.size() ? list.groups[r] : list.group;
      return list.records[r];
    }
  }
  if (ui) ui->ShowError("Please select a header first");
  return nullptr;
}

std::string ColumnText(const THeaderRec& rec, int column, const TNewsGroup* group, const TPSTable& strings) {
  if (column == kColNumber && group && !rec.IsNzb()) {
    // The pairs may grow while a header download runs.
    auto lock = group->Headers().LockRecords();
    return ColumnText(rec, column, nullptr, strings);
  }
  switch (column) {
    case kColNumber:
      return std::to_string(RecordNumber(rec));
    case kColSubject:
      return strings.GetText(rec.subject);
    case kColAuthor:
      return strings.GetText(rec.author);
    case kColSizeKb:
      return std::to_string(rec.size / 1024);
    case kColParts:
      if (rec.partTotal <= 0) return {};
      return std::to_string(HeldPartCount(rec)) + "/" + std::to_string(rec.partTotal);
    case kColStatus:
      return std::string(StatusText(rec));
    case kColGroup:
      return group ? group->Name() : "snafu";
    case kColExtension:
      return Extension(rec, strings);
    default:
      return {};
  }
}

THeaderRow FillRow(const THeaderRec& rec, std::span<const int> columns, const TNewsGroup* group,
                   const TPSTable& strings) {
  THeaderRow row;
  row.image = ImageIndex(rec);
  row.texts.reserve(columns.size());
  for (int column : columns) row.texts.push_back(ColumnText(rec, column, group, strings));
  return row;
}

THeaderRow FillRow(const THeaderRec& rec, std::string_view codes, const TNewsGroup* group, const TPSTable& strings) {
  std::vector<int> columns;
  for (char c : codes) columns.push_back(ColumnOfLetter(c));
  return FillRow(rec, columns, group, strings);
}

}  // namespace quillet
