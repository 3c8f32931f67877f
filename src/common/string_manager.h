// Hashed sets of texts whose entries can carry a little data of their own
// (the extension blacklist, the server's group directory, the temporary
// groups, the blacklist), the thread-safe kind for sets used by several
// threads, and the free lists that feed both with zero-filled entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TSettingsStore;

class TStringManager;

// One text of a set. Entries are zero-filled when handed out; `ExtraBytes()`
// of the set follow the entry for the owner's use.
struct TStringEntry {
  const char* text;        // zero-terminated; owned copy unless kStringSetNoCopy
  TStringEntry* next;      // bucket chain
  TStringEntry* listNext;  // iteration list (see Iterate)
  uint32_t flags;          // for the owner; starts as the set's default flags
  uint32_t refCount;       // 1 on insertion, +1 on every successful lookup
  void* userData;          // for the owner
  TStringManager* set;     // the set that holds the entry
  uint32_t length;         // bytes of text, without the terminator

  std::string_view View() const { return {text ? text : "", length}; }
  unsigned char* Extra() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* Extra() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

// Option bits of a set.
enum : uint32_t {
  // The set does not own its texts: Intern keeps the caller's pointer (which
  // must stay valid and zero-terminated), Remove and Clear never free it.
  kStringSetNoCopy = 0x8,
  // Entries are allocated one by one instead of from the free list.
  kStringSetSingleAlloc = 0x10,
};

// Hands out zero-filled entries of one fixed size from chunks that are kept
// until the list is destroyed; returned entries are reused. The first request
// fixes the entry size (rounded up to a multiple of 8) and the chunk size.
class TStringFreeList {
 public:
  TStringFreeList() = default;
  TStringFreeList(const TStringFreeList&) = delete;
  TStringFreeList& operator=(const TStringFreeList&) = delete;
  virtual ~TStringFreeList();

  // A zero-filled entry of at least entrySize bytes; nullptr when the list's
  // fixed size is smaller than entrySize.
  virtual void* Take(size_t entrySize, size_t entriesPerChunk);
  virtual void Give(void* entry);

  size_t EntrySize() const { return entrySize_; }
  size_t ChunkCount() const { return chunks_.size(); }

 protected:
  void* TakeUnlocked(size_t entrySize, size_t entriesPerChunk);
  void GiveUnlocked(void* entry);

 private:
  struct TFreeNode {
    TFreeNode* next;
  };
  size_t entrySize_ = 0;
  TFreeNode* free_ = nullptr;
  std::vector<void*> chunks_;
};

// A free list shared by sets that live on several threads.
class TThreadSafeStringFreeList : public TStringFreeList {
 public:
  void* Take(size_t entrySize, size_t entriesPerChunk) override;
  void Give(void* entry) override;

 private:
  std::mutex mutex_;
};

// Orders two entries for IterateSorted: negative, 0 or positive.
using TStringCompare = int (*)(const TStringEntry* a, const TStringEntry* b, void* data);
// Replace the copying of a text on insert (must return a zero-terminated copy
// that the free hook can release) and its freeing on removal.
using TStringCopyHook = char* (*)(std::string_view text, void* data);
using TStringFreeHook = void (*)(const char* text, void* data);

// A hashed set of texts with exact, case-sensitive comparison. It has no lock
// of its own (Lock/Unlock do nothing): its owner guards it. Every operation
// runs between Lock() and Unlock().
class TStringManager {
 public:
  // extraBytes: bytes of owner data after every entry. bits: 2^bits buckets.
  // options: kStringSet* bits. freeList: a shared list, or nullptr for one of
  // the set's own (also used when the shared list's entries are too small).
  explicit TStringManager(size_t extraBytes = 0, int bits = 8, uint32_t options = 0,
                          TStringFreeList* freeList = nullptr);
  TStringManager(const TStringManager&) = delete;
  TStringManager& operator=(const TStringManager&) = delete;
  virtual ~TStringManager();

