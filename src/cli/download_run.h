// Working off the download queue from quillet-cli (the `download` and `nzb`
// commands): optionally a header update of the enabled groups first, a live
// progress line per file, a line per finished file, a summary, and Ctrl-C
// like Disconnect (first: finish the file in hand; second: abort it). The
// queue and history are saved on the way out, however the run ended.
#pragma once

#include <csignal>

#include "cli/cli_session.h"

namespace quillet::cli {

struct TDownloadRunOptions {
  bool headers = true;  // update the headers of the enabled groups first
};

// Runs until the queue holds nothing more to download (or a stop). Exit
// status: 0 when every file succeeded, 1 when one failed or could not be
// saved, 3 when the server could not be reached or refused the account.
int RunDownloads(TCliSession& session, const TDownloadRunOptions& options);

// Ctrl-C counting for the life of the object; Count() is how many arrived.
class TInterrupts {
 public:
  TInterrupts();
  ~TInterrupts();
  TInterrupts(const TInterrupts&) = delete;
  TInterrupts& operator=(const TInterrupts&) = delete;
  static int Count();

 private:
  struct sigaction old_ {};
};

}  // namespace quillet::cli
