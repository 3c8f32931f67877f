/*
 * Hashed, chained sets of texts whose entries carry owner data after them and come from fixed-size
 * free lists. A list can be shared between sets, and the thread-safe kind adds a mutex around it.
 * Each public set operation takes the set's virtual Lock through TSetGuard, so a derived set can
 * add a real lock. Intern can first intern the text in a parent set and share the parent's copy.
 * Copying and freeing can be handed to hooks, or skipped entirely with kStringSetNoCopy.
 * Insertions and removals mark the iteration list stale. Iterate, IterateSorted and Texts rebuild
 * it on their next call, threading listNext through all the chains and recording chain statistics.
 */
#include "common/string_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/string_hash.h"
#include "platform/settings.h"

namespace quillet {

namespace {

// Example: 13 rounds up to 16, and 16 stays 16.
constexpr size_t RoundUp8(size_t n) {
  return (n + 7) & ~size_t{7};
}

// Calls the virtual Lock/Unlock, so the same code locks the recursive mutex of a thread-safe set
// and does nothing for a plain one.
class TSetGuard {
 public:
  explicit TSetGuard(TStringManager& s) : s_(s) { s_.Lock(); }
  ~TSetGuard() { s_.Unlock(); }
  TSetGuard(const TSetGuard&) = delete;
  TSetGuard& operator=(const TSetGuard&) = delete;

