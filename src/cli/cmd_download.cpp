// quillet-cli download [--no-headers]
// Connect: updates the headers of every enabled group (unless --no-headers)
// and works off the download queue, with a live progress line per file, then
// exits when nothing is left to download. Ctrl-C finishes the file in hand and
// stops; a second Ctrl-C aborts it. The queue and history are saved either
// way. Exit status 0 when every file succeeded, 1 when one failed, 2 for a
// usage error, 3 when the server could not be reached or refused the account.
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/download_run.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/download_run.h"
#include "controllers/header_download.h"
#include "controllers/message_download.h"
#include "controllers/post_service.h"
#include "engine/bandwidth_counters.h"
#include "engine/thread_manager.h"
#include "platform/terminal_text.h"
#include "platform/tick.h"
#include "queue/header_queue.h"
#include "store/header_loader.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::cli {

namespace {

volatile std::sig_atomic_t interruptCount = 0;
extern "C" void OnDownloadInterrupt(int) { interruptCount = interruptCount + 1; }

std::string Bytes(double n) {
  char buf[32];
  if (n >= 1024.0 * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.2f GB", n / (1024.0 * 1024 * 1024));
  } else if (n >= 1024.0 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MB", n / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.0f KB", n / 1024.0);
  }
  return buf;
}

// Redraws one progress line on a terminal; elsewhere prints one every few
// seconds.
class TProgress {
 public:
  TProgress() : tty_(::isatty(STDOUT_FILENO) == 1) {}

  void Update(TMessageDownload& controller, THeaderQueue& queue, TPSTable& strings) {
    std::string subject;
    int64_t down = 0, size = 0;
    {
      TQueueEntry* e = controller.LockCurrentEntry();
      if (e) {
        subject = strings.GetText(e->header->subject);
        size = e->header->size;
        auto lock = queue.Lock();
        down = e->bytesDown;
      }
      controller.UnlockCurrentEntry();
    }
    const uint32_t now = TickCount();
    if (subject.empty()) {
      Clear();
      subject_.clear();
      return;
    }
    if (subject != subject_) {
      subject_ = subject;
      startTick_ = lastTick_ = now;
      lastBytes_ = 0;
      rate_ = 0;
      shown_ = now;
    }
    const uint32_t dt = TickElapsed(lastTick_, now);
    if (dt >= 1000) {
      const double recent = static_cast<double>(down - lastBytes_) * 1000.0 / dt;
      rate_ = rate_ == 0 ? recent : 0.5 * rate_ + 0.5 * recent;
      lastTick_ = now;
      lastBytes_ = down;
    }
    const int pct = size > 0 ? static_cast<int>(std::min<int64_t>(100, down * 100 / size)) : 0;
    char line[256];
    std::snprintf(line, sizeof line, " %3d%%  %s of %s  %s/s  ", pct, Bytes(static_cast<double>(down)).c_str(),
                  Bytes(static_cast<double>(size)).c_str(), Bytes(rate_).c_str());
    std::string text = EscapeControlChars(subject);
    if (tty_) {
      if (text.size() > 50) text = text.substr(0, 47) + "...";
      std::printf("\r%-50s%s", text.c_str(), line);
      drawn_ = true;
    } else if (TickElapsed(startTick_, now) >= 5000 && TickElapsed(shown_, now) >= 5000) {
      // Not a terminal (a log): a line every five seconds of a long file.
      std::printf("%s:%s\n", text.c_str(), line);
      shown_ = now;
    }
    std::fflush(stdout);
  }
  void Clear() {
    if (tty_ && drawn_) std::printf("\r%*s\r", 100, "");
    drawn_ = false;
    std::fflush(stdout);
  }

 private:
  bool tty_;
  bool drawn_ = false;
  std::string subject_;
  uint32_t startTick_ = 0, lastTick_ = 0, shown_ = 0;
  int64_t lastBytes_ = 0;
  double rate_ = 0;
};

