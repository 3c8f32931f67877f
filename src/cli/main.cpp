// quillet-cli: the headless front end over the same core as the desktop
// program. Usage: quillet-cli [-regkey NAME] COMMAND [ARGS...]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "cli/command.h"
#include "cli/help_texts.h"
#include "quillet_version.h"

namespace quillet::cli {

// A function-local static is built on first use, so registrations run from other files' static
// initialisers find it ready whatever order the files are initialised in.
static std::vector<TCliCommand>& Registry() {
  static std::vector<TCliCommand> commands;
  return commands;
}

// Returns true only so that QUILLET_CLI_COMMAND can use the call to initialise its static bool.
bool RegisterCliCommand(const TCliCommand& command) {
  Registry().push_back(command);
  return true;
}

const std::vector<TCliCommand>& CliCommands() { return Registry(); }

static void PrintUsage(FILE* out, const char* program) {
  std::fprintf(out, "Usage: %s [-regkey NAME] COMMAND [ARGS...]\n\nCommands:\n", program);
  // The registry is copied before sorting, so CliCommands keeps the registration order.
  auto commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const TCliCommand& a, const TCliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& c : commands) std::fprintf(out, "  %-40s %s\n", c.usage, c.summary);
  std::fprintf(out, "\n%s help COMMAND (or COMMAND --help) describes a command; --version prints the version.\n",
               program);
}

}  // namespace quillet::cli

int main(int argc, char** argv) {
  using namespace quillet::cli;
  TCliArgs args;
  args.program = argc > 0 ? argv[0] : "quillet-cli";
  std::string command;
  bool wantHelp = false;
  bool endOfOptions = false;  // after "--" every word is the command's, "--help" too
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // "--x" works like "-x", as on the desktop program's command line.
    std::string option = word.rfind("--", 0) == 0 ? word.substr(1) : word;
    // Matched without regard to case, both before and after the command. The next word must be
    // non-empty and must not start with '-'.
    if (strcasecmp(option.c_str(), "-regkey") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-') {
        std::fprintf(stderr, "%s: -regkey needs a name\n", args.program.c_str());
        return 2;
      }
      args.regKey = argv[++i];
    } else if (command.empty() && (option == "-h" || option == "-help")) {
      PrintUsage(stdout, args.program.c_str());
      return 0;
    } else if (command.empty() && option == "-version") {
      std::printf("quillet-cli %s\n", QUILLET_VERSION);
      return 0;
    } else if (!command.empty() && word == "--help" && !endOfOptions) {
      // After a command: that command's help instead of running it.
      wantHelp = true;
    } else if (command.empty()) {
      command = word;
    } else {
      // The "--" itself is kept in the command's words; it only stops a later "--help" being taken
      // as a help request.
      if (word == "--") endOfOptions = true;
      args.words.push_back(word);
    }
  }
  if (command.empty()) {
    PrintUsage(stderr, args.program.c_str());
    return 2;
  }
  // Commands are looked up by exact, case-sensitive name. A "--help" seen after the command prints
  // that command's help instead of running it.
  for (const auto& c : CliCommands()) {
    if (command != c.name) continue;
    if (wantHelp) {
      std::fputs(CommandHelp(c, args.program).c_str(), stdout);
      return 0;
    }
    return c.run(args);
  }
  std::fprintf(stderr, "%s: unknown command \"%s\"\n\n", args.program.c_str(), command.c_str());
  PrintUsage(stderr, args.program.c_str());
  return 2;
}
