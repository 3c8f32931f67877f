// Archive volumes and split files recognised by their names.
#include <algorithm>
#include <cctype>
#include <map>

#include "postproc/post_processor.h"

namespace quillet {
namespace {

// Lowers each byte through `tolower`, cast via unsigned char so bytes above 127 are not passed as
// negative values.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The number of an all-digit text of 1..6 digits, else -1.
int Digits(std::string_view s) {
  // At most six digits keeps `n` within 999999, so the int cannot overflow.
  if (s.empty() || s.size() > 6) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "x.part07.rar" -> ("x", 7); else -1.
int RarPart(const std::string& low, std::string* base) {
  if (!EndsWith(low, ".rar")) return -1;
  // `stem` drops ".rar", and `dot + 5` skips ".part"; "x.part.rar" gives an empty digit text, so
  // it returns -1.
  const std::string stem = low.substr(0, low.size() - 4);
  const size_t dot = stem.rfind(".part");
  if (dot == std::string::npos) return -1;
  const int n = Digits(std::string_view(stem).substr(dot + 5));
  if (n < 0) return -1;
  *base = stem.substr(0, dot);
  return n;
}

}  // namespace

// Groups names into sets of three kinds: ".partN.rar" volumes, old-style ".rar" plus ".rNN"
// followers, and numbered ".7z.NNN" volumes. Single ".7z" and ".zip" files each form a set of
// their own. The result is sorted by set name.
std::vector<TArchiveSet> FindArchiveSets(const std::vector<std::string>& names) {
  std::vector<TArchiveSet> sets;
  std::map<std::string, std::string> byLower;
  // Maps each lower-case name to its original spelling so followers can be found regardless of
  // case; when two names differ only in case, the later one wins.
  for (const auto& n : names) byLower[Lower(n)] = n;

  std::map<std::string, std::map<int, std::string>> rarParts, sevenVolumes;
  for (const auto& n : names) {
    const std::string low = Lower(n);
    std::string base;
    if (int part = RarPart(low, &base); part >= 0) {
      // Lowering keeps the length, so the same-length prefix of the original name is the base in
      // its original case.
      rarParts[n.substr(0, base.size())][part] = n;
      continue;
    }
    // This is reached by plain "x.rar" and also by ".part" names whose number did not parse.
    if (EndsWith(low, ".rar")) {
      // Old naming: x.rar, then x.r00, x.r01, ...
      TArchiveSet set{n.substr(0, n.size() - 4), {n}};
      const std::string stem = low.substr(0, low.size() - 4);
      // The followers are collected in order and stop at the first number that is missing.
      for (int i = 0; i < 1000; ++i) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".r%02d", i);
        auto it = byLower.find(stem + ext);
        if (it == byLower.end()) break;
        set.volumes.push_back(it->second);
      }
      sets.push_back(std::move(set));
      continue;
    }
    if (EndsWith(low, ".7z") || EndsWith(low, ".zip")) {
      sets.push_back({n.substr(0, n.rfind('.')), {n}});
      continue;
    }
    const size_t dot = low.rfind('.');
    // Example: "x.7z.001" has its last dot before "001", the prefix ends in ".7z", and the base
    // `dot - 3` is "x"; the extension must be exactly three digits.
    if (dot != std::string::npos && EndsWith(low.substr(0, dot), ".7z")) {
      const int v = Digits(std::string_view(low).substr(dot + 1));
      if (v >= 0 && low.size() - dot - 1 == 3) sevenVolumes[n.substr(0, dot - 3)][v] = n;
    }
  }
  for (auto& [base, parts] : rarParts) {
    TArchiveSet set{base, {}};
    for (auto& [num, name] : parts) set.volumes.push_back(name);
    sets.push_back(std::move(set));
  }
  for (auto& [base, parts] : sevenVolumes) {
    // The map is ordered by number, so `begin()` is the lowest volume number.
    if (parts.begin()->first != 1) continue;  // the first volume is missing
    TArchiveSet set{base, {}};
    int expect = 1;
    for (auto& [num, name] : parts) {
      // Volumes before the first gap are kept; split sets below drop the whole group instead.
      if (num != expect++) break;
      set.volumes.push_back(name);
    }
    sets.push_back(std::move(set));
  }
  std::sort(sets.begin(), sets.end(),
            [](const TArchiveSet& a, const TArchiveSet& b) { return a.name < b.name; });
  return sets;
}

std::vector<TArchiveSet> FindSplitSets(const std::vector<std::string>& names) {
  std::map<std::string, std::map<int, std::string>> groups;
  for (const auto& n : names) {
    const size_t dot = n.rfind('.');
    // Skips names with no extension, a leading dot, or an extension that is not exactly three
    // characters.
    if (dot == std::string::npos || dot == 0 || n.size() - dot - 1 != 3) continue;
    const int v = Digits(std::string_view(n).substr(dot + 1));
    if (v < 0) continue;
    const std::string base = n.substr(0, dot);
    const std::string low = Lower(base);
    // The comparison is case-insensitive, since `low` is the lowered base.
    if (EndsWith(low, ".7z")) continue;  // 7z volumes are read as one archive
    groups[base][v] = n;
  }
  std::vector<TArchiveSet> sets;
  for (auto& [base, parts] : groups) {
    // A group is kept only if it starts at 1 and runs without gaps; otherwise it is dropped
    // entirely.
    if (parts.begin()->first != 1) continue;
    TArchiveSet set{base, {}};
    int expect = 1;
    bool gap = false;
    for (auto& [num, name] : parts) {
      if (num != expect++) {
        gap = true;
        break;
      }
      set.volumes.push_back(name);
    }
    if (!gap) sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace quillet
