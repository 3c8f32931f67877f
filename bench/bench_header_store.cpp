// The header store on a synthetic overview dump of 1 million lines shaped
// like a binary group: multi-part posts of 5 to 150 parts (some single-part
// ones), long yEnc subjects, 3000 posters, several posts interleaved as they
// arrive on a server, article numbers past 2^32.
//
//   Ingest: AddOverviewLine over the dump read from its file, from one thread
//           and from three threads (each reading its own third) into one
//           store; floor: read + memchr over the same file.
//   Memory: bytes held by the store (records, part arrays, record hash, flat
//           array) and by the whole heap (with the string table's texts), per
//           record and per part, after ingest.
//   Save / Load of the resulting header file; floor: read + memchr over it.
//
// Each figure is taken as wall time and as CPU time of the working threads
// (on a shared two-core machine the CPU time is the steadier one).
//
// bench/run_header_store.sh prints the figures and their ratios to the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "common/ps_table.h"
#include "store/header_manager.h"

namespace {

using namespace quillet;

constexpr int64_t kLines = 1000000;
constexpr int64_t kFirstArticle = 5000000000;  // past 2^32
constexpr int kAuthors = 3000;
constexpr int kInterleaved = 6;
constexpr std::size_t kReadChunk = 1 << 20;

struct TPost {
  std::string name;
  int author = 0;
  int total = 0;           // 0: a single-part post without a counter
  std::vector<int> order;  // the parts in the order they arrive
  std::size_t next = 0;
  int file = 0;  // number of the file within its posting
};

class TFixture {
 public:
  TFixture() {
    char tmpl[] = "/tmp/quillet-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dumpPath = dir_ + "/overview.txt";
    headerPath = dir_ + "/1.hdr";
    WriteDump();
  }
  ~TFixture() {
    ::unlink(dumpPath.c_str());
    ::unlink(headerPath.c_str());
    ::unlink((headerPath + ".tmp").c_str());
    ::rmdir(dir_.c_str());
  }

  std::string dumpPath;
  std::string headerPath;
  std::size_t dumpBytes = 0;

 private:
  void WriteDump() {
    static const char* kWords[] = {"Holiday", "Pictures", "Concert",  "Recording",  "Linux", "Distribution",
                                   "Archive", "Scanned",  "Magazine", "Collection", "Open",  "Source",
                                   "Video",   "Lecture",  "Series",   "Complete",   "Audio", "Remastered"};
    std::mt19937_64 rng(20121211);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    auto newPost = [&] {
      TPost p;
      const int words = 4 + pick(5);
      for (int i = 0; i < words; ++i) {
        if (i) p.name += '.';
        p.name += kWords[pick(18)];
      }
      p.name += "." + std::to_string(1990 + pick(35)) + "-GRP" + std::to_string(pick(500));
      p.author = pick(kAuthors);
      p.file = pick(40);
      p.total = pick(10) == 0 ? 0 : 5 + pick(146);
      for (int i = 1; i <= std::max(p.total, 1); ++i) p.order.push_back(i);
      // Now and then two parts arrive swapped.
      for (std::size_t i = 0; i + 1 < p.order.size(); ++i) {
        if (pick(20) == 0) std::swap(p.order[i], p.order[i + 1]);
      }
      return p;
    };
    std::vector<TPost> active;
    for (int i = 0; i < kInterleaved; ++i) active.push_back(newPost());

    FILE* out = std::fopen(dumpPath.c_str(), "w");
    char line[1024];
    for (int64_t i = 0; i < kLines; ++i) {
      TPost& post = active[static_cast<std::size_t>(pick(kInterleaved))];
      const int64_t article = kFirstArticle + i;
      const int part = post.order[post.next++];
      char subject[512];
      if (post.total == 0) {
        std::snprintf(subject, sizeof subject, "%s.nfo - info for the posting", post.name.c_str());
      } else {
        std::snprintf(subject, sizeof subject, "[%02d/%02d] - \"%s.part%02d.rar\" yEnc (%d/%d)",
                      post.file + 1, 40, post.name.c_str(), post.file, part, post.total);
      }
      const int n = std::snprintf(
          line, sizeof line,
          "%lld\t%s\tPoster%04d <poster%04d@users.example.net>\t%s, %02d Dec 2012 %02d:%02d:%02d -0500\t"
          "<part%dof%d.%llx@powerpost.local>\t\t%d\t%d\tXref: news.example.com alt.binaries.test:%lld\n",
          static_cast<long long>(article), subject, post.author, post.author, "Tue", 1 + pick(28), pick(24),
          pick(60), pick(60), part, post.total, static_cast<unsigned long long>(rng()), 790000 + pick(2000),
          6000 + pick(100), static_cast<long long>(article));
      std::fwrite(line, 1, static_cast<std::size_t>(n), out);
      dumpBytes += static_cast<std::size_t>(n);
      if (post.next == post.order.size()) {
        post = newPost();
      }
    }
    std::fclose(out);
  }

  std::string dir_;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// Calls f(line) for every line of [offset, end) of the file; the range must
// start at a line start. Returns the number of lines.
template <typename F>
int64_t ForEachLine(const std::string& path, std::size_t offset, std::size_t end, F&& f) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kReadChunk);
  std::string carry;
  int64_t lines = 0;
  std::size_t pos = offset;
  while (pos < end) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min(buffer.size(), end - pos), static_cast<off_t>(pos));
    if (n <= 0) break;
    pos += static_cast<std::size_t>(n);
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const char* lf = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
      if (lf == nullptr) {
        carry.append(chunk);
        break;
      }
      const auto len = static_cast<std::size_t>(lf - chunk.data());
      if (carry.empty()) {
        f(chunk.substr(0, len));
      } else {
        carry.append(chunk.substr(0, len));
        f(std::string_view(carry));
        carry.clear();
      }
      ++lines;
      chunk.remove_prefix(len + 1);
    }
  }
  ::close(fd);
  return lines;
}

