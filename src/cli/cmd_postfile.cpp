// quillet-cli postfile --group G --from F --subject TEXT [--description FILE]
//                      [--lpp N] [--parts LIST] [--encoding yenc|uu] FILE...
// Queues each file as a multi-part post (subjects "TEXT - "name" (p/N)", in
// yEnc "TEXT - "name" yEnc (p/N)", an optional part 0 with the description;
// the encoding is the "postEncoding" setting unless --encoding names one) and
// posts the queue through the multi-part poster with a live progress line
// (lines sent of lines to post).
// --parts posts only the listed part numbers ("1,3,5-7"). Prints one summary
// line per file. Exit status 0 when every post succeeded, 1 when one failed,
// 2 for a usage error (nothing is posted then).
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "platform/terminal_text.h"
#include "post/multi_post.h"
#include "post/post_queue.h"
#include "store/news_group.h"

namespace quillet::cli {
namespace {

constexpr const char* kUsage =
    "postfile --group G --from F --subject TEXT [--description FILE] [--lpp N] [--parts LIST] "
    "[--encoding yenc|uu] FILE...";

// "1,3,5-7" into part flags; false for anything else.
bool ParseParts(const std::string& list, std::vector<uint8_t>& on) {
  // Index p is part p, with 0 for the description part, so kMaxPart + 1 flags cover every number
  // accepted below; "1,3,5-7" sets the flags of parts 1, 3, 5, 6 and 7 and leaves the rest 0.
  on.assign(kMaxPart + 1, 0);
  std::stringstream ss(list);
  std::string item;
  bool any = false;
  // Items are split on commas; an empty item such as the middle of "1,,2" has no digits, so the
  // check that follows rejects it.
  while (std::getline(ss, item, ',')) {
    char* end = nullptr;
    const long a = std::strtol(item.c_str(), &end, 10);
    long b = a;
    if (end == item.c_str()) return false;
    // For a range such as "5-7", the first strtol stops at the '-' and the second one reads from
    // the character after it; "5-" fails because no digits follow.
    if (*end == '-') {
      const char* start = end + 1;
      b = std::strtol(start, &end, 10);
      if (end == start) return false;
    }
    // Leftover text ("3x", "5-7-9"), a negative start ("-3" reads as -3), a reversed range ("7-5")
    // and numbers above kMaxPart all reject the whole list.
    if (*end != '\0' || a < 0 || b < a || b > kMaxPart) return false;
    for (long p = a; p <= b; ++p) on[static_cast<size_t>(p)] = 1;
    any = true;
  }
  return any;
}

int RunPostFile(const TCliArgs& args) {
  std::string group, from, subject, descriptionPath, parts, encodingName;
  int32_t lpp = 0;
  std::vector<std::string> files;
  const auto& w = args.words;
  auto usage = [&] { return PrintUsage(args, kUsage); };
  for (size_t i = 0; i < w.size(); ++i) {
    // v is true only when a value word follows; an option given last without its value falls
    // through to the "--" branch below and prints the usage.
    const bool v = i + 1 < w.size();
    if (w[i] == "--group" && v) group = w[++i];
    else if (w[i] == "--from" && v) from = w[++i];
    else if (w[i] == "--subject" && v) subject = w[++i];
    else if (w[i] == "--description" && v) descriptionPath = w[++i];
    else if (w[i] == "--lpp" && v) lpp = static_cast<int32_t>(std::atoi(w[++i].c_str()));
    else if (w[i] == "--parts" && v) parts = w[++i];
    else if (w[i] == "--encoding" && v) encodingName = w[++i];
    else if (w[i].starts_with("--")) return usage();
    else files.push_back(w[i]);
  }
  if (group.empty() || from.empty() || subject.empty() || files.empty()) return usage();
  // UU stays when neither --encoding nor the stored setting names an encoding.
  TPostEncoding encoding = TPostEncoding::kUu;
  if (!encodingName.empty() && !ParsePostEncoding(encodingName, encoding)) {
    std::fprintf(stderr, "Error: --encoding wants yenc or uu\n");
    return kExitUsage;
  }
  std::vector<uint8_t> partFlags;
  // When --parts is not given, partFlags stays empty, and each entry then keeps the part selection
  // that Prepare gave it.
  if (!parts.empty() && !ParseParts(parts, partFlags)) {
    std::fprintf(stderr, "Error: --parts wants part numbers such as 1,3,5-7\n");
    return kExitUsage;
  }
  std::string description;
  if (!descriptionPath.empty()) {
    std::ifstream in(descriptionPath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "Error: Failed to open file %s\n", EscapeControlChars(descriptionPath).c_str());
      return kExitUsage;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    description = ss.str();
  }

  TCliSession session(args, TDataAccess::kReadOnly);
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  // Only groups in the download list can be posted to; the message names the subscribe command to
  // run first.
  TNewsGroup* target = core.groups->FindByName(group);
  if (!target) {
    std::fprintf(stderr, "Error: The group %s is not one in your download list (%s subscribe %s)\n",
                 EscapeControlChars(group).c_str(), args.program.c_str(), EscapeControlChars(group).c_str());
    return kExitUsage;
  }
  if (lpp <= 0) lpp = core.config->multiLpp;
  // A stored value that is neither leaves UU, the default.
  if (encodingName.empty()) ParsePostEncoding(core.config->postEncoding, encoding);

  // Every file is checked before anything is posted.
  std::vector<TPostEntry> prepared(files.size());
  // Any failing file returns with exit status 2 before the queue exists, so nothing at all is
  // posted.
  for (size_t i = 0; i < files.size(); ++i) {
    TPostEntry& e = prepared[i];
    e.group = target;
    e.from = from;
    e.shortDescription = subject;
    e.encoding = encoding;
    std::string error;
    if (!e.Prepare(files[i], lpp, &error)) {
      std::fprintf(stderr, "Error: %s\n", EscapeControlChars(error).c_str());
      return kExitUsage;
    }
    e.SetDescription(description);
    if (!partFlags.empty()) {
      // The same flags go to every file; Recount then recomputes partsToPost from them.
      e.partEnabled = partFlags;
      e.Recount();
    }
    // The range in the message starts at 0 when the file has a description part and at 1 when it
    // does not.
    if (e.partsToPost == 0) {
      std::fprintf(stderr, "Error: You have not selected any file parts to post (%s has parts %d to %d)\n",
                   EscapeControlChars(e.fileName).c_str(), e.hasDescription ? 0 : 1, e.partCount);
      return kExitUsage;
    }
  }

  TPostQueue queue(core.reflector.get());
  std::vector<TPostEntry*> entries;
  for (TPostEntry& e : prepared) {
    entries.push_back(queue.AddEntry(e));
    // The part total adds hasDescription, counting part 0 when there is one: 5 data parts plus a
    // description prints "of 6 parts".
    std::printf("queued %s: %" PRId64 " bytes, %d of %d parts, %" PRId64 " lines, %s\n",
                EscapeControlChars(e.fileName).c_str(), e.fileSize, e.partsToPost,
                e.partCount + e.hasDescription, e.linesToPost.load(), PostEncodingName(e.encoding));
  }
  std::fflush(stdout);
  // This extra reference is dropped by Release in the summary loop, after the entry's result has
  // been printed.
  for (TPostEntry* e : entries) queue.AddRef(e);  // kept for the summary

  // The entry hook raises this counter; it is atomic because it is written in the hook and read by
  // the loop below.
  std::atomic<int> finished{0};
  TControllerEnv env{&core.config->Published(), core.tasks.get(), core.threads.get(), core.logs.get(), &core.mainThread};
  int exitCode = kExitOk;
  {
    // The poster lives only in this block, so it is gone before the summary reads the entries.
    TMultiPost poster(env, queue);
    poster.SetEntryHook([&](TPostEntry*, bool) { ++finished; });
    core.StartWorkers();
    poster.Start();
    while (!poster.ThreadRec()) YieldThread();
    core.threads->Wake(thread_number::multi_post);

    const bool tty = isatty(STDERR_FILENO) != 0;
    int64_t shown = -1;
    unsigned ticks = 0;
    // RunUntil returns as soon as every entry has finished, or after 250 ms, so each pass is one
    // tick.
    while (finished.load() < static_cast<int>(entries.size())) {
      session.loop.RunUntil([&] { return finished.load() >= static_cast<int>(entries.size()); }, 250);
      int64_t sent = 0, totalLines = 0;
      for (TPostEntry* e : entries) {
        sent += e->linesSent.load();
        totalLines += e->linesToPost.load();
      }
      // A line is printed only when the sent count changed, and only on every fourth tick (about
      // once a second) unless all entries have finished: ticks 1 to 3 print nothing, tick 4
      // prints.
      if (sent == shown || (++ticks % 4 != 0 && finished.load() < static_cast<int>(entries.size()))) continue;
      shown = sent;
      // On a terminal, "\r" rewrites the same line; otherwise each update is a line of its own.
      std::fprintf(stderr, tty ? "\rposting: %" PRId64 " of %" PRId64 " lines sent " : "posting: %" PRId64 " of %" PRId64 " lines sent\n",
                   sent, totalLines);
      std::fflush(stderr);
    }
    // Ends the line that the "\r" updates kept rewriting.
    if (tty) std::fprintf(stderr, "\n");
    // The thread is asked to stop before TerminateAndWait blocks on it.
    core.threads->RequestStop(thread_number::multi_post, false);
    poster.TerminateAndWait();
  }
  int ok = 0;
  for (TPostEntry* e : entries) {
    // A single entry without the Success flag makes the exit status 1.
    const bool success = e->HasFlag(post_flag::Success);
    ok += success;
    if (!success) exitCode = kExitFailed;
    const std::string why = e->statusText.Get();
    std::printf("%s: %s, %" PRId64 " of %" PRId64 " lines sent%s%s\n",
                EscapeControlChars(e->fileName).c_str(), e->StatusText(), e->linesSent.load(),
                e->linesToPost.load(), why.empty() ? "" : ": ", EscapeControlChars(why).c_str());
    queue.Release(e);
  }
  std::printf("%d of %zu posts succeeded\n", ok, entries.size());
  std::fflush(stdout);
  return exitCode;
}

}  // namespace

QUILLET_CLI_COMMAND("postfile", kUsage, "post files as multi-part posts with live progress", RunPostFile);

}  // namespace quillet::cli
