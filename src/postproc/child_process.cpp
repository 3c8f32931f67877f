/*
 * RunChild creates close-on-exec pipes, spawns argv[0] with posix_spawn, and wires standard input
 * to a pipe carrying io.input or to /dev/null. Standard output goes to its own pipe when onOutput
 * is set, otherwise into the standard error pipe. After writing the input, the parent polls the
 * open read ends until each reports end of file. Standard error text passes through TLineSplitter
 * to onLine and raw standard output to onOutput, and the child is then reaped with waitpid.
 * FindProgram resolves a bare name against PATH for use as argv[0].
 */
#include "postproc/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace quillet {
namespace {

// CR LF yields a single line because an empty pending line is never passed on; characters past
// 65536 in one line are dropped until the next line end.
struct TLineSplitter {
  std::string pending;
  const std::function<void(std::string_view)>* onLine;
  void Feed(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (c == '\n' || c == '\r') {
        Flush();
      } else if (pending.size() < 65536) {
        pending.push_back(c);
      }
    }
  }
  void Flush() {
    if (!pending.empty() && *onLine) (*onLine)(pending);
    pending.clear();
  }
};

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to a fixed list of system folders.
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // "<=" lets a trailing empty entry, as in "a:", be visited after the last ':'.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry stands for the current folder.
    std::string full = end > start ? dirs.substr(start, end - start) : std::string(".");
    full += '/';
    full += name;
    struct stat st {};
    // Folders and other non-regular files are skipped even when they have execute permission.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    start = end + 1;
  }
  return {};
}

TChildResult RunChild(const std::vector<std::string>& argv, const std::string& dir, const TChildIo& io) {
  TChildResult result;
  if (argv.empty()) return result;
  int err[2] = {-1, -1}, out[2] = {-1, -1}, in[2] = {-1, -1};
  const bool split = static_cast<bool>(io.onOutput);
  const bool feed = !io.input.empty();
  auto closeAll = [&] {
    for (int* p : {err, out, in})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) {
          ::close(p[i]);
          p[i] = -1;
        }
  };
  if (::pipe2(err, O_CLOEXEC) != 0 || (split && ::pipe2(out, O_CLOEXEC) != 0) ||
      (feed && ::pipe2(in, O_CLOEXEC) != 0)) {
    closeAll();
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Without onOutput, both streams share the standard error pipe and reach onLine as lines.
  posix_spawn_file_actions_adddup2(&actions, split ? out[1] : err[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  err[1] = -1;
  if (split) {
    ::close(out[1]);
    out[1] = -1;
  }
  if (feed) {
    ::close(in[0]);
    in[0] = -1;
  }
  // A failed spawn returns started false and exitCode -1.
  if (rc != 0) {
    closeAll();
    return result;
  }
  result.started = true;
  if (feed) {
    // Small texts (a password line): a pipe holds them whole. A child that
    // ended without reading must not end us with SIGPIPE: the signal is
    // blocked on this thread for the write and a pending one taken back.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t wrote = ::write(in[1], io.input.data(), io.input.size());
    if (wrote < 0 && errno == EPIPE) {
      const timespec zero{0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(in[1]);
    in[1] = -1;
  }
  TLineSplitter lines{{}, &io.onLine};
  std::string buf(65536, '\0');
  bool stopped = false;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      // A zero-byte read (end of file, which includes a hang-up) closes that end; the loop ends
      // once both are closed.
      if (got <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == err[0] ? err[0] : out[0]) = -1;
        continue;
      }
      if (fds[i].fd == err[0]) {
        lines.Feed(buf.data(), static_cast<size_t>(got));
      } else if (!stopped && !io.onOutput(buf.data(), static_cast<size_t>(got))) {
        stopped = true;
        ::kill(pid, SIGTERM);
      }
    }
  }
  lines.Flush();
  closeAll();
  int status = 0;
  // The wait is retried after EINTR so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child stopped through onOutput reports -1 even if it then exits normally.
  if (WIFEXITED(status) && !stopped) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace quillet