// Offsets of the starts of three thirds of the file, each at a line start.
std::vector<std::size_t> Thirds(const std::string& path, std::size_t size) {
  std::vector<std::size_t> cuts{0};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (int i = 1; i < 3; ++i) {
    std::size_t at = size * static_cast<std::size_t>(i) / 3;
    char c = 0;
    while (::pread(fd, &c, 1, static_cast<off_t>(at)) == 1 && c != '\n') ++at;
    cuts.push_back(at + 1);
  }
  ::close(fd);
  cuts.push_back(size);
  return cuts;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// CPU seconds of the calling thread (user and system): on a shared machine
// this is steadier than wall time.
double ThreadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ReportStore(benchmark::State& state, const THeaderManager& store, std::size_t heapBytes, int64_t lines) {
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["records"] = static_cast<double>(store.RecordCount());
  state.counters["parts"] = static_cast<double>(store.PartsHeld());
  state.counters["store_bytes"] = static_cast<double>(store.MemoryBytes());
  state.counters["heap_bytes"] = static_cast<double>(heapBytes);
}

void BM_Floor_Dump(benchmark::State& state) {
  TFixture& fx = Fixture();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpu();
    std::size_t bytes = 0;
    const int64_t lines =
        ForEachLine(fx.dumpPath, 0, fx.dumpBytes, [&](std::string_view l) { bytes += l.size(); });
    benchmark::DoNotOptimize(bytes);
    state.counters["cpu_s"] = ThreadCpu() - cpu;
    state.SetIterationTime(Seconds(start));
    state.counters["lines"] = static_cast<double>(lines);
  }
}

void BM_Ingest(benchmark::State& state) {
  TFixture& fx = Fixture();
  const int threads = static_cast<int>(state.range(0));
  const std::vector<std::size_t> cuts =
      threads == 1 ? std::vector<std::size_t>{0, fx.dumpBytes} : Thirds(fx.dumpPath, fx.dumpBytes);
  for (auto _ : state) {
    const std::size_t heapBefore = HeapInUse();
    auto strings = std::make_unique<TPSTable>();
    THeaderFlagLock flags;
    auto store = std::make_unique<THeaderManager>(*strings, flags);
    std::vector<int64_t> lines(cuts.size() - 1, 0);
    std::vector<double> cpu(cuts.size() - 1, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t + 1 < cuts.size(); ++t) {
      workers.emplace_back([&, t] {
        const double cpuStart = ThreadCpu();
        lines[t] = ForEachLine(fx.dumpPath, cuts[t], cuts[t + 1],
                               [&](std::string_view l) { store->AddOverviewLine(l); });
        cpu[t] = ThreadCpu() - cpuStart;
      });
    }
    for (auto& w : workers) w.join();
    state.SetIterationTime(Seconds(start));
    double cpuTotal = 0;
    for (double c : cpu) cpuTotal += c;
    state.counters["cpu_s"] = cpuTotal;
    int64_t total = 0;
    for (int64_t n : lines) total += n;
    ReportStore(state, *store, HeapInUse() - heapBefore, total);
    if (threads == 1) {
      // Keep this store's header file for the save and load runs.
      store->SetPath(fx.headerPath);
      store->Save();
    }
  }
}

void BM_Save(benchmark::State& state) {
  TFixture& fx = Fixture();
  TPSTable strings;
  THeaderFlagLock flags;
  THeaderManager store(strings, flags);
  store.SetPath(fx.headerPath);
  if (store.Load().status != THeaderLoadStatus::Loaded) state.SkipWithError("no header file");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpu();
    const THeaderSaveResult result = store.Save();
    state.counters["cpu_s"] = ThreadCpu() - cpu;
    state.SetIterationTime(Seconds(start));
    state.counters["records"] = static_cast<double>(result.records);
  }
}

void BM_Load(benchmark::State& state) {
  TFixture& fx = Fixture();
  for (auto _ : state) {
    TPSTable strings;
    THeaderFlagLock flags;
    THeaderManager store(strings, flags);
    store.SetPath(fx.headerPath);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpu();
    const THeaderLoadResult result = store.Load();
    state.counters["cpu_s"] = ThreadCpu() - cpu;
    state.SetIterationTime(Seconds(start));
    state.counters["records"] = static_cast<double>(result.records);
    state.counters["parts"] = static_cast<double>(store.PartsHeld());
  }
}

void BM_Floor_HeaderFile(benchmark::State& state) {
  TFixture& fx = Fixture();
  for (auto _ : state) {
    const int fd = ::open(fx.headerPath.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpu();
    std::size_t bytes = 0;
    const int64_t lines = ForEachLine(fx.headerPath, 0, static_cast<std::size_t>(size),
                                      [&](std::string_view l) { bytes += l.size(); });
    benchmark::DoNotOptimize(bytes);
    state.counters["cpu_s"] = ThreadCpu() - cpu;
    state.SetIterationTime(Seconds(start));
    state.counters["records"] = static_cast<double>(lines - 1);
    state.counters["file_bytes"] = static_cast<double>(size);
  }
}

// Single iterations, repeated; the run script takes the fastest repetition.
BENCHMARK(BM_Floor_Dump)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ingest)->Arg(1)->Arg(3)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Floor_HeaderFile)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

QUILLET_BENCHMARK_MAIN()