 private:
  TStringManager& s_;
};

// Compares the common prefix first, then puts the shorter text first: "ab" sorts before "abc", and
// "b" after "abc".
int CompareBytes(const TStringEntry* a, const TStringEntry* b, void*) {
  const size_t n = std::min(a->length, b->length);
  const int c = n ? std::memcmp(a->text, b->text, n) : 0;  // memcmp compares as unsigned char
  if (c != 0) return c;
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

}  // namespace

// --- free lists -----------------------------------------------------------

TStringFreeList::~TStringFreeList() {
  for (void* chunk : chunks_) std::free(chunk);
}

void* TStringFreeList::TakeUnlocked(size_t entrySize, size_t entriesPerChunk) {
  // A slot must hold at least the link pointer, because a freed entry's first bytes are reused as
  // the free-list link.
  const size_t size = RoundUp8(std::max(entrySize, sizeof(TFreeNode)));
  if (entrySize_ == 0) entrySize_ = size;
  // The first request fixes the size. A later, smaller request gets a larger slot, but a larger
  // one gets nullptr because the slot cannot hold it.
  if (size > entrySize_) return nullptr;
  if (!free_) {
    const size_t n = std::max<size_t>(entriesPerChunk, 1);
    auto* chunk = static_cast<unsigned char*>(std::malloc(n * entrySize_));
    if (!chunk) std::abort();
    chunks_.push_back(chunk);
    // The chunk is pushed onto the list from its last slot down, so entries are handed out in
    // address order.
    for (size_t i = n; i-- > 0;) {
      auto* node = reinterpret_cast<TFreeNode*>(chunk + i * entrySize_);
      node->next = free_;
      free_ = node;
    }
  }
  TFreeNode* node = free_;
  free_ = node->next;
  // The whole slot is zeroed, which also wipes the link just read. Callers therefore receive
  // all-zero entries.
  std::memset(static_cast<void*>(node), 0, entrySize_);
  return node;
}

void TStringFreeList::GiveUnlocked(void* entry) {
  // A null entry is ignored.
  if (!entry) return;
  auto* node = static_cast<TFreeNode*>(entry);
  node->next = free_;
  free_ = node;
}

// The plain list takes no lock. It serves sets that are used from one thread, or whose own locks
// already guard it.
void* TStringFreeList::Take(size_t entrySize, size_t entriesPerChunk) {
  return TakeUnlocked(entrySize, entriesPerChunk);
}
void TStringFreeList::Give(void* entry) {
  GiveUnlocked(entry);
}

void* TThreadSafeStringFreeList::Take(size_t entrySize, size_t entriesPerChunk) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeUnlocked(entrySize, entriesPerChunk);
}
void TThreadSafeStringFreeList::Give(void* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  GiveUnlocked(entry);
}

// --- string sets ------------------------------------------------------------

TStringManager::TStringManager(size_t extraBytes, int bits, uint32_t options, TStringFreeList* freeList)
    : bits_(std::clamp(bits, 0, 24)),
      bucketCount_(size_t{1} << bits_),
      mask_(static_cast<uint32_t>(bucketCount_ - 1)),
      extraBytes_(extraBytes),
      entrySize_(RoundUp8(sizeof(TStringEntry) + extraBytes)),
      options_(options),
      entriesPerChunk_(bucketCount_ >= 128 ? 32 : std::max<size_t>(bucketCount_ / 4, 1)),
      heads_(bucketCount_),
      freeList_(freeList ? freeList : &ownFreeList_) {
  // Each bucket has an empty head entry, whose next field starts the chain.
  for (auto& h : heads_) std::memset(static_cast<void*>(&h), 0, sizeof h);
  // A shared list whose entries are too small for ours cannot serve this set.
  if (freeList_->EntrySize() != 0 && freeList_->EntrySize() < entrySize_) freeList_ = &ownFreeList_;
}

TStringManager::~TStringManager() {
  // No Lock() here: a derived lock is already gone, and nobody else may use
  // a set that is being destroyed.
  ReleaseAll();
}

void TStringManager::ReleaseAll() {
  for (auto& head : heads_) {
    // The chain is unhooked from its head before its entries are released, so the bucket is never
    // left pointing at freed entries. count_ is left alone here, and Clear resets it.
    TStringEntry* e = head.next;
    head.next = nullptr;
    while (e) {
      TStringEntry* next = e->next;
      ReleaseEntry(e, true);
      e = next;
    }
  }
}

void TStringManager::SetHooks(TStringCopyHook copy, TStringFreeHook free, void* data) {
  TSetGuard guard(*this);
  copyHook_ = copy;
  freeHook_ = free;
  hookData_ = data;
}

TStringEntry* TStringManager::NewEntry() {
  void* p = nullptr;
  // Single allocation uses calloc, so these entries start zeroed just like those from a free list.
  if (options_ & kStringSetSingleAlloc) {
    p = std::calloc(1, entrySize_);
    if (!p) std::abort();
  } else {
    p = freeList_->Take(entrySize_, entriesPerChunk_);
    // nullptr means the shared list's fixed size is smaller than this set's entries. The set then
    // switches to its own list from this point on.
    if (!p) {
      freeList_ = &ownFreeList_;
      p = freeList_->Take(entrySize_, entriesPerChunk_);
    }
  }
  return static_cast<TStringEntry*>(p);
}

void TStringManager::ReleaseEntry(TStringEntry* e, bool freeText) {
  // Texts are freed only when the set owns them. The free hook, if set, takes the place of free.
  // Either way the length is added to charsFreed_.
  if (freeText && !(options_ & kStringSetNoCopy) && e->text) {
    if (freeHook_)
      freeHook_(e->text, hookData_);
    else
      std::free(const_cast<char*>(e->text));
    charsFreed_ += e->length;
  }
  if (options_ & kStringSetSingleAlloc)
    std::free(e);
  else
    freeList_->Give(e);
}

TStringEntry* TStringManager::FindUnlocked(std::string_view text, uint32_t hash) {
  // The bucket is hash & mask_. Example: with 8 bits, mask_ is 0xff, so hash 0x12345 lands in
  // bucket 0x45.
  for (TStringEntry* e = heads_[hash & mask_].next; e; e = e->next) {
    // Lengths are compared first, which is cheap. An empty text matches an empty entry without
    // memcmp, since its pointer may be null.
    if (e->length == text.size() && (text.empty() || std::memcmp(e->text, text.data(), text.size()) == 0))
      return e;
  }
  return nullptr;
}

TStringEntry* TStringManager::Find(std::string_view text) {
  TSetGuard guard(*this);
  TStringEntry* e = FindUnlocked(text, StringHash(text));
  // Each hit adds a reference, and that includes calls through Contains.
  if (e) ++e->refCount;
  return e;
}

TStringEntry* TStringManager::Intern(std::string_view text) {
  TSetGuard guard(*this);
  const uint32_t hash = StringHash(text);
  if (TStringEntry* e = FindUnlocked(text, hash)) {
    ++e->refCount;
    return e;
  }
  const char* source = nullptr;
  std::string_view from = text;
  if (parent_) {
    // The parent holds the text first. This entry then points at the parent's copy, and its length
    // comes from the parent's entry.
    TStringEntry* pe = parent_->Intern(text);
    source = pe->text;
    from = pe->View();
  }
  const char* stored = nullptr;
  if (options_ & kStringSetNoCopy) {
    // With NoCopy the stored pointer is the parent's text, or otherwise the caller's. Either must
    // outlive the entry.
    stored = source ? source : text.data();
  } else if (copyHook_) {
    stored = copyHook_(from, hookData_);
  } else {
    // One extra byte holds the terminator that text is documented to carry.
    char* copy = static_cast<char*>(std::malloc(from.size() + 1));
    if (!copy) std::abort();
    if (!from.empty()) std::memcpy(copy, from.data(), from.size());
    copy[from.size()] = '\0';
    stored = copy;
  }
  TStringEntry* e = NewEntry();
  e->text = stored;
  // Lengths above 32 bits are cut down by this cast.
  e->length = static_cast<uint32_t>(from.size());
  e->refCount = 1;
  e->set = this;
  e->flags = defaultFlags_;
  TStringEntry& head = heads_[hash & mask_];
  // The new entry goes at the front of its chain, which is why newer entries come first in the
  // iteration order.
  e->next = head.next;
  head.next = e;
  ++count_;
  charsAdded_ += from.size();
  // Only the flag is cleared here. The next Iterate, IterateSorted or Texts sees it and rebuilds
  // the list.
  listValid_ = false;
  return e;
}

void TStringManager::Remove(std::string_view text, bool freeText) {
  TSetGuard guard(*this);
  // prev starts at the bucket's head entry, so unlinking the first entry of a chain needs no
  // special case.
  TStringEntry* prev = &heads_[StringHash(text) & mask_];
  for (TStringEntry* e = prev->next; e; prev = e, e = e->next) {
    if (e->length != text.size() || (!text.empty() && std::memcmp(e->text, text.data(), text.size()) != 0))
      continue;
    prev->next = e->next;
    ReleaseEntry(e, freeText);
    --count_;
    listValid_ = false;
    list_ = nullptr;
    // Only the first matching entry is removed.
    return;
  }
}

void TStringManager::Clear() {
  TSetGuard guard(*this);
  ReleaseAll();
  count_ = 0;
  listValid_ = false;
  list_ = nullptr;
}

void TStringManager::BuildList() {
  // A list that is still valid is returned untouched. That includes a sorted order left by
  // IterateSorted.
  if (listValid_) return;
  TStringEntry* first = nullptr;
  TStringEntry** tail = &first;
  uint32_t longest = 0;
  size_t nonEmpty = 0;
  for (auto& head : heads_) {
    uint32_t len = 0;
    for (TStringEntry* e = head.next; e; e = e->next) {
      *tail = e;
      tail = &e->listNext;
      ++len;
    }
    longest = std::max(longest, len);
    if (len) ++nonEmpty;
  }
  *tail = nullptr;
  list_ = first;
  listValid_ = true;
  longestChain_ = longest;
  // The average is taken over non-empty buckets only. Example: 10 entries in 4 occupied buckets
  // give 2.5.
  averageChain_ = nonEmpty ? static_cast<double>(count_) / static_cast<double>(nonEmpty) : 0.0;
}

TStringEntry* TStringManager::Iterate() {
  TSetGuard guard(*this);
  BuildList();
  return list_;
}

TStringEntry* TStringManager::IterateSorted(TStringCompare compare, void* data) {
  TSetGuard guard(*this);
  BuildList();
  std::vector<TStringEntry*> all;
  all.reserve(count_);
  for (TStringEntry* e = list_; e; e = e->listNext) all.push_back(e);
  if (!compare) compare = CompareBytes;
  // stable_sort keeps bucket order among entries the compare function calls equal.
  std::stable_sort(all.begin(), all.end(),
                   [&](const TStringEntry* a, const TStringEntry* b) { return compare(a, b, data) < 0; });
  // The sorted order is written back into listNext and the list stays marked valid, so later
  // Iterate calls return it until the next insertion or removal.
  TStringEntry** tail = &list_;
  for (TStringEntry* e : all) {
    *tail = e;
    tail = &e->listNext;
  }
  *tail = nullptr;
  return list_;
}

std::vector<std::string> TStringManager::Texts() {
  TSetGuard guard(*this);
  BuildList();
  std::vector<std::string> out;
  out.reserve(count_);
  // Each text is copied out, so the result stays valid after the set changes.
  for (TStringEntry* e = list_; e; e = e->listNext) out.emplace_back(e->View());
  return out;
}

void SaveStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   TStringManager& set) {
  SaveStringSet(store, regKey, name, set.Texts());
}

void LoadStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   TStringManager& set) {
  std::vector<std::string> items;
  LoadStringSet(store, regKey, name, items);
  // Texts already in the set are not added twice. Intern only bumps their reference count.
  for (const auto& s : items) set.Intern(s);
}

}  // namespace quillet