  // The entry with exactly this text, or nullptr; a hit adds a reference.
  TStringEntry* Find(std::string_view text);
  bool Contains(std::string_view text) { return Find(text) != nullptr; }
  // Find, or insert when absent. Never fails.
  TStringEntry* Intern(std::string_view text);
  // Removes the first entry with this text; frees its text when freeText is
  // set (and the set owns it). Nothing happens when the text is absent.
  void Remove(std::string_view text, bool freeText = true);
  // Removes every entry; texts are freed unless kStringSetNoCopy.
  void Clear();

  // First entry of the iteration list (all entries, bucket by bucket, each
  // chain from its head; newer entries first in their chain); continue with
  // listNext. The list is dropped by every insertion and removal. Callers on
  // several threads hold Lock() while they walk it.
  TStringEntry* Iterate();
  // As Iterate, ordered by compare (default: byte-wise, unsigned).
  TStringEntry* IterateSorted(TStringCompare compare = nullptr, void* data = nullptr);
  // The texts in iteration order.
  std::vector<std::string> Texts();

  // Every inserted text is first interned in parent, and the entry takes the
  // parent's copy of the text.
  void SetParent(TStringManager* parent) { parent_ = parent; }
  void SetHooks(TStringCopyHook copy, TStringFreeHook free, void* data);
  void SetDefaultFlags(uint32_t flags) { defaultFlags_ = flags; }

  size_t Count() const { return count_; }
  int Bits() const { return bits_; }
  size_t BucketCount() const { return bucketCount_; }
  uint32_t Mask() const { return mask_; }
  uint32_t Options() const { return options_; }
  uint32_t DefaultFlags() const { return defaultFlags_; }
  size_t EntrySize() const { return entrySize_; }
  size_t ExtraBytes() const { return extraBytes_; }
  size_t EntriesPerChunk() const { return entriesPerChunk_; }
  TStringFreeList* FreeList() const { return freeList_; }
  // Statistics, computed when the iteration list is built.
  uint32_t LongestChain() const { return longestChain_; }
  double AverageChain() const { return averageChain_; }
  uint64_t CharsAdded() const { return charsAdded_; }
  uint64_t CharsFreed() const { return charsFreed_; }

  virtual void Lock() {}
  virtual void Unlock() {}

 private:
  TStringEntry* FindUnlocked(std::string_view text, uint32_t hash);
  TStringEntry* NewEntry();
  void ReleaseEntry(TStringEntry* e, bool freeText);
  // Releases every entry and empties the buckets (under Lock(), except in
  // the destructor).
  void ReleaseAll();
  void BuildList();

  int bits_;
  size_t bucketCount_;
  uint32_t mask_;
  size_t extraBytes_;
  size_t entrySize_;
  uint32_t options_;
  uint32_t defaultFlags_ = 0;
  size_t count_ = 0;
  size_t entriesPerChunk_;
  std::vector<TStringEntry> heads_;  // one empty head entry per bucket
  TStringFreeList* freeList_;
  TStringFreeList ownFreeList_;
  TStringManager* parent_ = nullptr;
  TStringCopyHook copyHook_ = nullptr;
  TStringFreeHook freeHook_ = nullptr;
  void* hookData_ = nullptr;
  TStringEntry* list_ = nullptr;
  bool listValid_ = false;
  uint32_t longestChain_ = 0;
  double averageChain_ = 0;
  uint64_t charsAdded_ = 0;
  uint64_t charsFreed_ = 0;
};

// A set that guards every operation with a lock of its own (re-entrant, so a
// caller may hold Lock() around a walk of the iteration list).
class TThreadSafeStringManager : public TStringManager {
 public:
  using TStringManager::TStringManager;
  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Stores a set below the settings key regKey\name as "0", "1", ... in
// iteration order and "count"; loads it back, adding every non-empty text.
void SaveStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   TStringManager& set);
void LoadStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   TStringManager& set);

}  // namespace quillet
