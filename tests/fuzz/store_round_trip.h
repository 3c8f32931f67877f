// The header store's file round trip, shared by the targets that fill a
// store: a store that may save writes its header file; a fresh store reads
// that file whole, without damage, to the same records and parts (see
// RecordsWithParts), and writes the same records again (only flags may
// change: those of new records become those of records from disk). A store
// that holds a damaged file leaves it alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ps_table.h"
#include "fuzz/fuzz_support.h"
#include "store/header_manager.h"
#include "store/header_rec.h"

namespace quillet::fuzz {

// The process-wide objects a store is handed (as at start-up); one set per
// run, so the string table does not grow over a long fuzzing session.
struct TStoreEnv {
  TPSTable strings;
  THeaderFlagLock flags;

  std::unique_ptr<THeaderManager> NewStore(const std::filesystem::path& file) {
    // A small record hash: cheap to make, and the inputs make it grow.
    auto store = std::make_unique<THeaderManager>(strings, flags, nullptr, 4);
    store->SetPath(file.string());
    return store;
  }
};

// The line without its flags field (the second): reading a file sets the
// flags of records from disk and drops those of new ones.
inline std::string WithoutFlags(std::string_view line) {
  const size_t first = line.find('\t');
  if (first == std::string_view::npos) return std::string(line);
  const size_t second = line.find('\t', first + 1);
  return std::string(line.substr(0, first)) +
         std::string(second == std::string_view::npos ? std::string_view() : line.substr(second));
}

// Records that hold parts. A record without any (only a damaged file has
// them) has no identity: it is written with first article 0, so such
// records of one subject and author become one when the file is read back.
inline int64_t RecordsWithParts(THeaderManager& store) {
  auto lock = store.LockRecords();
  int64_t n = 0;
  for (const THeaderRec* rec : store.FlatArray(lock)) n += rec->PairCount() > 0 ? 1 : 0;
  return n;
}

// Whether two records hold the same article number. A server numbers no two
// articles of a group alike, and a header download skips the numbers held
// already; but a single-part record is found by its article number among
// the records of its hash bucket only, so records that share a number may
// or may not become one when the file is read back.
inline bool SharesArticles(THeaderManager& store) {
  auto lock = store.LockRecords();
  std::set<int64_t> seen;
  for (const THeaderRec* rec : store.FlatArray(lock)) {
    std::set<int64_t> own;
    for (int32_t i = 0; i < rec->PairCount(); ++i) own.insert(rec->Pairs()[i].Article());
    for (int64_t article : own) {
      if (!seen.insert(article).second) return true;
    }
  }
  return false;
}

// The record lines of a header file that list parts (ten fields or more),
// without their flags.
inline std::set<std::string> LinesWithParts(std::string_view file) {
  std::set<std::string> lines;
  for (std::string_view line : Lines(file)) {
    if (std::count(line.begin(), line.end(), '\t') >= 9) lines.insert(WithoutFlags(line));
  }
  return lines;
}

// Saves the store, reads the file into a fresh store (which must take it
// whole; unless records share article numbers, to the same records and
// parts) and returns that store.
inline std::unique_ptr<THeaderManager> SaveAndRead(TStoreEnv& env, THeaderManager& store, bool shared,
                                                   std::string& file) {
  const THeaderSaveResult result = store.Save();
  FUZZ_CHECK_MSG(result.status == THeaderSaveStatus::Saved, "save failed: status %d, error %d",
                 static_cast<int>(result.status), result.error);
  file = ReadFile(store.Path());
  auto fresh = env.NewStore(store.Path());
  const THeaderLoadResult loaded = fresh->Load();
  FUZZ_CHECK_MSG(loaded.status == THeaderLoadStatus::Loaded,
                 "the saved file reads back with status %d at line %lld:\n%s",
                 static_cast<int>(loaded.status), static_cast<long long>(loaded.damagedLine), file.c_str());
  FUZZ_CHECK(!fresh->SaveHeld());
  if (shared) return fresh;
  const int64_t saved = RecordsWithParts(store), read = RecordsWithParts(*fresh);
  FUZZ_CHECK_MSG(read == saved && fresh->PartsHeld() == store.PartsHeld(),
                 "%lld records with %lld parts saved, %lld with %lld read back:\n%s",
                 static_cast<long long>(saved), static_cast<long long>(store.PartsHeld()),
                 static_cast<long long>(read), static_cast<long long>(fresh->PartsHeld()), file.c_str());
  return fresh;
}

inline void CheckSaveRoundTrip(TStoreEnv& env, THeaderManager& store) {
  const std::string path = store.Path();
  if (store.SaveHeld()) {
    const std::string before = std::filesystem::exists(path) ? ReadFile(path) : std::string();
    FUZZ_CHECK(store.Save().status == THeaderSaveStatus::Held);
    FUZZ_CHECK(ReadFile(path) == before);
    return;
  }
  std::string first, second;
  const bool shared = SharesArticles(store);
  auto read = SaveAndRead(env, store, shared, first);
  FUZZ_CHECK(read->Save().status == THeaderSaveStatus::Saved);
  if (shared) return;
  second = ReadFile(path);
  const std::set<std::string> a = LinesWithParts(first), b = LinesWithParts(second);
  FUZZ_CHECK_MSG(a == b, "saving what was read changed the records:\n%s\n---\n%s", first.c_str(),
                 second.c_str());
}

}  // namespace quillet::fuzz
