// Multi-group search speed: one word over 10 groups of 100,000 records each
// through TGlobalSearch (each store's records searched in place, the hits
// merged and sorted by group), beside a plain loop of case-insensitive
// substring search over the same subjects (the baseline), in the same run.
// Figures are ms per search.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/ps_table.h"
#include "controllers/global_search.h"
#include "platform/settings_store.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace {

// 10 groups of 100,000 records make 1,000,000 subjects in all.
constexpr int kGroups = 10;
constexpr int kRecords = 100000;

// A subject takes kWords[n % 8] and kWords[(n / 8) % 8], which gives 64 word pairs.
const char* const kWords[] = {"holiday", "archive", "backup", "music", "movie", "photo", "linux", "report"};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  using namespace quillet;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quillet-search-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TPSTable strings;
  THeaderFlagLock flagLock;
  TSettingsStore settings((dir / "config").string());
  TNewsGroups groups(settings, "qlt\\groups", (dir / "groups").string(), strings, flagLock);
  std::vector<std::string> subjects;
  subjects.reserve(static_cast<size_t>(kGroups) * kRecords);
  for (int g = 0; g < kGroups; ++g) {
    TNewsGroup* group = groups.AddGroup("alt.binaries.bench" + std::to_string(g));
    for (int r = 0; r < kRecords; ++r) {
      // n counts across all groups, so file names and message ids are unique over the whole run.
      const int n = g * kRecords + r;
      std::string subject = std::string(kWords[n % 8]) + " " + kWords[(n / 8) % 8] + " file" + std::to_string(n) +
                            ".rar (1/1)";
      // Records with n % 1000 == 7 (7, 1007, 2007, ...) get the capitalised word, 1,000 in all;
      // both searches look for lowercase "needle", so both must match regardless of case.
      if (n % 1000 == 7) subject = "Needle " + subject;
      // Tab-separated overview fields: article number, subject, poster, date, message id, empty
      // references, bytes and lines.
      const std::string line = std::to_string(r + 1) + "\t" + subject + "\tposter@example.com\t11 Dec 2012 23:40:12 GMT\t<" +
                               std::to_string(n) + "@bench>\t\t50000\t400";
      group->Headers().AddOverviewLine(line);
      subjects.push_back(subject);
    }
  }
  TGlobalSearch search(groups);
  search.filter.searchText = "needle";
  // The fastest of five rounds is kept; the hit count comes from the last round.
  double best = 1e18;
  int32_t hits = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    search.Run();
    best = std::min(best, Ms(std::chrono::steady_clock::now() - t0));
    hits = search.Results().Count();
  }
  double baseline = 1e18;
  size_t baseHits = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    baseHits = 0;
    // strcasestr compares without regard to case, like the search filter.
    for (const std::string& s : subjects) baseHits += strcasestr(s.c_str(), "needle") != nullptr;
    baseline = std::min(baseline, Ms(std::chrono::steady_clock::now() - t0));
  }
  std::printf("TGlobalSearch over %d groups x %d records: %.1f ms per search (%d hits)\n", kGroups, kRecords, best,
              hits);
  std::printf("baseline strcasestr loop over the same subjects: %.1f ms (%zu hits)\n", baseline, baseHits);
  std::printf("ratio TGlobalSearch / baseline: %.2fx the time\n", best / baseline);
  fs::remove_all(dir);
  quillet::bench::PrintPeakMemory();
  // The exit status is 1 when the two hit counts differ, so the run also checks that TGlobalSearch
  // finds the same records as the baseline.
  return hits == static_cast<int32_t>(baseHits) ? 0 : 1;
}
