// quillet-postfixtures: posts generated yEnc multi-part files to a news server
// (INN 2 for the download benchmark) and writes their NZB.
// Usage: quillet-postfixtures --host H --port P --group G --files N --parts K
//        --size BYTES --nzb PATH [--connections C] [--seed S]
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_posts.h"
#include "support/nntp_client.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", group, nzb;
  unsigned long port = 119, files = 1, parts = 1, size = 716800, connections = 4, seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--host") host = v;
    else if (a == "--port") port = std::stoul(v);
    else if (a == "--group") group = v;
    else if (a == "--files") files = std::stoul(v);
    else if (a == "--parts") parts = std::stoul(v);
    else if (a == "--size") size = std::stoul(v);
    else if (a == "--nzb") nzb = v;
    else if (a == "--connections") connections = std::stoul(v);
    else if (a == "--seed") seed = std::stoul(v);
    else {
      std::cerr << "quillet-postfixtures: unknown option " << a << "\n";
      return 2;
    }
  }
  if (group.empty() || nzb.empty() || connections == 0) {
    std::cerr << "usage: quillet-postfixtures --host H --port P --group G --files N --parts K --size BYTES --nzb PATH\n";
    return 2;
  }
  // Built in batches, so a gigabyte of posts never sits in memory twice over.
  std::string head, body;
  std::atomic<bool> failed{false};
  const unsigned long batch = 8;
  for (unsigned long done = 0; done < files && !failed; done += batch) {
    quillet::TFixturePostOptions o;
    o.group = group;
    o.files = static_cast<int>(std::min(batch, files - done));
    o.minParts = o.maxParts = static_cast<int>(parts);
    o.partSize = size;
    o.seed = static_cast<std::uint32_t>(seed + done);
    o.firstFile = static_cast<int>(done);
    auto made = quillet::BuildFixturePosts(o);
    std::vector<std::thread> posters;
    for (unsigned long c = 0; c < connections; ++c) {
      posters.emplace_back([&, c] {
        quillet::TNntpClient client;
        if (!client.Connect(host, static_cast<std::uint16_t>(port))) {
          std::cerr << "quillet-postfixtures: " << client.LastError() << "\n";
          failed = true;
          return;
        }
        std::vector<quillet::TFixtureFile> mine;
        for (size_t f = c; f < made.size(); f += connections) mine.push_back(made[f]);
        std::string error;
        if (!quillet::PostFixtures(client, mine, &error)) {
          std::cerr << "quillet-postfixtures: " << error << "\n";
          failed = true;
        }
      });
    }
    for (auto& t : posters) t.join();
    // The batch's file elements join the document; its articles are dropped.
    const std::string doc = quillet::BuildFixtureNzb({group}, made);
    const size_t first = doc.find(" <file");
    const size_t end = doc.rfind("</nzb>");
    if (head.empty()) head = doc.substr(0, first);
    body += doc.substr(first, end - first);
  }
  if (failed) return 1;
  std::ofstream out(nzb, std::ios::binary | std::ios::trunc);
  out << head << body << "</nzb>\n";
  return out.flush() ? 0 : 1;
}
