// quillet-cli postprocess DIR [--no-unpack] [--no-delete] [--password-stdin]
// Runs the post-processing of a download on the files of a folder by hand:
// rename, join, verify and repair with par2, unpack, clean up (to the trash
// when the "recycle" setting is on), printing each stage. Exit status 0 when
// the set is verified (or has no par2 files) and unpacked where it had
// archives, 1 when it failed (the reason is printed), 2 for a usage error.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "platform/terminal_text.h"
#include "postproc/post_processor.h"

namespace quillet::cli {
namespace {

int RunPostprocess(const TCliArgs& args) {
  std::string dir;
  TPostOptions options;
  bool passwordFromStdin = false;
  for (const auto& w : args.words) {
    if (w == "--no-unpack") {
      options.unpack = false;
    } else if (w == "--no-delete") {
      options.deleteAfter = false;
    } else if (w == "--password-stdin") {
      passwordFromStdin = true;
    } else if (w.size() > 1 && w[0] == '-') {
      std::fprintf(stderr, "%s postprocess: unknown option \"%s\"\n", args.program.c_str(), w.c_str());
      return 2;
    } else if (dir.empty()) {
      dir = w;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "Usage: %s postprocess DIR [--no-unpack] [--no-delete] [--password-stdin]\n",
                 args.program.c_str());
    return 2;
  }
  if (passwordFromStdin) {
    std::getline(std::cin, options.password);
    if (!options.password.empty() && options.password.back() == '\r') options.password.pop_back();
  }
  {
    TCliSession session(args, TDataAccess::kReadOnly);
    options.recycle = session.core->config->recycle != 0;
  }
  options.log = [](std::string_view line) {
    std::printf("%s\n", EscapeControlChars(line).c_str());
    std::fflush(stdout);
  };
  const TPostResult r = PostProcess(dir, {}, options);
  std::printf("Result: %s\n", EscapeControlChars(r.status).c_str());
  std::fflush(stdout);
  return r.ok ? 0 : 1;
}

}  // namespace

QUILLET_CLI_COMMAND("postprocess", "postprocess DIR [--no-unpack] [--no-delete] [--password-stdin]",
                    "verify, repair, rename, join and unpack the downloaded set in a folder",
                    &RunPostprocess);

}  // namespace quillet::cli
