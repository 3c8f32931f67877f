// Shared pieces of the benchmark programs: CPU time and the peak memory of
// the process (getrusage), printed the same way by every benchmark.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillet::bench {

// User and system CPU seconds of this process so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The largest resident set of this process so far, in MB.
inline double PeakMemoryMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

inline void PrintPeakMemory() {
  std::printf("peak memory (ru_maxrss): %.1f MB\n", PeakMemoryMb());
  std::fflush(stdout);
}

// BENCHMARK_MAIN, then the peak memory.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintPeakMemory();
  return 0;
}

// A console reporter that also keeps the median throughput (MB/s) of every
// benchmark by its name and label, for the summary lines a program prints
// after the runs.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.report_label.empty()) name += " " + run.report_label;
      mbps[name] = it->second.value / 1e6;
    }
  }
  std::map<std::string, double> mbps;
};

}  // namespace quillet::bench

#define QUILLET_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return quillet::bench::RunBenchmarks(argc, argv); }
