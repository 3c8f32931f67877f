// Runs quillet-cli as a child process with the given arguments and standard
// input, and collects its exit code and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "unit/platform/settings_test_env.h"

namespace quillet::test {

struct TCliResult {
  int code = -1;
  std::string out;
  std::string err;
};

class TCliProcess {
 public:
  // Starts quillet-cli; outputs go to files in dir.
  TCliProcess(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
    static int serial = 0;
    const std::string base = dir + "/run" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    in_ = base + ".in";
    out_ = base + ".out";
    err_ = base + ".err";
    WriteFile(in_, input);
    pid_ = fork();
    if (pid_ == 0) {
      int i = open(in_.c_str(), O_RDONLY);
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (i < 0 || o < 0 || e < 0) _exit(127);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(QUILLET_CLI_PATH));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUILLET_CLI_PATH, argv.data());
      _exit(127);
    }
  }
  TCliResult Wait() {
    TCliResult r;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    pid_ = -1;
    r.out = ReadFile(out_);
    r.err = ReadFile(err_);
    return r;
  }
  ~TCliProcess() {
    if (pid_ > 0) Wait();
  }
  // What the program wrote on its standard output so far.
  std::string OutputSoFar() const { return ReadFile(out_); }
  // Sends a signal to the running program.
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

 private:
  pid_t pid_ = -1;
  std::string in_, out_, err_;
};

inline TCliResult RunCli(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& input = "") {
  return TCliProcess(dir, args, input).Wait();
}

}  // namespace quillet::test
