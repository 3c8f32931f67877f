// The chooser over a store of 1 million records: TakeSnapshot + SortList by
// subject and by size, beside the baseline of copying the record pointers and
// std::sort by the same key (the key fetched once per record, as a careful
// hand-written sort would). And the blacklist: 200 entries matched against 1
// million subjects through the cached automaton, beside a plain loop of 200
// case-insensitive substring searches per subject.
// bench/run_chooser.sh prints the figures and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "common/ps_table.h"
#include "queue/blacklist.h"
#include "store/header_list.h"
#include "store/header_manager.h"
#include "store/header_rec.h"

namespace {

using namespace quillet;

constexpr int kRecords = 1000000;
constexpr int kEntries = 200;

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
inline int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = Lower(static_cast<unsigned char>(*a));
    const int cb = Lower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

const char* const kNames[] = {"Holiday.Pictures.2019", "Some.Linux.Distribution.DVD", "Concert.Recording",
                              "Scanned.Magazine.Collection", "Open.Source.Video.Archive"};

// Subjects of binary posts in a shuffled order, as a server hands them out
// over days of posting.
std::string Subject(int i) {
  char buf[256];
  const unsigned posting = static_cast<unsigned>(i / 50), file = static_cast<unsigned>(i % 50);
  std::snprintf(buf, sizeof buf, "[%u/50] - \"%s.%06u.part%02u.rar\" yEnc (1/1)", file + 1, kNames[posting % 5],
                posting, file);
  return buf;
}

struct TWorld {
  TPSTable strings;
  THeaderFlagLock flags;
  THeaderManager store{strings, flags};
  std::vector<std::string> subjects;

  TWorld() {
    std::mt19937 rng(99);
    std::vector<int> order(kRecords);
    for (int i = 0; i < kRecords; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::uniform_int_distribution<int> size(100000, 400000);
    std::uniform_int_distribution<int> poster(0, 2999);
    for (int n = 0; n < kRecords; ++n) {
      const int i = order[static_cast<size_t>(n)];
      subjects.push_back(Subject(i));
      // Sizes repeat (a posting's parts are alike), so the tie break works too.
      const std::string line = std::to_string(1000000 + n) + "\t" + subjects.back() + "\tposter" +
                               std::to_string(poster(rng)) + "@example.com\t11 Dec 2012 23:40:12 GMT\t<" +
                               std::to_string(n) + "@x>\t\t" + std::to_string(size(rng) / 1000 * 1000) + "\t10";
      store.AddOverviewLine(line);
    }
  }
};

TWorld& World() {
  static TWorld w;
  return w;
}

void BM_Chooser(benchmark::State& state, int mode) {
  TWorld& w = World();
  THeaderFilter filter;
  filter.sortMode = mode;
  for (auto _ : state) {
    THeaderList list;
    TakeSnapshot(w.store, filter, list);
    benchmark::DoNotOptimize(list.records.data());
    if (list.Count() != kRecords) state.SkipWithError("records missing");
  }
  state.counters["records"] = kRecords;
}
void BM_Chooser_Subject(benchmark::State& state) {
  BM_Chooser(state, kSortSubject);
}
void BM_Chooser_Size(benchmark::State& state) {
  BM_Chooser(state, kSortSize);
}

void BM_Baseline_Subject(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) {
    std::vector<std::pair<const char*, THeaderRec*>> keyed;
    {
      auto lock = w.store.LockRecords();
      const auto flat = w.store.FlatArray(lock);
      keyed.reserve(flat.size());
      for (THeaderRec* r : flat) keyed.emplace_back(w.strings.TextPointer(r->subject), r);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
    std::vector<THeaderRec*> records(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) records[i] = keyed[i].second;
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["records"] = kRecords;
}

void BM_Baseline_Size(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) {
    std::vector<THeaderRec*> records;
    {
      auto lock = w.store.LockRecords();
      const auto flat = w.store.FlatArray(lock);
      records.assign(flat.begin(), flat.end());
    }
    std::sort(records.begin(), records.end(), [](const THeaderRec* a, const THeaderRec* b) { return a->size < b->size; });
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["records"] = kRecords;
}

// 200 blacklist words: poster names and words that occur in spam subjects;
// about one subject in a hundred contains one.
std::vector<std::string> Entries() {
  std::vector<std::string> e;
  for (int i = 0; i < kEntries; ++i) e.push_back("spammer" + std::to_string(i * 37 % 1000) + "x");
  e[0] = "distribution.dvd.000";  // hits one posting in a hundred
  return e;
}

void BM_Blacklist_Automaton(benchmark::State& state) {
  TWorld& w = World();
  TBlackListManager blacklist("/nonexistent/blacklist.txt");
  for (const std::string& e : Entries()) blacklist.Add(e, kScopeSubject);
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& s : w.subjects) hits += blacklist.Match(kScopeSubject, s) ? 1 : 0;
  }
  state.counters["subjects"] = kRecords;
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Blacklist_PlainSearch(benchmark::State& state) {
  TWorld& w = World();
  const std::vector<std::string> entries = Entries();
  auto eq = [](char a, char b) { return Lower(static_cast<unsigned char>(a)) == Lower(static_cast<unsigned char>(b)); };
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& s : w.subjects) {
      for (const std::string& e : entries) {
        if (std::search(s.begin(), s.end(), e.begin(), e.end(), eq) != s.end()) {
          ++hits;
          break;
        }
      }
    }
  }
  state.counters["subjects"] = kRecords;
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_Chooser_Subject)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_Subject)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chooser_Size)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_Size)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Blacklist_Automaton)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Blacklist_PlainSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

QUILLET_BENCHMARK_MAIN()
