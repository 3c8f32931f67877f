// quillet-cli test
// The connection test of the account page without a window: a con_test task
// over a fresh connection with the configured account, its TLS details
// logged, every log line of the task printed as it comes, then the status
// line "%s (%d): %s". Exit status 0 when the test succeeded, 1 when it failed,
// 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/connection_test.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/log_router.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "platform/main_thread.h"
#include "platform/terminal_text.h"

namespace quillet::cli {

int RunConnectionTest(const TCliArgs& args, const std::string* serverName) {
  int exitCode = 1;
  TCliSession session(args, TDataAccess::kReadOnly);
  THeadlessMainLoop& loop = session.loop;
  TCoreContext& core = *session.core;
  int index = 0;
  if (serverName != nullptr) {
    index = core.config->FindServer(*serverName);
    if (index < 0) {
      std::fprintf(stderr, "%s: no server named \"%s\"\n", args.program.c_str(), serverName->c_str());
      loop.Shutdown();
      core.Shutdown();
      return 2;
    }
  }
  // Every log line of the task, as the worker hands it over; the lines
  // carry the server's replies, shown with control characters escaped.
  auto lines = std::make_shared<TLogList>();
  lines->SetObserver([](std::string_view line) {
    std::printf("%s\n", EscapeControlChars(line).c_str());
    std::fflush(stdout);
  });
  bool done = false;
  const TWnd window = core.windows->Open([&done](const TMessage& m) {
    const auto* notice = m.Value<TTaskNotice>();
    if (m.msg == UM_CONNTEST_RESULT && notice != nullptr && notice->listState == task_list::done) done = true;
  });
  TTask record;
  core.tasks->InitTask(record, window, UM_CONNTEST_RESULT, task_op::con_test, nullptr);
  record.flags = kTaskFlagTlsDetails;
  record.quiet = 1;
  record.logList = lines;
  // Server 1 is tested with the account; another server with its own
  // record, over a worker of server 1.
  if (index > 0)
    record.server = std::make_shared<const TServerConfig>(core.config->AllServers()[static_cast<size_t>(index)]);
  TTask* task = core.tasks->SubmitTask(record);
  core.StartWorkers();

  // The worker's own time-outs end the test; this only guards against a
  // configuration under which no worker takes work.
  const int timeoutSec = std::max(core.config->socketTimeout, 30) * 4 + 60;
  if (loop.RunUntil([&done] { return done; }, static_cast<uint32_t>(timeoutSec) * 1000u)) {
    std::printf("%s\n", EscapeControlChars(FormatTaskStatus(*task)).c_str());
    exitCode = task->status == task_status::success ? 0 : 1;
  } else {
    std::printf("The connection test did not finish within %d seconds (is \"numthreads\" 0?)\n", timeoutSec);
  }
  std::fflush(stdout);
  core.tasks->FreeTask(task);
  core.windows->Close(window);
  // Threads waiting in a hand-over are released before they are joined.
  loop.Shutdown();
  core.Shutdown();
  return exitCode;
}

namespace {

int RunTest(const TCliArgs& args) {
  if (!args.words.empty()) {
    std::fprintf(stderr, "%s: test takes no arguments (it uses the configured account)\n",
                 args.program.c_str());
    return 2;
  }
  return RunConnectionTest(args, nullptr);
}

}  // namespace

QUILLET_CLI_COMMAND("test", "test", "connection test of the configured account (TLS details included)",
                    &RunTest);

}  // namespace quillet::cli
