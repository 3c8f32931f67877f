// quillet-cli read GROUP ROW [--save FILE]
// quillet-cli read GROUP --message-id ID [--save FILE]
// The message reader without a window: fetches the first part of the file
// at ROW of the group's list (rows as "list" numbers them with its default
// order: by number, the chooser's settings and the blacklist), or the
// article with that message-id, and prints its header lines, an empty line
// and its body as the reader shows them (long lines as several, outside text
// escaped). --save writes the text as the reader's "Save As..." does.
// Exit status 0 when the article was read, 1 when not, 2 for a usage error.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_session.h"
#include "cli/cli_wait.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "controllers/chooser_session.h"
#include "engine/task_master.h"
#include "platform/terminal_text.h"
#include "post/reader.h"
#include "store/header_list.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::cli {
namespace {

constexpr const char* kUsage = "read GROUP ROW|--message-id ID [--save FILE]";

int RunRead(const TCliArgs& args) {
  std::string groupName, messageId, savePath;
  int64_t row = 0;
  const auto& w = args.words;
  auto usage = [&] { return PrintUsage(args, kUsage); };
  for (size_t i = 0; i < w.size(); ++i) {
    const bool v = i + 1 < w.size();
    if (w[i] == "--message-id" && v) {
      messageId = w[++i];
    } else if (w[i] == "--save" && v) {
      savePath = w[++i];
    } else if (w[i].starts_with("--")) {
      return usage();
    } else if (groupName.empty()) {
      groupName = w[i];
    } else if (row == 0) {
      char* end = nullptr;
      row = std::strtoll(w[i].c_str(), &end, 10);
      if (*end != '\0' || row < 1) return usage();
    } else {
      return usage();
    }
  }
  if (groupName.empty() || (row == 0) == messageId.empty()) return usage();

  TCliSession session(args, TDataAccess::kReadOnly);
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  TNewsGroup* group = core.groups->FindByName(groupName);
  if (!group) {
    std::fprintf(stderr, "Error: not subscribed to %s\n", EscapeControlChars(groupName).c_str());
    return kExitUsage;
  }
  core.config->MakeDirectories();
  TTaskWindow window(session, UM_READER_RESULT);
  std::string path;
  TTask* task = nullptr;
  if (!messageId.empty()) {
    task = StartReadingId(*core.tasks, *group, messageId, core.config->workDir, window.Window(), window.Msg(),
                          nullptr, path);
  } else {
    group->Headers().Load();
    TChooserSession chooser(core);
    chooser.Open(group);
    THeaderList list = chooser.BuildNow();
    if (row > list.Count()) {
      std::fprintf(stderr, "Error: row %" PRId64 " is not listed (the list has %d rows)\n", row, list.Count());
      return kExitFailed;
    }
    task = StartReading(*core.tasks, *list.records[static_cast<size_t>(row - 1)], *group, core.config->workDir,
                        window.Window(), window.Msg(), nullptr, path);
    if (!task) {
      std::fprintf(stderr, "Error: the file at row %" PRId64 " has no part to read\n", row);
      return kExitFailed;
    }
  }
  std::fprintf(stderr, "Starting Message Download...\n");
  core.StartWorkers();
  int exitCode = kExitFailed;
  if (!window.Wait()) {
    std::fprintf(stderr, "Error: the article did not arrive in time (is \"numthreads\" 0?)\n");
  } else if (task->status != task_status::success) {
    std::fprintf(stderr, "Result: %s\n", EscapeControlChars(FormatTaskStatus(*task)).c_str());
  } else {
    TReaderText text;
    if (!LoadArticleFile(path, text)) {
      std::fprintf(stderr, "Error: the article file %s cannot be read\n", path.c_str());
    } else {
      for (const auto& l : text.headerLines) std::printf("%s\n", EscapeControlChars(l).c_str());
      std::printf("\n");
      for (const auto& l : text.bodyLines) std::printf("%s\n", EscapeControlChars(l).c_str());
      exitCode = kExitOk;
      if (!savePath.empty() && !SaveReaderText(text, savePath)) {
        std::fprintf(stderr, "Unable to open file %s\n", EscapeControlChars(savePath).c_str());
        exitCode = kExitFailed;
      }
    }
  }
  std::fflush(stdout);
  core.tasks->FreeTask(task);
  std::remove(path.c_str());
  return exitCode;
}

}  // namespace

QUILLET_CLI_COMMAND("read", kUsage, "print an article as the reader shows it (first part of a listed file)",
                    RunRead);

}  // namespace quillet::cli
