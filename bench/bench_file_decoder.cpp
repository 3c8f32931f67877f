// The whole file decoder over 100 message files of about 750 KB (the 100
// parts of one yEnc file, 716,800 bytes each, 128-character lines): MB/s of
// decoded output, beside the floor of reading the same files with read() and
// finding every line end with memchr (the least any line-by-line decoder has
// to do), expressed against the same output bytes. Both per CPU second.
//
// The message files go to a temporary folder ($QUILLET_BENCH_TMP, else the
// system's), which is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "decode/file_decoder.h"
#include "support/encoders.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kParts = 100;
constexpr size_t kPartBytes = 716800;

struct TFixture {
  fs::path root;
  std::vector<std::string> paths;
  uint64_t inputBytes = 0;
  uint64_t outputBytes = kParts * kPartBytes;

  TFixture() {
    const char* base = std::getenv("QUILLET_BENCH_TMP");
    std::string tmpl = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "quillet-fdec-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    fs::create_directories(root / "work");
    const std::string data = ref::RandomBytes(kParts * kPartBytes, 750);
    const auto parts = ref::YencMultiPart("bench.bin", data, kPartBytes, 128);
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string path =
          (root / "work" / ("alt.binaries.test_" + std::to_string(1000 + i) + ".msg")).string();
      const std::string article =
          ref::Article({"Path: bench", "From: poster@example.com", "Newsgroups: alt.binaries.test",
                        "Subject: \"bench.bin\" yEnc (" + std::to_string(i + 1) + "/100)",
                        "Message-ID: <part" + std::to_string(i + 1) + "@example.com>"},
                       parts[i]);
      std::ofstream(path, std::ios::binary) << article;
      inputBytes += article.size();
      paths.push_back(path);
    }
  }
  ~TFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_FileDecoder(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::string out = (f.root / "out").string();
  size_t logLines = 0;
  for (auto _ : state) {
    TFileDecoder decoder(out, "\"bench.bin\" yEnc", 1000, false, [&](std::string_view) { ++logLines; });
    if (decoder.CheckOutputDir() != TFileDecoder::kDirReady) {
      state.SkipWithError("output folder not usable");
      break;
    }
    for (const auto& p : f.paths) decoder.DecodeMessageFile(p);
    decoder.Finish();
    state.PauseTiming();
    std::error_code ec;
    const bool whole = fs::file_size(fs::path(out) / "bench.bin", ec) == f.outputBytes && !decoder.Damaged();
    fs::remove_all(out, ec);
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("output not whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.outputBytes));
  state.counters["log_lines"] = static_cast<double>(logLines) / static_cast<double>(state.iterations());
}

// The floor's work on one file: read it in chunks and find every line end.
size_t CountLines(const fs::path& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t lines = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
    const char* at = buffer.data();
    const char* end = at + n;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
      ++lines;
      ++at;
    }
  }
  ::close(fd);
  return lines;
}

void BM_ReadMemchrFloor(benchmark::State& state) {
  TFixture& f = Fixture();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    size_t lines = 0;
    for (const auto& p : f.paths) {
      lines += CountLines(p, buffer);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.outputBytes));
}

// The floor plus writing as many bytes as the decoder writes, in the same
// 20480-byte chunks, to a new file in the output folder: what the kernel
// charges for the output alone.
void BM_ReadWriteFloor(benchmark::State& state) {
  TFixture& f = Fixture();
  std::vector<char> buffer(64 * 1024);
  const std::vector<char> chunk(TDecoder::kStreamBufferSize, 'x');
  const fs::path out = f.root / "out-floor";
  fs::create_directories(out);
  for (auto _ : state) {
    const int wfd = ::open((out / "floor.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    uint64_t written = 0;
    size_t lines = 0;
    for (const auto& p : f.paths) {
      lines += CountLines(p, buffer);
      // Each message file's share of the output, as the decoder writes it.
      const uint64_t due = written + f.outputBytes / f.paths.size();
      while (written < due) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(chunk.size(), due - written));
        if (::write(wfd, chunk.data(), step) != static_cast<ssize_t>(step)) break;
        written += step;
      }
    }
    ::close(wfd);
    benchmark::DoNotOptimize(lines);
    state.PauseTiming();
    fs::remove(out / "floor.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.outputBytes));
}

BENCHMARK(BM_FileDecoder)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadMemchrFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWriteFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);


}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace quillet;
  benchmark::Initialize(&argc, argv);
  bench::TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& m = reporter.mbps;
  const double decoder = m.count("BM_FileDecoder") ? m.at("BM_FileDecoder") : 0;
  const double floor = m.count("BM_ReadMemchrFloor") ? m.at("BM_ReadMemchrFloor") : 0;
  const TFixture& f = Fixture();
  std::printf("\nFile decoder, %zu message files, %.1f MB in, %.1f MB out, MB/s of output per CPU second:\n",
              f.paths.size(), static_cast<double>(f.inputBytes) / 1e6,
              static_cast<double>(f.outputBytes) / 1e6);
  const double withWrite = m.count("BM_ReadWriteFloor") ? m.at("BM_ReadWriteFloor") : 0;
  std::printf("  %-34s %9.1f MB/s\n", "read + memchr (floor)", floor);
  std::printf("  %-34s %9.1f MB/s  %.2fx the floor\n", "read + memchr + write output", withWrite,
              floor > 0 ? withWrite / floor : 0.0);
  std::printf("  %-34s %9.1f MB/s  %.2fx the floor, %.2fx read + memchr + write\n", "TFileDecoder", decoder,
              floor > 0 ? decoder / floor : 0.0, withWrite > 0 ? decoder / withWrite : 0.0);
  bench::PrintPeakMemory();
  return 0;
}
