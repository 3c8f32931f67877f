// quillet-cli nzb FILE [--validate | --validate-only] [--only N,...]
// Reads an NZB file and lists its files ("File #", size, subject). With
// --validate every chosen file is first checked on the server (one STAT per
// segment) and its result printed; only files found complete are then
// downloaded. --validate-only stops after the check. Otherwise the chosen
// files (all, or the File # numbers given to --only) go into the download
// queue and are downloaded at once; a copy of the NZB and the states of its
// entries are kept in the data folder, so a run that is interrupted leaves
// them queued for the next `download`.
// Exit status 0 when everything chosen validated and downloaded, 1 when the
// NZB could not be read or a file failed, 2 for a usage error, 3 when the
// server could not be reached or refused the account.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/download_run.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/message_val.h"
#include "engine/task.h"
#include "engine/thread_manager.h"
#include "platform/terminal_text.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet::cli {
namespace {

int Usage(const TCliArgs& args) {
  return PrintUsage(args, "nzb FILE [--validate | --validate-only] [--only N,...]");
}

bool ParseOnly(const std::string& list, std::set<int32_t>& out) {
  size_t pos = 0;
  while (pos <= list.size()) {
    const size_t comma = std::min(list.find(',', pos), list.size());
    const std::string item = list.substr(pos, comma - pos);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 9) return false;
    out.insert(std::stoi(item));
    pos = comma + 1;
  }
  return !out.empty();
}

std::string ValResult(const TValRequest& r) {
  if (r.result == val_result::valid) return "Success";
  if (r.result == val_result::cancelled) return "Canceled";
  std::string s = "Error (" + std::to_string(r.result) + ")";
  if (!r.errorText.empty()) s += ": " + EscapeControlChars(r.errorText);
  return s;
}

// Checks the files on the server; returns the ids found complete, or -1 in
// `exit` when the server could not be reached.
std::set<int32_t> Validate(TCliSession& session, const std::vector<const TNzbFile*>& files, int& exit) {
  TCoreContext& core = *session.core;
  core.StartWorkers();
  core.StartControllers();
  std::mutex m;
  std::vector<std::unique_ptr<TValRequest>> answers;
  core.validator->SetDoneHook([&](std::unique_ptr<TValRequest> r) {
    std::lock_guard guard(m);
    answers.push_back(std::move(r));
  });
  core.threads->Wake(thread_number::validator);
  for (const TNzbFile* f : files) core.validator->EnqueueNzbFile(*f, *core.groups, *core.tempGroups, kNoWnd, 0);
  TInterrupts interrupts;
  size_t printed = 0;
  std::set<int32_t> valid;
  bool cancelled = false;
  for (;;) {
    session.loop.RunUntil(
        [&] {
          std::lock_guard guard(m);
          return answers.size() > printed || TInterrupts::Count() > 0;
        },
        500);
    if (TInterrupts::Count() > 0 && !cancelled) {
      cancelled = true;
      std::fprintf(stderr, "Cancelling the check...\n");
      core.validator->CancelForWindow(kNoWnd);
    }
    std::lock_guard guard(m);
    for (; printed < answers.size(); ++printed) {
      const TValRequest& r = *answers[printed];
      std::printf("File %d: %s\n", r.nzbFile->id, ValResult(r).c_str());
      if (r.result == val_result::valid) valid.insert(r.nzbFile->id);
      if (r.result < 0 && IsConnectionFailure(r.result)) exit = kExitConnection;
    }
    std::fflush(stdout);
    if (printed == files.size()) break;
  }
  core.threads->RequestStop(thread_number::validator, false);
  core.validator->SetDoneHook(nullptr);
  if (cancelled && exit == kExitOk) exit = kExitFailed;
  return valid;
}

int RunNzb(const TCliArgs& args) {
  std::string path;
  bool validate = false, validateOnly = false;
  std::set<int32_t> only;
  for (size_t i = 0; i < args.words.size(); ++i) {
    const std::string& w = args.words[i];
    if (w == "--validate") {
      validate = true;
    } else if (w == "--validate-only") {
      validate = validateOnly = true;
    } else if (w == "--only" && i + 1 < args.words.size()) {
      if (!ParseOnly(args.words[++i], only)) return Usage(args);
    } else if (!w.empty() && w[0] != '-' && path.empty()) {
      path = w;
    } else {
      return Usage(args);
    }
  }
  if (path.empty()) return Usage(args);

  TCliSession session(args, validateOnly ? TDataAccess::kReadOnly : TDataAccess::kOwner);
  if (!validateOnly && !OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  // The store keeps the document: queue entries point into it.
  std::string why;
  const TNzb* read = core.nzbs->Read(path, &why);
  if (!read) {
    std::fprintf(stderr, "Failed to load NZB file %s: %s\n", EscapeControlChars(path).c_str(),
                 EscapeControlChars(why).c_str());
    return kExitFailed;
  }
  const TNzb& nzb = *read;
  std::vector<const TNzbFile*> chosen;
  std::printf("%6s %14s  %s\n", "File #", "Total Size", "Subject");
  for (const auto& f : nzb.Files()) {
    const bool take = only.empty() || only.count(f->id) != 0;
    std::printf("%6d %14" PRId64 "  %s%s%s\n", f->id, f->totalBytes, EscapeControlChars(f->subject).c_str(),
                f->MissingCount() ? (" [" + std::to_string(f->MissingCount()) + " unusable segments]").c_str() : "",
                take ? "" : " (not chosen)");
    if (take) chosen.push_back(f.get());
  }
  for (int32_t id : only) {
    if (!nzb.File(id)) {
      std::fprintf(stderr, "Error: the NZB file has no File # %d\n", id);
      return kExitUsage;
    }
  }
  std::fflush(stdout);
  if (chosen.empty()) {
    std::fprintf(stderr, "Nothing to import.\n");
    return kExitOk;
  }

  int exit = kExitOk;
  if (validate) {
    const std::set<int32_t> valid = Validate(session, chosen, exit);
    std::fprintf(stderr, "%zu of %zu files complete on the server\n", valid.size(), chosen.size());
    if (exit == kExitOk && valid.size() != chosen.size()) exit = kExitFailed;
    if (validateOnly || exit == kExitConnection) return exit;
    std::vector<const TNzbFile*> complete;
    for (const TNzbFile* f : chosen)
      if (valid.count(f->id)) complete.push_back(f);
    chosen = std::move(complete);
    if (chosen.empty()) return exit;
  }
  int added = 0;
  if (!core.nzbs->Queue(*core.queue, nzb, chosen, &why, &added))
    std::fprintf(stderr, "Warning: the NZB entries could not be kept for a later run (%s)\n",
                 EscapeControlChars(why).c_str());
  std::fprintf(stderr, "%d files queued from %s\n", added, EscapeControlChars(nzb.FileName()).c_str());
  if (static_cast<size_t>(added) < chosen.size())
    std::fprintf(stderr, "%zu files were in the queue already\n", chosen.size() - static_cast<size_t>(added));
  TDownloadRunOptions options;
  options.headers = false;
  const int result = RunDownloads(session, options);
  return result != kExitOk ? result : exit;
}

}  // namespace

QUILLET_CLI_COMMAND("nzb", "nzb FILE [--validate | --validate-only] [--only N,...]",
                    "import an NZB file (optionally checked on the server first) and download it", RunNzb);

}  // namespace quillet::cli
