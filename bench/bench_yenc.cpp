// yEnc line decoding speed: the same 768,000 random bytes encoded with
// 128-character lines, decoded
//   - by TDecoder::DecodeLine line by line (what the file decoder runs: the
//     chosen SIMD line decoder, the JPEG guard, the stream buffer, the CRC-32
//     of every byte, writes to /dev/null),
//   - by each line-decoder variant alone,
//   - by a plain scalar reference loop,
//   - as whole articles: TDecoder::DecodeYencLines over the raw message-file
//     bytes (CR LF line ends), across line ends, with the guard, the stream
//     buffer, the CRC-32 and the writes to /dev/null (what the file decoder
//     runs), and each run decoder alone.
// The npm package yencode decodes the same encoded bytes in bench/run_yenc.sh;
// its figure comes in through --peer-mbps so that every ratio is printed in
// the same run. Figures are MB/s (10^6 bytes) of encoded input.
//
//   bench_yenc --write-input=FILE      writes the encoded lines (CRLF) and exits
//   bench_yenc [--peer-mbps=X] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "decode/decoder.h"
#include "decode/yenc_simd.h"
#include "support/encoders.h"

namespace quillet {
namespace {

constexpr size_t kPayload = 768000;
constexpr int kLineLength = 128;

struct TInput {
  std::vector<std::string> lines;
  size_t encodedBytes = 0;  // characters of the lines plus CR LF each
  std::string crlf;         // the lines joined with CR LF
  TInput() {
    lines = ref::YencDataLines(ref::RandomBytes(kPayload, 768), kLineLength);
    for (const auto& l : lines) crlf.append(l).append("\r\n");
    encodedBytes = crlf.size();
  }
};

const TInput& Input() {
  static const TInput input;
  return input;
}

// The plain loop a decoder without SIMD would run.
size_t ScalarReference(const char* in, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<uint8_t>(in[i]);
    if (c == '=') {
      if (++i == n) break;
      c = static_cast<uint8_t>(static_cast<uint8_t>(in[i]) - 64);
    }
    out[o++] = static_cast<uint8_t>(c - 42);
  }
  return o;
}

void BM_DecodeLine(benchmark::State& state) {
  const TInput& in = Input();
  TDecoder decoder;
  if (!decoder.OpenOutput("/dev", "null", true)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  decoder.SetMode(TDecoder::kModeYenc);
  for (auto _ : state) {
    for (const auto& line : in.lines) benchmark::DoNotOptimize(decoder.DecodeLine(line));
    benchmark::DoNotOptimize(decoder.OpenedCrc());
  }
  decoder.CloseOutput();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.encodedBytes));
  state.SetLabel(YencIsaName(YencBestIsa()));
}

// The next line of text (CR LF or LF removed); text moves past it.
std::string_view TakeLine(std::string_view& text) {
  const size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// As the file decoder runs a yEnc body: runs of plain lines in bulk, and the
// line that stops a run through DecodeLine.
void BM_DecodeArticle(benchmark::State& state) {
  const TInput& in = Input();
  TDecoder decoder;
  if (!decoder.OpenOutput("/dev", "null", true)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  decoder.SetMode(TDecoder::kModeYenc);
  size_t stops = 0;
  for (auto _ : state) {
    std::string_view rest = in.crlf;
    while (!rest.empty()) {
      const TDecoder::TYencBulk bulk = decoder.DecodeYencLines(rest);
      rest.remove_prefix(bulk.consumed);
      if (bulk.stopped) {
        benchmark::DoNotOptimize(decoder.DecodeLine(TakeLine(rest)));
        ++stops;
      }
    }
    benchmark::DoNotOptimize(decoder.OpenedCrc());
  }
  decoder.CloseOutput();
  state.counters["stops"] = static_cast<double>(stops) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.encodedBytes));
  state.SetLabel(YencIsaName(YencBestIsa()));
}

