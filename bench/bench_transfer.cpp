// Article transfer: the workers fetching 200 yEnc articles of about 750 KB
// (128-character lines) from the test server on loopback into message files,
// with one and with ten connections, beside the floor: a plain client that
// sends the same ARTICLE commands and only reads and counts the bytes.
//
// The server runs in a child process, so the CPU time measured here
// (user + system of this process) is the client's alone. Prints MB/s and CPU
// seconds per GB for both and the ratios (ours / floor).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "common/configuration.h"
#include "engine/bandwidth_counters.h"
#include "engine/log_router.h"
#include "engine/msg_reflector.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "engine/throughput.h"
#include "engine/worker.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "platform/thread.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

// The same group name is used by the server, by the floor's GROUP command and by BenchGroup.
constexpr const char* kGroup = "alt.binaries.quillet.bench";
// 200 articles: 20 fixture files of 10 parts each.
constexpr int kArticles = 200;

// One timed run: wall seconds, CPU seconds of this process (user + system), and the bytes
// received.
struct Sample {
  double seconds = 0;
  double cpu = 0;
  uint64_t bytes = 0;
};

using bench::CpuSeconds;

// Seconds on the steady clock; only differences between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- The server, in a child process ----

struct ServerProcess {
  pid_t pid = -1;
  int control = -1;  // closing it stops the server
  // Zero means the server did not report a port, or failed to start.
  int port = 0;
};

