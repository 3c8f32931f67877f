// quillet-testserver: the test news server as a program, for benchmarks and
// the demo. It serves a folder of article files or a generated set of yEnc
// multi-part posts from memory until it gets SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_posts.h"
#include "support/sample_posts.h"
#include "support/news_server_internal.h"
#include "support/test_news_server.h"

namespace {

// Printed to stdout for -h or --help and to stderr after a bad option. The defaults it names are
// the starting values of the variables in main, so a change to one needs the other.
constexpr const char* kUsage =
    "usage: quillet-testserver [options]\n"
    "  --port N             port to listen on (default 0: any free port)\n"
    "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port-file PATH     write the port number to PATH once listening\n"
    "  --group NAME         group the articles go into (default quillet.bench)\n"
    "  --generate COUNT     generate COUNT yEnc parts of random files\n"
    "  --size BYTES         decoded bytes per generated part (default 716800)\n"
    "  --parts-per-file N   parts per generated file (default 10)\n"
    "  --line N             yEnc line length (default 128)\n"
    "  --seed N             seed of the generated payloads (default 1)\n"
    "  --nzb PATH           write an NZB file listing the generated (or sample) posts\n"
    "  --samples GROUP2     serve the sample posts: pictures, a three-part archive and an incomplete\n"
    "                       post in yEnc in --group, UU, XX and MIME base64 posts in GROUP2\n"
    "  --dir FOLDER         serve every file in FOLDER as one article (name order)\n"
    "  --synthetic LOW-HIGH add group NAME.synthetic announcing LOW..HIGH with made-up overview lines\n"
    "  --user U --pass P    accept AUTHINFO with this account\n"
    "  --auth-required      answer 480 until the client has authenticated\n"
    "  --run-id ID          the run name in the generated Message-IDs (two servers serving the same posts)\n"
    "  --lack-every N       leave every Nth generated part out (the NZB still lists it)\n";

// The file is truncated, not appended to. The result is the stream state after the flush, so a
// file that could not be opened also gives false: the failed open leaves the stream failed. The
// NZB names only the one group.
bool WriteNzb(const std::string& path, const std::string& group,
              const std::vector<quillet::TFixtureFile>& files) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << quillet::BuildFixtureNzb({group}, files);
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::uint64_t port = 0, generate = 0, size = 716800, perFile = 10, line = 128, seed = 1;
  std::string bind = "127.0.0.1", group = "quillet.bench", portFile, nzb, dir, user, pass, synthetic, samples;
  bool authRequired = false;
  std::string runId;
  std::uint64_t lackEvery = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and advances i, so the outer loop does not read that
    // value as an option. It gives false when the option is the last argument, for example a lone
    // "--group".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Fails when the value is missing or ParseNumber rejects it. Either way the option counts as
    // bad.
    auto number = [&](std::uint64_t& out) {
      std::string s;
      return value(s) && quillet::ParseNumber(s, out);
    };
    bool ok = true;
    // The port is checked here because it is later narrowed to 16 bits for Start; 65536 would wrap
    // to 0.
    if (a == "--port")
      ok = number(port) && port < 65536;
    else if (a == "--bind")
      ok = value(bind);
    else if (a == "--port-file")
      ok = value(portFile);
    else if (a == "--group")
      ok = value(group);
    else if (a == "--generate")
      ok = number(generate);
    else if (a == "--size")
      ok = number(size) && size > 0;
    else if (a == "--parts-per-file")
      ok = number(perFile) && perFile > 0;
    else if (a == "--line")
      ok = number(line) && line > 0 && line < 4096;
    else if (a == "--seed")
      ok = number(seed);
    else if (a == "--nzb")
      ok = value(nzb);
    else if (a == "--dir")
      ok = value(dir);
    else if (a == "--samples")
      ok = value(samples);
    else if (a == "--synthetic")
      ok = value(synthetic);
    else if (a == "--user")
      ok = value(user);
    else if (a == "--pass")
      ok = value(pass);
    else if (a == "--run-id")
      ok = value(runId);
    else if (a == "--lack-every")
      ok = number(lackEvery);
    else if (a == "--auth-required")
      authRequired = true;
    else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      // An unknown option is an error, not skipped.
      ok = false;
    }
    // The first bad option ends the program with exit code 2, before anything is served. Options
    // after it are never read.
    if (!ok) {
      std::cerr << "quillet-testserver: bad or incomplete option " << a << "\n" << kUsage;
      return 2;
    }
  }

  quillet::TTestNewsServer server;
  // The main group always exists, even when no article goes into it.
  server.AddGroup(group, "Quillet test server group");
  // An account is set only with --user; --pass may be empty. Without --user, --auth-required has
  // no effect.
  if (!user.empty()) server.SetAccount(user, pass, authRequired);

  // Counts the articles announced in the startup line; for samples it counts only the parts
  // actually posted.
  std::size_t served = 0;
  if (!dir.empty()) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    // With an error_code, a folder that cannot be opened yields no entries and sets ec instead of
    // throwing. Subfolders and other non-regular entries are skipped.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.is_regular_file()) paths.push_back(e.path());
    if (ec) {
      std::cerr << "quillet-testserver: cannot read " << dir << ": " << ec.message() << "\n";
      return 1;
    }
    // Sorting the paths makes the articles take ascending numbers in name order, because
    // AddArticle without a number uses the group's high + 1.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // The number is chosen automatically, so a 0 here can only mean a Message-ID already stored;
      // the message names that case.
      if (server.AddArticle(group, text.str()))
        ++served;
      else
        std::cerr << "quillet-testserver: skipped " << p << " (duplicate Message-ID)\n";
    }
  }
  if (generate > 0) {
    quillet::TFixturePostOptions o;
    o.group = group;
    // Rounds up. For example, --generate 25 with 10 parts per file asks for 3 files, which is 30
    // parts; the loop below cuts this back to 25.
    o.files = static_cast<int>((generate + perFile - 1) / perFile);
    o.minParts = o.maxParts = static_cast<int>(perFile);
    o.partSize = size;
    o.lineLength = static_cast<int>(line);
    // Only the low 32 bits of the seed are used.
    o.seed = static_cast<std::uint32_t>(seed);
    o.runId = runId;
    auto files = quillet::BuildFixturePosts(o);
    // Keep exactly COUNT parts.
    std::size_t left = generate;
    // Trims the parts from the front. With 25 parts in 3 files of 10, the first file keeps 10 (15
    // left), the second keeps 10 (5 left) and the third is cut to 5. Any file after that would be
    // left with no parts.
    for (auto& f : files) {
      if (f.parts.size() > left) f.parts.resize(left);
      left -= f.parts.size();
    }
    if (lackEvery > 0) {
      // The server lacks every Nth part; the NZB written below lists them all.
      auto held = files;
      // One counter runs over all files, so "every Nth" counts parts across the whole set, not
      // within each file.
      std::uint64_t n = 0;
      for (auto& f : held) std::erase_if(f.parts, [&](const quillet::TFixturePart&) { return ++n % lackEvery == 0; });
      quillet::PostToServer(server, group, held);
      // Matches the parts removed. With 25 parts and --lack-every 10, parts 10 and 20 are left
      // out, so 25 - 2 = 23 are served.
      served += generate - generate / lackEvery;
    } else {
      quillet::PostToServer(server, group, files);
      served += generate;
    }
    // The NZB comes from `files`, not `held`, so it also lists the parts the server lacks. A later
    // --samples NZB written to the same path replaces this one.
    if (!nzb.empty() && !WriteNzb(nzb, group, files)) {
      std::cerr << "quillet-testserver: cannot write " << nzb << "\n";
      return 1;
    }
  }
  if (!samples.empty()) {
    server.AddGroup(samples, "Quillet sample posts");
    // Each sample post carries its own group: --group for the yEnc posts, GROUP2 for the others.
    auto posts = quillet::BuildSamplePosts(group, samples);
    std::vector<quillet::TFixtureFile> files;
    std::vector<std::string> groups;
    for (auto& p : posts) {
      // A one-file vector, because PostToServer takes a list.
      std::vector<quillet::TFixtureFile> one{p.file};
      quillet::PostToServer(server, p.group, one);
      // Counted before the unposted parts are appended, so only what the server really holds is
      // counted.
      served += one[0].parts.size();
      // The NZB lists every part, the one never posted too.
      for (auto& missing : p.unposted) one[0].parts.push_back(missing);
      // Puts the parts that were never posted back in part order among the posted ones.
      std::sort(one[0].parts.begin(), one[0].parts.end(),
                [](const quillet::TFixturePart& a, const quillet::TFixturePart& b) { return a.part < b.part; });
      files.push_back(one[0]);
      groups.push_back(p.group);
    }
    if (!nzb.empty()) {
      std::ofstream out(nzb, std::ios::binary | std::ios::trunc);
      out << quillet::BuildFixtureNzb({}, files, groups);
      if (!out.flush()) {
        std::cerr << "quillet-testserver: cannot write " << nzb << "\n";
        return 1;
      }
    }
  }
  if (!synthetic.empty()) {
    // Splits at the first dash. "100-200" gives low 100 and high 200. "5" (no dash) and "5-3"
    // (high below low) are both refused. The count, the overview generator and the article
    // generator stay unset.
    std::size_t dash = synthetic.find('-');
    quillet::TSyntheticGroup g;
    g.name = group + ".synthetic";
    if (dash == std::string::npos || !quillet::ParseNumber(synthetic.substr(0, dash), g.low) ||
        !quillet::ParseNumber(synthetic.substr(dash + 1), g.high) || g.high < g.low) {
      std::cerr << "quillet-testserver: --synthetic wants LOW-HIGH\n";
      return 2;
    }
    server.AddSyntheticGroup(std::move(g));
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  // The signals are blocked before Start creates any thread, and new threads inherit this mask.
  // SIGINT and SIGTERM therefore stay pending for sigwait below instead of ending the process or
  // landing on a server thread.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The cast is exact, because the port was checked to be below 65536.
  if (!server.Start(static_cast<std::uint16_t>(port), bind)) {
    std::cerr << "quillet-testserver: " << server.LastError() << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    // The port goes into a temporary file that is then renamed, so a script polling the port file
    // never reads a partly written number.
    std::string tmp = portFile + ".tmp";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the rename.
    std::ofstream(tmp) << server.Port() << "\n";
    std::filesystem::rename(tmp, portFile);
  }
  // std::endl flushes, so a process reading stdout through a pipe sees the line at once.
  std::cout << "quillet-testserver: serving " << served << " articles in " << group << " on " << bind << ":"
            << server.Port() << std::endl;
  int sig = 0;
  // Returns once either blocked signal arrives.
  sigwait(&stopSignals, &sig);
  // Stop joins all threads, so the counters printed next are final.
  server.Stop();
  std::cout << "quillet-testserver: stopped after " << server.ConnectionsAccepted() << " connections, "
            << server.CommandLines().size() << " commands, " << server.BytesSent() << " bytes sent" << std::endl;
  return 0;
}