// A run decoder alone over the article, a stopping line by the line decoder.
void BM_RunDecoder(benchmark::State& state) {
  const auto isa = static_cast<TYencIsa>(state.range(0));
  if (!YencIsaSupported(isa)) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  const TInput& in = Input();
  const TYencRunFn run = YencRunDecoder(isa);
  const TYencLineFn lineFn = YencLineDecoder(isa);
  std::vector<uint8_t> out(in.crlf.size() + kYencOutputSlack);
  for (auto _ : state) {
    std::string_view rest = in.crlf;
    size_t o = 0;
    while (!rest.empty()) {
      const TYencRun r = run(lineFn, rest.data(), rest.size(), out.size(), true, out.data() + o);
      rest.remove_prefix(r.consumed);
      o += r.produced;
      if (r.stop == TYencRunStop::kLine) {
        const std::string_view line = TakeLine(rest);
        o += lineFn(line.data(), line.size(), out.data() + o);
      }
    }
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.encodedBytes));
  state.SetLabel(YencIsaName(isa));
}

void BM_LineDecoder(benchmark::State& state) {
  const auto isa = static_cast<TYencIsa>(state.range(0));
  if (!YencIsaSupported(isa)) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  const TInput& in = Input();
  const TYencLineFn fn = YencLineDecoder(isa);
  std::vector<uint8_t> out(1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& line : in.lines) total += fn(line.data(), line.size(), out.data());
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.encodedBytes));
  state.SetLabel(YencIsaName(isa));
}

void BM_ScalarReference(benchmark::State& state) {
  const TInput& in = Input();
  std::vector<uint8_t> out(1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& line : in.lines) total += ScalarReference(line.data(), line.size(), out.data());
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.encodedBytes));
}

BENCHMARK(BM_DecodeLine)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeArticle)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RunDecoder)
    ->DenseRange(static_cast<int>(TYencIsa::kScalar), static_cast<int>(TYencIsa::kAvx512))
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ScalarReference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LineDecoder)
    ->DenseRange(static_cast<int>(TYencIsa::kScalar), static_cast<int>(TYencIsa::kAvx512))
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);


}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace quillet;
  double peer = 0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-input=", 14) == 0) {
      std::ofstream out(argv[i] + 14, std::ios::binary | std::ios::trunc);
      out << Input().crlf;
      std::printf("wrote %zu encoded bytes (%zu lines) for %zu payload bytes\n", Input().encodedBytes,
                  Input().lines.size(), kPayload);
      return out.good() ? 0 : 1;
    }
    if (std::strncmp(argv[i], "--peer-mbps=", 12) == 0) {
      peer = std::atof(argv[i] + 12);
      continue;
    }
    rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  bench::TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& m = reporter.mbps;
  const std::string best = std::string("BM_DecodeLine ") + YencIsaName(YencBestIsa());
  const double decodeLine = m.count(best) ? m.at(best) : 0;
  const std::string bestArticle = std::string("BM_DecodeArticle ") + YencIsaName(YencBestIsa());
  const double decodeArticle = m.count(bestArticle) ? m.at(bestArticle) : 0;
  const double scalar = m.count("BM_ScalarReference") ? m.at("BM_ScalarReference") : 0;
  std::printf(
      "\nyEnc decoding, %zu encoded bytes in %d-character lines, MB/s of encoded input per CPU second:\n",
      Input().encodedBytes, kLineLength);
  for (const auto& [name, value] : m) {
    std::printf("  %-36s %9.1f MB/s", name.c_str(), value);
    if (scalar > 0) std::printf("  %6.2fx scalar reference", value / scalar);
    if (peer > 0) std::printf("  %6.2fx yencode", value / peer);
    std::printf("\n");
  }
  if (peer > 0) {
    std::printf("  %-36s %9.1f MB/s\n", "yencode decodeTo (npm)", peer);
    std::printf("DecodeLine vs yencode: %.2fx\n", decodeLine / peer);
    std::printf("DecodeYencLines (whole article) vs yencode: %.2fx (goal: at least 1.0x)\n",
                decodeArticle / peer);
  }
  quillet::bench::PrintPeakMemory();
  return 0;
}
