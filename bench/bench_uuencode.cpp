// UU encoding speed: a file encoded by TEncoder the way the multi-part poster
// does it (slices of 16000 lines into a PostArticle, emptied after each
// slice), timed in CPU seconds. bench/run_uuencode.sh times the uuencode of
// Debian's sharutils on the same file in the same run and passes its CPU
// seconds in, so that the ratio is printed here. MB/s are 10^6 bytes of file
// data per CPU second.
//
//   bench_uuencode --write-input=FILE --mb=N   writes N MB of random bytes and exits
//   bench_uuencode FILE [--peer-cpu=SECONDS]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "post/encoder.h"
#include "post/post_article.h"
#include "support/encoders.h"

namespace {

using quillet::bench::CpuSeconds;

}  // namespace

int main(int argc, char** argv) {
  std::string input, writeInput;
  double peerCpu = 0;
  long mb = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--write-input=")) writeInput = a.substr(14);
    else if (a.starts_with("--mb=")) mb = std::atol(a.c_str() + 5);
    else if (a.starts_with("--peer-cpu=")) peerCpu = std::atof(a.c_str() + 11);
    else input = a;
  }
  if (!writeInput.empty()) {
    std::ofstream out(writeInput, std::ios::binary | std::ios::trunc);
    for (long i = 0; i < mb; ++i) out << quillet::ref::RandomBytes(1000000, static_cast<uint32_t>(i + 1));
    return out ? 0 : 1;
  }
  if (input.empty()) {
    std::fprintf(stderr, "usage: bench_uuencode FILE [--peer-cpu=SECONDS]\n");
    return 2;
  }
  const double bytes = static_cast<double>(std::filesystem::file_size(input));
  double best = 0;
  size_t lines = 0;
  for (int round = 0; round < 3; ++round) {  // the best of three: the machine is shared
    quillet::TEncoder enc;
    if (!enc.Open(input)) {
      std::fprintf(stderr, "bench_uuencode: cannot open %s\n", input.c_str());
      return 1;
    }
    quillet::PostArticle article;
    enc.SetSink(&article);
    lines = 0;
    const double t0 = CpuSeconds();
    enc.WriteBegin();
    for (;;) {
      const int n = enc.EncodeLines(16000);
      lines += article.BodyLineCount();
      article.ClearBody();
      if (n < 16000) break;
    }
    enc.WriteEnd();
    const double s = CpuSeconds() - t0;
    if (best == 0 || s < best) best = s;
  }
  const double mbps = bytes / 1e6 / best;
  std::printf("TEncoder: %.1f MB in %.3f CPU s = %.1f MB/s (%zu lines)\n", bytes / 1e6, best, mbps, lines);
  if (peerCpu > 0) {
    const double peerMbps = bytes / 1e6 / peerCpu;
    std::printf("uuencode (sharutils): %.3f CPU s = %.1f MB/s\n", peerCpu, peerMbps);
    std::printf("ratio TEncoder / uuencode: %.2fx\n", mbps / peerMbps);
  } else {
    std::printf("uuencode not available: no peer figure\n");
  }
  quillet::bench::PrintPeakMemory();
  return 0;
}
