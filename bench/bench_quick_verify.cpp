// The verification of an intact set after a download, by the checksums of
// the parts as they were written (the quick proof) and by reading every file
// (MD5), over a folder made by bench/run_postprocess.sh. The part checksums
// are computed here first, as the decoder computes them while it writes a
// download; that reading is not counted.
// Usage: bench_quick_verify DIR PART_BYTES   (prints "quick S md5 S" seconds)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "decode/crc32.h"
#include "postproc/par2_index.h"
#include "postproc/post_processor.h"

int main(int argc, char** argv) {
  using namespace quillet;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_quick_verify DIR PART_BYTES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t partBytes = std::atoll(argv[2]);
  if (partBytes <= 0) return 2;
  const std::vector<std::string> names = ListRegularFiles(dir);
  TPostOptions o;
  o.unpack = false;
  o.deleteAfter = false;
  std::string buf(static_cast<size_t>(partBytes), '\0');
  for (const auto& n : names) {
    if (IsPar2Name(n)) continue;
    std::ifstream in(dir + "/" + n, std::ios::binary);
    std::vector<TPartCrc>& parts = o.partCrcs[n];
    int64_t at = 0;
    while (in.read(buf.data(), partBytes) || in.gcount() > 0) {
      const auto got = static_cast<int64_t>(in.gcount());
      parts.push_back({at, got, Crc32Update(0, buf.data(), static_cast<size_t>(got))});
      at += got;
    }
  }
  auto timed = [&](const TPostOptions& options, TPostResult* result) {
    const auto start = std::chrono::steady_clock::now();
    *result = PostProcess(dir, names, options);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  TPostResult quick, full;
  const double quickSeconds = timed(o, &quick);
  TPostOptions plain = o;
  plain.partCrcs.clear();
  const double fullSeconds = timed(plain, &full);
  if (quick.status != "verified" || full.status != "verified" || quick.provenByParts == 0) {
    std::fprintf(stderr, "bench_quick_verify: not verified (%s, %s, %d proven)\n", quick.status.c_str(),
                 full.status.c_str(), quick.provenByParts);
    return 1;
  }
  std::printf("quick %.3f md5 %.3f proven %d\n", quickSeconds, fullSeconds, quick.provenByParts);
  return 0;
}
