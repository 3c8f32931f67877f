// The headless front end's subcommands. Each lives in its own cmd_*.cpp and
// registers itself with a static QUILLET_CLI_COMMAND, so adding one touches no
// shared file.
#pragma once

#include <string>
#include <vector>

namespace quillet::cli {

struct TCliArgs {
  // Options every command honours, taken off the command line by main().
  std::string regKey;  // empty: the default key
  // The words after the command name, options of the command included.
  std::vector<std::string> words;
  // argv[0], for messages.
  std::string program;
};

using TCliRun = int (*)(const TCliArgs& args);

struct TCliCommand {
  const char* name;
  const char* usage;    // e.g. "config set NAME VALUE"
  const char* summary;  // one line
  TCliRun run;
};

// Registers a command; returns true so it can initialise a static.
bool RegisterCliCommand(const TCliCommand& command);
const std::vector<TCliCommand>& CliCommands();

}  // namespace quillet::cli

#define QUILLET_CLI_CONCAT2(a, b) a##b
#define QUILLET_CLI_CONCAT(a, b) QUILLET_CLI_CONCAT2(a, b)
#define QUILLET_CLI_COMMAND(...)                                      \
  [[maybe_unused]] static const bool QUILLET_CLI_CONCAT(cli_reg_, __LINE__) = \
      ::quillet::cli::RegisterCliCommand(::quillet::cli::TCliCommand{__VA_ARGS__})
