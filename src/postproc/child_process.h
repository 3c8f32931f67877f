// Runs a program as a child process from an argument vector (no shell), in a
// given folder, and hands its standard output and error line by line to the
// caller as they come. Lines end at '\n' or '\r', so progress figures that a
// program rewrites in place arrive one by one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The full path of a program found on PATH (or the name itself when it holds
// a '/' and is executable); "" when there is none.
std::string FindProgram(const std::string& name);

struct TChildResult {
  bool started = false;
  int exitCode = -1;  // -1: ended by a signal or never started
};

struct TChildIo {
  // Written to the child's standard input (then closed); empty: /dev/null.
  // Secrets go this way, never on the command line other users can read.
  std::string input;
  // Each line of output (standard output and error together, or standard
  // error alone when onOutput is set). May be empty.
  std::function<void(std::string_view line)> onLine;
  // When set, receives standard output as raw bytes; returning false ends
  // the child.
  std::function<bool(const char* data, size_t size)> onOutput;
};

// Runs argv[0] (a path, see FindProgram) with argv in dir.
TChildResult RunChild(const std::vector<std::string>& argv, const std::string& dir, const TChildIo& io);

}  // namespace quillet