void PrintFileResult(const TMessageDownload::TFileReport& r) {
  const std::string subject = EscapeControlChars(r.subject);
  if (r.ok && !r.incomplete) {
    std::printf("%s: ok, %s\n", subject.c_str(),
                r.outputPath.empty() ? "no file written" : EscapeControlChars(r.outputPath).c_str());
  } else if (r.ok) {
    std::printf("%s: incomplete, %s\n", subject.c_str(),
                r.deletedIncomplete ? "the incomplete file was deleted"
                                    : ("kept " + EscapeControlChars(r.outputPath)).c_str());
  } else {
    std::printf("%s: Error (%d): %s%s%s\n", subject.c_str(), r.status, EscapeControlChars(r.error).c_str(),
                r.outputPath.empty() ? "" : "; kept ", EscapeControlChars(r.outputPath).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

TInterrupts::TInterrupts() {
  interruptCount = 0;
  struct sigaction sa {};
  sa.sa_handler = OnDownloadInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_);
}

TInterrupts::~TInterrupts() { sigaction(SIGINT, &old_, nullptr); }

int TInterrupts::Count() { return interruptCount; }

// Something in the queue still to download or downloading (held entries
// wait for a repair and do not count).
static bool QueueHasWork(THeaderQueue& queue) {
  THeaderQueue::TLock lock = queue.Lock();
  for (const TQueueEntry* e : queue.Snapshot())
    if (e->header && !e->paused && !TestFlags(*e->header, header_flag::Done | header_flag::Finished))
      return true;
  return false;
}

int RunDownloads(TCliSession& session, const TDownloadRunOptions& options) {
  TCoreContext& core = *session.core;
  TThreadManager& threads = *core.threads;
  if (options.headers) {
    std::fprintf(stderr, "Loading header files...\n");
    core.LoadAllHeaders();
    core.loader->WaitForLoads();
  }
  std::mutex printMutex;
  auto printGroup = [&](const THeaderDownload::TGroupReport& r) {
    std::lock_guard guard(printMutex);
    const std::string name = EscapeControlChars(r.group->Name());
    if (!r.Ok()) {
      const std::string why = r.rangeOk ? r.chunkStatus : r.rangeStatus;
      std::printf("%s: headers failed: %s\n", name.c_str(), EscapeControlChars(why).c_str());
    } else {
      std::printf("%s: headers up to date, %" PRId64 " new parts\n", name.c_str(), r.partsAfter - r.partsBefore);
    }
    std::fflush(stdout);
  };
  TDownloadRun run(core, TDownloadRun::TOptions{options.headers}, printGroup);

  TInterrupts interrupts;
  int handled = 0;
  const uint32_t start = TickCount();
  run.Start();
  TMessageDownload& controller = *core.messageDownload;  // made by Start
  TProgress progress;
  TPostService* post = core.postService.get();
  // The service's lines arrive on its thread; this thread prints them.
  std::mutex postMutex;
  std::vector<std::string> postLines;
  if (post) {
    post->SetLogObserver([&](std::string_view line) {
      std::lock_guard guard(postMutex);
      postLines.emplace_back(line);
    });
  }
  auto printPostLines = [&] {
    std::vector<std::string> lines;
    {
      std::lock_guard guard(postMutex);
      lines.swap(postLines);
    }
    if (lines.empty()) return;
    std::lock_guard guard(printMutex);
    progress.Clear();
    for (const auto& line : lines) std::printf("Post-processing: %s\n", EscapeControlChars(line).c_str());
    std::fflush(stdout);
  };
  std::string shownIdle;
  // A set's repair may let held par2 volumes go: the run then downloads
  // again and waits for the set once more.
  for (bool more = true; more;) {
    more = false;
    for (;;) {
      const int mark = run.Mark();
      session.loop.RunUntil([&] { return TInterrupts::Count() != handled || run.ChangedSince(mark); }, 500);
      for (const auto& file : run.TakeFiles()) {
        std::lock_guard guard(printMutex);
        progress.Clear();
        PrintFileResult(file);
      }
      printPostLines();
      if (TInterrupts::Count() != handled) {
        handled = TInterrupts::Count();
        progress.Clear();
        std::fprintf(stderr, handled == 1 ? "Stopping after the file in hand (Ctrl-C again to stop now)...\n"
                                          : "Stopping now...\n");
        run.Stop();
      }
      progress.Update(controller, *core.queue, *core.strings);
      const auto rec = threads.Snapshot(controller.ThreadRec());
      // A folder problem holds the queue until it is mended: say so once.
      if (rec.state == thread_state::idle && rec.idleText != shownIdle) {
        shownIdle = rec.idleText;
        if (!shownIdle.empty()) {
          progress.Clear();
          std::fprintf(stderr, "Waiting: %s\n", EscapeControlChars(shownIdle).c_str());
        }
      }
      if (run.Over(mark)) break;
    }
    progress.Clear();
    // The sets the run finished are post-processed before it ends (Ctrl-C
    // leaves the waiting ones as they are).
    if (post && !post->Idle()) {
      std::fprintf(stderr, "Waiting for post-processing...\n");
      while (!post->WaitIdle(200)) {
        printPostLines();
        session.loop.RunUntil([&] { return TInterrupts::Count() != handled; }, 50);
        if (TInterrupts::Count() != handled) {
          std::fprintf(stderr, "Stopping: the set in hand is finished, the others are left as downloaded\n");
          post->Stop();
          post->WaitIdle();
          break;
        }
      }
      more = !run.Stopping() && TInterrupts::Count() == handled && QueueHasWork(*core.queue);
    }
  }
  std::vector<TPostService::TSetResult> postResults;
  if (post) {
    post->SetLogObserver(nullptr);
    printPostLines();
    postResults = post->Results();
  }
  run.Finish();
  const uint32_t elapsed = TickElapsed(start, TickCount());

  // Ends the threads (a file in hand goes back to waiting), then saves.
  session.loop.Shutdown();
  core.Shutdown();
  const bool saved = core.SaveQueues();

  for (const auto& file : run.TakeFiles()) PrintFileResult(file);
  // The exit status stays about the downloads (scripts rely on it); each
  // set's post-processing says how it ended here and in the history.
  for (const auto& s : postResults) {
    std::printf("%s: post-processing %s\n", EscapeControlChars(s.name).c_str(),
                EscapeControlChars(s.result.status).c_str());
  }
  std::fflush(stdout);
  int ok = 0, failed = 0, incomplete = 0;
  int64_t bytes = 0;
  for (const auto& f : run.Files()) {
    (f.ok ? (f.incomplete ? incomplete : ok) : failed) += 1;
    if (f.ok) bytes += f.size;
  }
  const double seconds = elapsed / 1000.0;
  std::fprintf(stderr, "%d files downloaded, %d incomplete, %d failed; %s in %.1f s (%s/s)%s\n", ok, incomplete,
               failed,
               Bytes(static_cast<double>(bytes)).c_str(), seconds,
               Bytes(seconds > 0 ? static_cast<double>(bytes) / seconds : 0).c_str(),
               core.queue->PeekNextSize() >= 0 ? "; files are left in the queue" : "");
  // With several servers: what each server moved (counted only then).
  for (const auto& [name, set] : core.bandwidth->ServerSessions()) {
    std::fprintf(stderr, "Server %s: %s received, %s sent\n", EscapeControlChars(name).c_str(),
                 Bytes(static_cast<double>(set.rawIn)).c_str(), Bytes(static_cast<double>(set.rawOut)).c_str());
  }
  if (!saved) std::fprintf(stderr, "Error: the queue or history file could not be written\n");
  if (run.ConnectionFailed()) {
    std::fprintf(stderr, "Error: could not connect to %s or the server refused the account: %s\n",
                 EscapeControlChars(core.config->hostname).c_str(),
                 EscapeControlChars(run.ConnectionStatus()).c_str());
    return kExitConnection;
  }
  return failed > 0 || incomplete > 0 || run.GroupsFailed() > 0 || !saved ? kExitFailed : kExitOk;
}

namespace {

int RunDownload(const TCliArgs& args) {
  TDownloadRunOptions options;
  for (const std::string& w : args.words) {
    if (w == "--no-headers") {
      options.headers = false;
    } else {
      return PrintUsage(args, "download [--no-headers]");
    }
  }
  TCliSession session(args, TDataAccess::kOwner);
  if (!OwnDataFolder(session)) return kExitBusy;
  if (!ServerConfigured(*session.core)) return kExitUsage;
  return RunDownloads(session, options);
}

}  // namespace

QUILLET_CLI_COMMAND("download", "download [--no-headers]",
                    "update the headers, then download the queue and exit when it is empty", RunDownload);

}  // namespace quillet::cli
