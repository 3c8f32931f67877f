/*
 * Keeps the blacklist in a TStringManager keyed by lower-case text, with each entry's scope stored
 * in its extra bytes. Two caches derive from it and are rebuilt lazily after `Changed` clears
 * their flags: the sorted display list, and one TReStringManager matcher per scope. The list file
 * holds a version line, an enabled flag line, then one tab-separated line per entry, with the
 * scope in the first field and the text in the fourth.
 */
#include "queue/blacklist.h"

#include <algorithm>

#include "platform/file_io.h"
#include "queue/list_file.h"

namespace quillet {

namespace {

// Lowers ASCII letters only; every other byte is kept as it is.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

TBlackListManager::TBlackListManager(std::string path) : path_(std::move(path)) {}

// Any other value, including -1, is named "Any Header".
const char* TBlackListManager::ScopeName(int32_t scope) {
  switch (scope) {
    case kScopeAuthor:
      return "Author";
    case kScopeSubject:
      return "Subject";
    default:
      return "Any Header";
  }
}

void TBlackListManager::Changed() {
  modified_ = true;
  displayValid_ = false;
  matchersBuilt_ = false;
}

void TBlackListManager::SetEnabled(bool on) {
  // Enabling leaves the caches valid, since no entry changes.
  enabled_ = on;
  modified_ = true;
}

bool TBlackListManager::Add(std::string_view text, int32_t scope) {
  if (text.empty()) return false;
  // An out-of-range scope, such as the -1 that `Load` can pass, becomes kScopeAny.
  if (scope < kScopeAny || scope > kScopeSubject) scope = kScopeAny;
  const std::string lower = Lower(text);
  TStringEntry* e = entries_.Find(lower);
  if (!e) {
    e = entries_.Intern(lower);
  } else if (ScopeOf(e) == scope) {
    return true;
  }
  ScopeOf(e) = scope;
  Changed();
  return true;
}

bool TBlackListManager::Remove(std::string_view text) {
  const std::string lower = Lower(text);
  if (!entries_.Find(lower)) return false;
  entries_.Remove(lower);
  Changed();
  return true;
}

void TBlackListManager::RemoveSelected(const TViewSelection& view) {
  // The texts are copied first because `Remove` rebuilds `display_`, which the `EntryAt` pointers
  // point into.
  std::vector<std::string> marked;
  for (int32_t row : view.selectedRows) {
    if (const TItem* item = EntryAt(row)) marked.push_back(item->text);
  }
  for (const std::string& text : marked) Remove(text);
}

const std::vector<TBlackListManager::TItem>& TBlackListManager::Items() {
  if (!displayValid_) {
    display_.clear();
    // The sorted iteration links entries through `listNext` in ascending text order.
    for (TStringEntry* e = entries_.IterateSorted(); e; e = e->listNext) {
      display_.push_back({std::string(e->View()), ScopeOf(e)});
    }
    displayValid_ = true;
  }
  return display_;
}

const TBlackListManager::TItem* TBlackListManager::EntryAt(int32_t row) {
  const auto& items = Items();
  if (row < 0 || static_cast<size_t>(row) >= items.size()) return nullptr;
  return &items[static_cast<size_t>(row)];
}

void TBlackListManager::BuildMatchers() {
  any_.Clear();
  author_.Clear();
  subject_.Clear();
  for (TStringEntry* e = entries_.Iterate(); e; e = e->listNext) {
    switch (ScopeOf(e)) {
      case kScopeAuthor:
        author_.Intern(e->View());
        break;
      case kScopeSubject:
        subject_.Intern(e->View());
        break;
      default:
        any_.Intern(e->View());
        break;
    }
  }
  matchersBuilt_ = true;
}

bool TBlackListManager::Match(int32_t scope, std::string_view text) {
  if (!matchersBuilt_) BuildMatchers();
  // Any-scope entries block both subjects and authors.
  if (any_.Match(text)) return true;
  if (scope == kScopeAuthor) return author_.Match(text);
  if (scope == kScopeSubject) return subject_.Match(text);
  return false;
}

bool TBlackListManager::Blocks(std::string_view subject, std::string_view author) {
  return Match(kScopeSubject, subject) || Match(kScopeAuthor, author);
}

void TBlackListManager::Load() {
  entries_.Clear();
  enabled_ = false;
  std::string data;
  if (ReadWholeFile(path_, data)) {
    int line = 0;
    bool valid = true;
    ForEachLine(data, [&](std::string_view text) {
      if (!valid) return;
      ++line;
      // The first line must be a version line, or the whole file is discarded.
      if (line == 1) {
        valid = IsListVersionLine(text);
        return;
      }
      if (line == 2) {
        int64_t on = 0;
        // The second line enables the list only when its leading integer is non-zero.
        enabled_ = LeadingInteger(text, on) && on != 0;
        return;
      }
      const auto f = SplitListFields(text, 4);
      // Lines with fewer than four fields are skipped.
      if (f.size() < 4) return;
      int64_t scope = 0;
      LeadingInteger(f[0], scope);
      // The scope is clamped to -1..2, and `Add` maps -1 to kScopeAny. `Add` also sets modified,
      // which is cleared at the end of `Load`.
      Add(f[3], static_cast<int32_t>(std::clamp<int64_t>(scope, -1, kScopeSubject)));
    });
    // A file without its second line counts as no file.
    if (!valid || line < 2) {
      entries_.Clear();
      enabled_ = false;
    }
  }
  displayValid_ = false;
  matchersBuilt_ = false;
  modified_ = false;
}

bool TBlackListManager::Save() {
  // Fields two and three are always written as -1, and the text goes into the fourth field through
  // `AppendListText`.
  std::string out = std::to_string(kListFileVersion) + "\r\n" + (enabled_ ? "1" : "0") + "\r\n";
  for (const TItem& item : Items()) {
    out += std::to_string(item.scope);
    out += "\t-1\t-1\t";
    AppendListText(out, item.text);
    out += "\r\n";
  }
  // On failure, `modified_` stays set, so a later save can try again.
  if (!ReplaceFileContents(path_, out, 0644)) return false;
  modified_ = false;
  return true;
}

}  // namespace quillet
