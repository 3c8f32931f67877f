// TBlackListManager: the user's blacklist of texts, each blocking headers
// whose subject, author or either contains it (wildcards as in
// TReStringManager), kept in "blacklist.txt". The chooser's filter asks it
// through THeaderBlacklist.
//
// No lock: the blacklist, its matchers and their pool live on the main
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_manager.h"
#include "platform/user_interface.h"
#include "queue/re_matcher.h"
#include "store/header_list.h"

namespace quillet {

enum TBlacklistScope : int32_t { kScopeAny = 0, kScopeAuthor = 1, kScopeSubject = 2 };

class TBlackListManager final : public THeaderBlacklist {
 public:
  // One entry: its lower-case text and scope.
  struct TItem {
    std::string text;
    int32_t scope = kScopeAny;
  };

  explicit TBlackListManager(std::string path);
  TBlackListManager(const TBlackListManager&) = delete;
  TBlackListManager& operator=(const TBlackListManager&) = delete;

  // Reads the file: a missing or unreadable file, or a first line without a
  // number above 0, gives an empty, disabled blacklist. Clears modified.
  void Load();
  // Writes the file (temporary file, flushed, renamed over the old one);
  // false when it could not be written, and modified stays set.
  bool Save();

  // Adds the text in lower case with the scope; an existing text takes the
  // new scope. Empty texts are refused (they would block everything).
  bool Add(std::string_view text, int32_t scope);
  // Removes the entry with that text (compared in lower case).
  bool Remove(std::string_view text);
  // Removes the entries at the selected rows of the display order.
  void RemoveSelected(const TViewSelection& view);

  // Whether the text is blocked for the scope (kScopeAuthor or kScopeSubject):
  // an entry of that scope or of kScopeAny occurs in it.
  bool Match(int32_t scope, std::string_view text);

  // THeaderBlacklist: the chooser's filter rule.
  bool Active() const override { return enabled_ && Count() > 0; }
  bool Blocks(std::string_view subject, std::string_view author) override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  bool Modified() const { return modified_; }
  const std::string& Path() const { return path_; }
  int32_t Count() const { return static_cast<int32_t>(entries_.Count()); }

  // The entries in display order (ascending by text), and one by row.
  const std::vector<TItem>& Items();
  const TItem* EntryAt(int32_t row);
  // "Any Header", "Author" or "Subject".
  static const char* ScopeName(int32_t scope);

 private:
  static int32_t& ScopeOf(TStringEntry* e) { return *reinterpret_cast<int32_t*>(e->Extra()); }
  void Changed();
  void BuildMatchers();

  std::string path_;
  bool enabled_ = false;
  bool modified_ = false;
  TStringManager entries_{sizeof(int32_t), 10};
  bool displayValid_ = false;
  std::vector<TItem> display_;
  bool matchersBuilt_ = false;
  TReSystem system_;
  TReStringManager any_{&system_};
  TReStringManager author_{&system_};
  TReStringManager subject_{&system_};
};

}  // namespace quillet
