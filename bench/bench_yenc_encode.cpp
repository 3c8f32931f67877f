// yEnc encoding speed on one file of random bytes (100 MB from
// bench/run_yenc_encode.sh), 128-character lines:
//   - each encoder variant alone, the whole file from memory to memory,
//   - TYencEncoder writing the file's parts as the poster does (16000 x 45
//     bytes a part: read from the file, CRC-32, encoded, split into article
//     lines),
//   - beside them the project's decoder on the encoded bytes (the whole-
//     article run decoder over CR LF lines, with the CRC-32 and the writes
//     to /dev/null, what the file decoder runs),
//   - and the npm package yencode's encodeTo over the same bytes: its figure
//     comes in through --peer-mbps, so that every ratio is printed in the
//     same run; --peer-output names yencode's encoding of the first MB,
//     compared with ours byte for byte (CR LF line ends).
// Figures are MB/s (10^6 bytes) of file data per CPU second.
//
//   bench_yenc_encode --file=FILE [--peer-mbps=X] [--peer-output=FILE] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "decode/decoder.h"
#include "post/post_article.h"
#include "post/yenc_encode.h"
#include "post/yenc_encoder.h"

namespace quillet {
namespace {

constexpr int kLineLength = kYencLineLength;
constexpr int64_t kPartBytes = 16000 * 45;

std::string gPath;

const std::string& Data() {
  static const std::string data = [] {
    std::ifstream in(gPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return data;
}

std::string Encoded(const std::string& data, const char* lineEnd) {
  std::string out(YencEncodedBound(data.size(), kLineLength) + kYencEncodeSlack, '\0');
  int column = 0;
  out.resize(YencBestEncoder()(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(),
                               kLineLength, column, true));
  if (std::strcmp(lineEnd, "\n") == 0) return out;
  std::string crlf;
  crlf.reserve(out.size() + out.size() / 64);
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    crlf.append(out, at, nl - at) += lineEnd;
  crlf.append(out, at, std::string::npos) += lineEnd;
  return crlf;
}

void BM_Encoder(benchmark::State& state) {
  const auto isa = static_cast<TYencIsa>(state.range(0));
  if (isa != TYencIsa::kScalar && !YencIsaSupported(isa)) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  const TYencEncodeFn fn = isa == TYencIsa::kScalar ? &YencEncodeScalar : YencEncoderFor(isa);
  const std::string& data = Data();
  std::string out(YencEncodedBound(data.size(), kLineLength) + kYencEncodeSlack, '\0');
  for (auto _ : state) {
    int column = 0;
    benchmark::DoNotOptimize(fn(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(),
                                kLineLength, column, true));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(YencIsaName(isa));
}

// What the poster runs for every part.
void BM_PosterParts(benchmark::State& state) {
  const int64_t size = static_cast<int64_t>(Data().size());
  const int32_t total = static_cast<int32_t>(std::max<int64_t>(1, (size + kPartBytes - 1) / kPartBytes));
  int64_t lines = 0;
  for (auto _ : state) {
    TYencEncoder encoder;
    if (!encoder.Open(gPath)) {
      state.SkipWithError("cannot open the input");
      return;
    }
    for (int32_t p = 1; p <= total; ++p) {
      PostArticle article;
      encoder.SetSink(&article);
      const int64_t offset = (p - 1) * kPartBytes;
      encoder.WritePart(p, total, size, offset, std::min(kPartBytes, size - offset));
      lines += static_cast<int64_t>(article.BodyLineCount());
      benchmark::DoNotOptimize(article.BodyBytes());
    }
  }
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.SetLabel(YencIsaName(YencBestIsa()));
}

std::string_view TakeLine(std::string_view& text) {
  const size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void BM_Decoder(benchmark::State& state) {
  static const std::string crlf = Encoded(Data(), "\r\n");
  TDecoder decoder;
  if (!decoder.OpenOutput("/dev", "null", true)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  decoder.SetMode(TDecoder::kModeYenc);
  for (auto _ : state) {
    std::string_view rest = crlf;
    while (!rest.empty()) {
      const TDecoder::TYencBulk bulk = decoder.DecodeYencLines(rest);
      rest.remove_prefix(bulk.consumed);
      if (bulk.stopped) benchmark::DoNotOptimize(decoder.DecodeLine(TakeLine(rest)));
    }
    benchmark::DoNotOptimize(decoder.OpenedCrc());
  }
  decoder.CloseOutput();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
  state.SetLabel(YencIsaName(YencBestIsa()));
}

BENCHMARK(BM_Encoder)
    ->DenseRange(static_cast<int>(TYencIsa::kScalar), static_cast<int>(TYencIsa::kAvx512))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PosterParts)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Decoder)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);


}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace quillet;
  double peer = 0;
  std::string peerOutput;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--file=", 7) == 0) {
      gPath = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--peer-mbps=", 12) == 0) {
      peer = std::atof(argv[i] + 12);
    } else if (std::strncmp(argv[i], "--peer-output=", 14) == 0) {
      peerOutput = argv[i] + 14;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (gPath.empty() || Data().empty()) {
    std::fprintf(stderr, "usage: bench_yenc_encode --file=FILE [--peer-mbps=X] [--peer-output=FILE]\n");
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  bench::TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& m = reporter.mbps;
  const std::string bestName = YencIsaName(YencBestIsa());
  auto get = [&](const std::string& name) { return m.count(name) ? m.at(name) : 0.0; };
  const double best = get("BM_Encoder " + bestName);
  const double scalar = get("BM_Encoder scalar");
  const double decoder = get("BM_Decoder " + bestName);
  std::printf("\nyEnc encoding of %.1f MB in %d-character lines, MB/s of file data per CPU second:\n",
              static_cast<double>(Data().size()) / 1e6, kLineLength);
  for (const auto& [name, value] : m) {
    std::printf("  %-30s %9.1f MB/s", name.c_str(), value);
    if (scalar > 0) std::printf("  %6.2fx plain encoder", value / scalar);
    if (decoder > 0) std::printf("  %6.2fx our decoder", value / decoder);
    if (peer > 0) std::printf("  %6.2fx yencode encodeTo", value / peer);
    std::printf("\n");
  }
  if (peer > 0) std::printf("  %-30s %9.1f MB/s\n", "yencode encodeTo (npm)", peer);
  if (best > 0 && decoder > 0)
    std::printf("encoder (%s) vs our decoder: %.2fx\n", bestName.c_str(), best / decoder);
  if (best > 0 && peer > 0)
    std::printf("encoder (%s) vs yencode encodeTo: %.2fx\n", bestName.c_str(), best / peer);
  if (!peerOutput.empty()) {
    std::ifstream in(peerOutput, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string theirs = ss.str();
    std::string ours = Encoded(Data().substr(0, 1000000), "\r\n");
    ours.resize(ours.size() - 2);  // yencode ends the last line without a line end
    std::printf("first MB encoded the same as yencode: %s (%zu and %zu bytes)\n",
                theirs == ours ? "yes" : "NO", ours.size(), theirs.size());
  }
  quillet::bench::PrintPeakMemory();
  return 0;
}
