// The floor of multi-part posting: a plain client that POSTs the articles of
// a multi-part post, encoded beforehand (the poster's own slicing, so the
// articles are the ones quillet-cli postfile sends), over N connections, each
// connection taking the next article. Only the posting is timed: connect,
// POST, the article in one write, the reply. Prints one line
//   floor CONNECTIONS WALL_S CPU_S FILE_BYTES ARTICLES ENCODE_CPU_S PEAK_MB
// for bench/run_post.sh (CPU: the process's CPU seconds while posting; the
// encoding beforehand is given apart; the peak memory holds every article).
// --encoding yenc encodes the parts in yEnc, as postfile --encoding yenc does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "post/encoder.h"
#include "post/multi_post.h"
#include "post/post_article.h"
#include "post/post_queue.h"
#include "post/yenc_encoder.h"
#include "bench_util.h"
#include "support/nntp_client.h"

namespace {

using namespace quillet;
using bench::CpuSeconds;

// The article as it goes on the wire after "340": the header lines the
// worker sends, a blank line, the dot-stuffed body and the end line.
std::string WireText(const PostArticle& a) {
  std::string wire;
  wire.reserve(a.BodyBytes() + a.BodyLineCount() * 2 + 512);
  wire += "From: " + *a.From() + "\r\nSubject: " + *a.Subject() + "\r\nNewsgroups: " + *a.Newsgroups() + "\r\n";
  for (const std::string& h : a.ExtraHeaders()) wire += h + "\r\n";
  wire += "\r\n";
  for (size_t i = 0; i < a.BodyLineCount(); ++i) {
    const std::string_view line = a.BodyLine(i);
    if (!line.empty() && line.front() == '.') wire += '.';
    wire.append(line);
    wire += "\r\n";
  }
  wire += ".\r\n";
  return wire;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_post_floor --host H --port P --group G --from F --subject S --lpp N "
               "--connections N [--encoding yenc|uu] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, group, from, subject, file, encodingName = "uu";
  int port = 0, lpp = 16000, connections = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool v = i + 1 < argc;
    if (a == "--host" && v) host = argv[++i];
    else if (a == "--port" && v) port = std::atoi(argv[++i]);
    else if (a == "--group" && v) group = argv[++i];
    else if (a == "--from" && v) from = argv[++i];
    else if (a == "--subject" && v) subject = argv[++i];
    else if (a == "--lpp" && v) lpp = std::atoi(argv[++i]);
    else if (a == "--connections" && v) connections = std::atoi(argv[++i]);
    else if (a == "--encoding" && v) encodingName = argv[++i];
    else if (a.rfind("--", 0) == 0) return Usage();
    else file = a;
  }
  TPostEncoding encoding = TPostEncoding::kUu;
  if (host.empty() || port <= 0 || group.empty() || file.empty() || connections < 1 ||
      !ParsePostEncoding(encodingName, encoding))
    return Usage();

  TPostEntry entry;
  entry.encoding = encoding;
  entry.from = from;
  entry.shortDescription = subject;
  std::string error;
  if (!entry.Prepare(file, lpp, &error)) {
    std::fprintf(stderr, "bench_post_floor: %s\n", error.c_str());
    return 1;
  }
  const double encodeStart = CpuSeconds();
  TEncoder encoder;
  TYencEncoder yenc;
  const bool inYenc = encoding == TPostEncoding::kYenc;
  if (!(inYenc ? yenc.Open(entry.filePath) : encoder.Open(entry.filePath))) {
    std::fprintf(stderr, "bench_post_floor: cannot read %s\n", file.c_str());
    return 1;
  }
  std::vector<std::string> wires;
  for (int32_t p = 1; p <= entry.partCount; ++p) {
    std::shared_ptr<PostArticle> article =
        inYenc ? TMultiPost::BuildYencPart(entry, p, yenc) : TMultiPost::BuildPart(entry, p, encoder);
    if (!article) {
      std::fprintf(stderr, "bench_post_floor: cannot read %s\n", file.c_str());
      return 1;
    }
    article->SetNewsgroups(group);  // the entry has no group object here
    wires.push_back(WireText(*article));
  }
  encoder.Close();
  yenc.Close();
  const double encodeCpu = CpuSeconds() - encodeStart;

  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      TNntpClient client;
      if (!client.Connect(host, static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "bench_post_floor: %s\n", client.LastError().c_str());
        ++failures;
        return;
      }
      for (size_t i; (i = next.fetch_add(1)) < wires.size();) {
        TNntpReply r = client.Command("POST");
        if (r.code == 340 && client.SendRaw(wires[i])) r = client.ReadReply();
        if (r.code != 240) {
          std::fprintf(stderr, "bench_post_floor: part %zu: %s\n", i + 1, r.line.c_str());
          ++failures;
        }
      }
      client.Command("QUIT");
    });
  }
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("floor %d %.3f %.3f %lld %zu %.3f %.1f\n", connections, wall, cpu,
              static_cast<long long>(entry.fileSize), wires.size(), encodeCpu, bench::PeakMemoryMb());
  return failures.load() == 0 ? 0 : 1;
}
