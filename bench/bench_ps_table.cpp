// Interning header texts: TPSTable against std::unordered_map<std::string,
// uint32_t> (transparent look-up, so repeats allocate nothing either) on the
// same subjects in the same run. 1 million distinct subjects are added, then
// 10 million repeats of them are looked up in a scattered order.
// bench/run_ps_table.sh prints ns per operation and the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "common/ps_table.h"

namespace {

// One million subjects: the loop in TSubjects turns i into posting i / 50 and file i % 50, so they
// form 20,000 postings of 50 files each.
constexpr size_t kDistinct = 1000000;
// The repeats are drawn with replacement from the distinct subjects, so some subjects are looked
// up many times and some never.
constexpr size_t kRepeats = 10000000;

// Subjects shaped like real binary posts: a shared prefix per posting and a
// counter per file, 60 to 90 characters.
struct TSubjects {
  // Every subject text lies back to back in this one buffer, and the views in texts point into it,
  // so bytes must not change after the views are made.
  std::string bytes;
  std::vector<std::string_view> texts;
  std::vector<uint32_t> repeatOrder;

  TSubjects() {
    // Offsets and lengths are kept instead of views, because each append to bytes may move its
    // buffer; the views are only built once all appends are done.
    std::vector<std::pair<size_t, size_t>> spans;
    // The fixed seed gives both tables the same look-up order on every run.
    std::mt19937 rng(12345);
    char buf[256];
    static const char* kNames[] = {"Holiday.Pictures.2019", "Some.Linux.Distribution.DVD",
                                   "Concert.Recording", "Scanned.Magazine.Collection",
                                   "Open.Source.Video.Archive"};
    for (size_t i = 0; i < kDistinct; ++i) {
      // For example, i = 1234 gives posting 24 and file 34, printed as "[35/50]" with the name
      // kNames[24 % 5] and the number 000024.
      const unsigned posting = static_cast<unsigned>(i / 50);
      const unsigned file = static_cast<unsigned>(i % 50);
      const int n = std::snprintf(buf, sizeof buf, "[%u/%u] - \"%s.%06u.part%02u.rar\" yEnc (1/%u)", file + 1,
                                  50u, kNames[posting % 5], posting, file, 20 + posting % 180);
      spans.emplace_back(bytes.size(), static_cast<size_t>(n));
      bytes.append(buf, static_cast<size_t>(n));
    }
    for (auto [off, len] : spans) texts.emplace_back(bytes.data() + off, len);
    repeatOrder.resize(kRepeats);
    // The draws are uniform over the indices 0 to kDistinct - 1 of texts.
    std::uniform_int_distribution<uint32_t> pick(0, kDistinct - 1);
    for (auto& r : repeatOrder) r = pick(rng);
  }
};

// The static is built once, on the first call, and shared by all four benchmarks; each benchmark
// calls this before its timed loop.
const TSubjects& Subjects() {
  static const TSubjects s;
  return s;
}

// is_transparent together with std::equal_to<> lets find take a string_view without building a
// std::string.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TMap = std::unordered_map<std::string, uint32_t, TransparentHash, std::equal_to<>>;

// Returns the id already stored, or else assigns ++next; next starts at 0, so the first id handed
// out is 1.
inline uint32_t MapIntern(TMap& map, std::string_view text, uint32_t& next) {
  auto it = map.find(text);
  if (it != map.end()) return it->second;
  // A std::string is made only here, after find has failed, so repeats allocate nothing.
  return map.emplace(std::string(text), ++next).first->second;
}

void BM_Distinct_PSTable(benchmark::State& state) {
  const auto& s = Subjects();
  for (auto _ : state) {
    // A fresh table in each iteration makes every Intern a first insertion.
    auto table = std::make_unique<quillet::TPSTable>();
    for (auto t : s.texts) benchmark::DoNotOptimize(table->Intern(t));
    // The table is freed with timing paused, so freeing is not part of the figure.
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  // The count of Intern calls per iteration, from which bench/run_ps_table.sh derives ns per
  // operation.
  state.counters["ops"] = static_cast<double>(kDistinct);
}

void BM_Distinct_UnorderedMap(benchmark::State& state) {
  const auto& s = Subjects();
  for (auto _ : state) {
    auto map = std::make_unique<TMap>();
    uint32_t next = 0;
    for (auto t : s.texts) benchmark::DoNotOptimize(MapIntern(*map, t, next));
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.counters["ops"] = static_cast<double>(kDistinct);
}

void BM_Repeat_PSTable(benchmark::State& state) {
  const auto& s = Subjects();
  // The table is filled before the timed loop, so only look-ups of texts already present are
  // measured.
  quillet::TPSTable table;
  for (auto t : s.texts) table.Intern(t);
  for (auto _ : state)
    for (uint32_t i : s.repeatOrder) benchmark::DoNotOptimize(table.Intern(s.texts[i]));
  state.counters["ops"] = static_cast<double>(kRepeats);
}

void BM_Repeat_UnorderedMap(benchmark::State& state) {
  const auto& s = Subjects();
  TMap map;
  uint32_t next = 0;
  for (auto t : s.texts) MapIntern(map, t, next);
  for (auto _ : state)
    for (uint32_t i : s.repeatOrder) benchmark::DoNotOptimize(MapIntern(map, s.texts[i], next));
  state.counters["ops"] = static_cast<double>(kRepeats);
}

// A fixed number of iterations, timed by wall clock.
BENCHMARK(BM_Distinct_PSTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Distinct_UnorderedMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Repeat_PSTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Repeat_UnorderedMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Runs the registered benchmarks, then prints the peak memory.
QUILLET_BENCHMARK_MAIN()