// The child reports its port over one pipe, then blocks reading the other until the parent closes
// its write end; on a pipe failure the result has port 0, which main treats as failure.
ServerProcess StartServer(const std::vector<TFixtureFile>& files) {
  int portPipe[2], controlPipe[2];
  if (pipe(portPipe) != 0 || pipe(controlPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(controlPipe[1]);
    // The server is filled with the fixture posts before Start, so every article exists before any
    // client connects.
    TTestNewsServer server;
    server.AddGroup(kGroup);
    std::vector<TFixtureFile> copy = files;
    PostToServer(server, kGroup, copy);
    int port = server.Start() ? server.Port() : 0;
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char c;
    // read returns 0 only once every write end is closed; the child closed its own end above, so
    // this loop ends when the parent closes control.
    while (read(controlPipe[0], &c, 1) > 0) {
    }
    server.Stop();
    // _exit ends the child without running the exit handlers of the state copied from the parent.
    _exit(0);
  }
  close(portPipe[1]);
  close(controlPipe[0]);
  ServerProcess p;
  p.pid = pid;
  p.control = controlPipe[1];
  // Blocks until the child has written its port, or port 0 when its server did not start.
  if (read(portPipe[0], &p.port, sizeof p.port) != sizeof p.port) p.port = 0;
  close(portPipe[0]);
  return p;
}

// Closing control ends the child's read loop, so it stops the server and exits; waitpid then reaps
// it.
void StopServer(ServerProcess& p) {
  if (p.control >= 0) close(p.control);
  if (p.pid > 0) waitpid(p.pid, nullptr, 0);
}

// ---- The floor: send ARTICLE, read and count until the terminating line ----

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the stream ends in `end` (one reply at a time is in flight, so
// the end marker is always the last thing received). Returns the bytes read.
uint64_t ReadUntil(int fd, std::vector<char>& buf, std::string_view end, int out = -1) {
  uint64_t total = 0;
  char tail[8] = {};
  size_t tailLen = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return total;
    total += static_cast<uint64_t>(n);
    if (out >= 0 && write(out, buf.data(), static_cast<size_t>(n)) != n) return total;
    const size_t keep = std::min<size_t>(static_cast<size_t>(n), end.size());
    if (keep == end.size()) {
      std::memcpy(tail, buf.data() + n - keep, keep);
      tailLen = keep;
    } else {
      const size_t drop = tailLen + keep > end.size() ? tailLen + keep - end.size() : 0;
      std::memmove(tail, tail + drop, tailLen - drop);
      tailLen -= drop;
      std::memcpy(tail + tailLen, buf.data() + n - keep, keep);
      tailLen += keep;
    }
    if (tailLen == end.size() && std::string_view(tail, tailLen) == end) return total;
  }
}

// toDir: also write every article's bytes as received into a file there (the
// floor of fetching into files).
Sample RunFloor(int port, int connections, const std::vector<uint64_t>& numbers,
                const std::string& toDir = "") {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  const double cpu0 = CpuSeconds(), t0 = Now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      std::vector<char> buf(256 * 1024);
      const int fd = Connect(port);
      if (fd < 0) return;
      uint64_t got = ReadUntil(fd, buf, "\r\n");
      const std::string group = std::string("GROUP ") + kGroup + "\r\n";
      send(fd, group.data(), group.size(), MSG_NOSIGNAL);
      got += ReadUntil(fd, buf, "\r\n");
      // next++ is an atomic fetch-add, so no two threads get the same index.
      for (size_t i; (i = next++) < numbers.size();) {
        const std::string cmd = "ARTICLE " + std::to_string(numbers[i]) + "\r\n";
        send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
        // When a folder is given, opening and closing each article's file happens within the timed
        // span.
        const int out = toDir.empty() ? -1
                                      : open((toDir + "/" + std::to_string(numbers[i]) + ".raw").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        got += ReadUntil(fd, buf, "\r\n.\r\n", out);
        if (out >= 0) close(out);
      }
      bytes += got;
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  // The sample is taken before the folder is removed, so the removal is not timed.
  const Sample s{Now() - t0, CpuSeconds() - cpu0, bytes.load()};
  if (!toDir.empty()) {
    std::filesystem::remove_all(toDir);
  }
  return s;
}

// ---- The program: workers fed by the task master ----

class BenchGroup : public TTaskGroup {
 public:
  // The tasks only fetch articles, so this group ignores the article range and has no overview
  // sink.
  std::string GroupName() const override { return kGroup; }
  void SetArticleRange(int64_t, int64_t) override {}
  TOverviewSink* OverviewSink() override { return nullptr; }
};

class Engine {
 public:
  // The order of construction follows the dependencies: the window table is built on loop_, the
  // reflector on the window table, and the thread manager on both. hostname is published before
  // any task runs.
  Engine(const std::string& dir, int port) : dir_(dir) {
    windows_ = std::make_unique<TWindowTable>(loop_);
    reflector_ = std::make_unique<TMsgReflector>(*windows_);
    threads_ = std::make_unique<TThreadManager>(windows_.get(), reflector_.get());
    settings_ = std::make_unique<TSettingsStore>(dir + "/config");
    config_ = std::make_unique<TConfiguration>(*settings_, dir);
    config_->hostname = "127.0.0.1:" + std::to_string(port);
    config_->Publish();
    bandwidth_ = std::make_unique<TBandwidthCounters>(nullptr, "qlt");
    meters_ = std::make_unique<TThroughputManager>();
    logs_ = std::make_unique<TLogRouter>([] { return false; });
    TConfiguration* cfg = config_.get();
    // The account is read from a fresh snapshot on each call, so republished settings take effect.
    // cfg stays valid because config_ is declared before tasks_ and is therefore destroyed after
    // it.
    tasks_ = std::make_unique<TTaskMaster>(windows_.get(), [cfg] {
      const TConfigSnapshotPtr s = cfg->Snapshot();
      return TTaskAccount{s->hostname, s->username, s->password};
    });
    // Runs on the main loop: it counts done notices for Run and records the time of the first
    // taken notice.
    window_ = windows_->Open([this](const TMessage& m) {
      const auto* notice = m.Value<TTaskNotice>();
      if (notice == nullptr) return;
      if (notice->listState == task_list::done) ++done_;
      if (notice->listState == task_list::taken && firstTaken_ == 0) firstTaken_ = Now();
    });
    TWorkerEnv env{&config_->Published(), threads_.get(), &loop_,           tasks_.get(),
                   windows_.get(), logs_.get(),    bandwidth_.get(), meters_.get()};
    // Each worker is started, and the loop waits until the thread manager has registered thread i
    // before waking it.
    for (int i = 0; i < thread_number::worker_count; ++i) {
      workers_.push_back(std::make_unique<TWorker>(env));
      workers_.back()->SetNumber(i);
      workers_.back()->Start();
      while (!threads_->IsRegistered(i)) YieldThread();
      threads_->Wake(i);
    }
  }
  // The loop is shut down first; then each worker is terminated and freed before the other members
  // are destroyed.
  ~Engine() {
    loop_.Shutdown();
    for (auto& w : workers_) w->Terminate();
    workers_.clear();
  }

  // Submits one article task per number with connections as the thread count, and runs the loop
  // until a done notice has arrived for each task or the time limit passes. Every task not ending
  // in success adds to *failures.
  Sample Run(int connections, const std::vector<uint64_t>& numbers, uint64_t* failures) {
    config_->numThreads = connections;
    config_->Publish();
    std::filesystem::create_directories(dir_ + "/work");
    done_ = 0;
    firstTaken_ = 0;
    std::vector<TTask*> queued;
    const double cpu0 = CpuSeconds(), t0 = Now();
    for (uint64_t n : numbers) {
      TTask t;
      tasks_->InitTask(t, window_, UM_CONNTEST_RESULT, task_op::get_msg, &group_);
      t.articleNum = static_cast<int64_t>(n);
      t.outputPath = dir_ + "/work/" + std::to_string(n) + ".msg";
      queued.push_back(tasks_->SubmitTask(t));
    }
    loop_.RunUntil([&] { return done_ == static_cast<int>(numbers.size()); }, 600000);
    // Idle workers look for work about once a second; the transfer is timed
    // from the first task a worker took.
    Sample s{Now() - (firstTaken_ > 0 ? firstTaken_ : t0), CpuSeconds() - cpu0,
             bandwidth_->Get(bandwidth_set::session).rawIn - rawIn_};
    rawIn_ += s.bytes;
    for (TTask* t : queued) {
      if (t->status != task_status::success) ++*failures;
      tasks_->FreeTask(t);
    }
    std::filesystem::remove_all(dir_ + "/work");
    return s;
  }

 private:
  std::string dir_;
  THeadlessMainLoop loop_;
  std::unique_ptr<TWindowTable> windows_;
  std::unique_ptr<TMsgReflector> reflector_;
  std::unique_ptr<TThreadManager> threads_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TConfiguration> config_;
  std::unique_ptr<TBandwidthCounters> bandwidth_;
  std::unique_ptr<TThroughputManager> meters_;
  std::unique_ptr<TLogRouter> logs_;
  std::unique_ptr<TTaskMaster> tasks_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  BenchGroup group_;
  TWnd window_ = kNoWnd;
  int done_ = 0;
  double firstTaken_ = 0;
  uint64_t rawIn_ = 0;
};

// The fastest sample by wall time; samples must not be empty, which main ensures by running at
// least one repetition.
Sample Best(const std::vector<Sample>& samples) {
  return *std::min_element(samples.begin(), samples.end(),
                           [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
}

}  // namespace
}  // namespace quillet

int main() {
  using namespace quillet;
  TFixturePostOptions options;
  options.group = kGroup;
  options.files = 20;
  // Fixed at 10 parts per file, so 20 files make exactly kArticles articles.
  options.minParts = options.maxParts = kArticles / 20;
  options.partSize = 765000;  // about 750 KB per article once encoded
  options.lineLength = 128;
  options.seed = 7;
  std::vector<TFixtureFile> files = BuildFixturePosts(options);
  // Servers add a "Lines:" header; with it the workers publish their percent.
  for (auto& f : files) {
    for (auto& p : f.parts) {
      const size_t body = p.text.find("\r\n\r\n");
      size_t lines = 0;
      // The count starts after the blank line that ends the headers and counts each CR LF in the
      // body, one per body line.
      for (size_t i = body + 4; (i = p.text.find("\r\n", i)) != std::string::npos; i += 2) ++lines;
      p.text.insert(0, "Lines: " + std::to_string(lines) + "\r\n");
    }
  }
  uint64_t articleBytes = 0;
  for (const auto& f : files)
    for (const auto& p : f.parts) articleBytes += p.text.size();
  std::vector<uint64_t> numbers;
  for (int i = 1; i <= kArticles; ++i) numbers.push_back(static_cast<uint64_t>(i));

  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char dirTemplate[] = "/tmp/quillet-bench-transfer-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) return 1;
  ServerProcess server = StartServer(files);
  if (server.port == 0) {
    std::fprintf(stderr, "bench_transfer: the test server did not start\n");
    return 1;
  }
  std::printf(
      "transfer: %d articles, %.1f MB (%.0f KB each, yEnc, 128-character lines), test server on loopback\n",
      kArticles, static_cast<double>(articleBytes) / 1e6,
      static_cast<double>(articleBytes) / kArticles / 1000);
  // QUILLET_BENCH_REPS: repetitions per figure (the best is shown), default 3.
  const char* reps = std::getenv("QUILLET_BENCH_REPS");
  // atoi returns 0 for a value that is not a number; max keeps at least one repetition so that
  // Best always has a sample.
  const int repetitions = std::max(1, reps ? std::atoi(reps) : 3);
  uint64_t failures = 0;
  {
    // The engine lives in its own scope, so its workers are stopped before the server.
    Engine engine(dir, server.port);
    // Each repetition runs the floor, the floor into files and the workers in turn, so all three
    // meet similar conditions on the machine.
    for (int connections : {1, 10}) {
      std::vector<Sample> ours, floor, floorFiles;
      for (int r = 0; r < repetitions; ++r) {
        floor.push_back(RunFloor(server.port, connections, numbers));
        std::filesystem::create_directories(std::string(dir) + "/raw");
        floorFiles.push_back(RunFloor(server.port, connections, numbers, std::string(dir) + "/raw"));
        ours.push_back(engine.Run(connections, numbers, &failures));
      }
      const Sample o = Best(ours), f = Best(floor), ff = Best(floorFiles);
      // 10^6 bytes per wall second.
      auto mbs = [](const Sample& s) { return static_cast<double>(s.bytes) / 1e6 / s.seconds; };
      // CPU seconds per 10^9 bytes received.
      auto cpuPerGb = [](const Sample& s) { return s.cpu / (static_cast<double>(s.bytes) / 1e9); };
      std::printf(
          "transfer %2d connection%s: workers into files %7.1f MB/s, %5.2f CPU s/GB | floor (read and count) "
          "%7.1f MB/s, %5.2f CPU s/GB | ratio MB/s %.2f, CPU %.2f\n",
          connections, connections == 1 ? " " : "s", mbs(o), cpuPerGb(o), mbs(f), cpuPerGb(f),
          mbs(o) / mbs(f), cpuPerGb(o) / cpuPerGb(f));
      std::printf(
          "transfer %2d connection%s: (reference) floor writing the raw bytes into files %7.1f MB/s, "
          "%5.2f CPU s/GB | workers' ratio to it: MB/s %.2f, CPU %.2f\n",
          connections, connections == 1 ? " " : "s", mbs(ff), cpuPerGb(ff), mbs(o) / mbs(ff),
          cpuPerGb(o) / cpuPerGb(ff));
    }
  }
  StopServer(server);
  std::filesystem::remove_all(dir);
  bench::PrintPeakMemory();
  // The exit status is 1 if any task did not succeed, whatever the speed figures show.
  if (failures) {
    std::printf("transfer: %llu tasks failed\n", static_cast<unsigned long long>(failures));
    return 1;
  }
  return 0;
}
