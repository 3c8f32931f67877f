// quillet-cli post --group G --from F --subject S [--body FILE|-]
//                  [--attach FILE]... [--encoding yenc|uu] [--sign] [--yes]
// Posts one article as the composer does: the body (from a file, or standard
// input with "-"), the footer, the attachments (1 MB in all; UUencoded or
// yEnc, the "postEncoding" setting unless --encoding names one), the
// signature at the bottom with --sign. Posting to a group that is not in the
// list asks first; --yes answers yes. Prints the server's response line.
// Exit status 0 when the server took the article, 1 when it did not, 2 for a
// usage error, 3 when the server could not be reached or refused the account.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_ui.h"
#include "cli/cli_wait.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "engine/task_master.h"
#include "platform/terminal_text.h"
#include "post/composer.h"
#include "post/post_article.h"

namespace quillet::cli {
namespace {

constexpr const char* kUsage =
    "post --group G --from F --subject S [--body FILE|-] [--attach FILE]... [--encoding yenc|uu] [--sign] "
    "[--yes]";

bool ReadBody(const std::string& source, std::string& body) {
  if (source == "-") {
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  body = ss.str();
  return true;
}

int RunPost(const TCliArgs& args) {
  TComposition c;
  std::string bodySource, encodingName;
  bool sign = false, yes = false, haveGroup = false, haveFrom = false, haveSubject = false;
  const auto& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    const bool hasValue = i + 1 < w.size();
    if (w[i] == "--group" && hasValue) {
      c.newsgroups = w[++i];
      haveGroup = true;
    } else if (w[i] == "--from" && hasValue) {
      c.from = w[++i];
      haveFrom = true;
    } else if (w[i] == "--subject" && hasValue) {
      c.subject = w[++i];
      haveSubject = true;
    } else if (w[i] == "--body" && hasValue) {
      bodySource = w[++i];
    } else if (w[i] == "--attach" && hasValue) {
      c.attachments.push_back(w[++i]);
    } else if (w[i] == "--encoding" && hasValue) {
      encodingName = w[++i];
      if (!ParsePostEncoding(encodingName, c.encoding)) {
        std::fprintf(stderr, "Error: --encoding wants yenc or uu\n");
        return kExitUsage;
      }
    } else if (w[i] == "--sign") {
      sign = true;
    } else if (w[i] == "--yes") {
      yes = true;
    } else {
      return PrintUsage(args, kUsage);
    }
  }
  if (!haveGroup || !haveFrom || !haveSubject) {
    return PrintUsage(args, kUsage);
  }
  if (!bodySource.empty() && !ReadBody(bodySource, c.body)) {
    std::fprintf(stderr, "Error: Failed to open file %s\n", EscapeControlChars(bodySource).c_str());
    return kExitUsage;
  }
  TAttachmentList attachments;
  for (const std::string& path : c.attachments) {
    switch (attachments.Add(path)) {
      case TAttachmentList::TAdd::Added:
        break;
      case TAttachmentList::TAdd::Unreadable:
        std::fprintf(stderr, "Error: Failed to open %s\n", EscapeControlChars(path).c_str());
        return kExitUsage;
      case TAttachmentList::TAdd::TooLarge:
        std::fprintf(stderr, "Error: Attachments are too large ( > 1 MB): %s\n", EscapeControlChars(path).c_str());
        return kExitUsage;
    }
  }

  TCliSession session(args, TDataAccess::kReadOnly);
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  // A stored value that is neither leaves UU, the default.
  if (encodingName.empty()) ParsePostEncoding(core.config->postEncoding, c.encoding);
  if (sign) c.body = InsertAtCaret(c.body, c.body.size(), MakeSignature(core.config->sigTemplate, c.subject, c.from));
  TCliUi ui(yes ? TCliUi::TMode::Yes : TCliUi::TMode::Ask);
  const TBuiltPost built = BuildPost(c, *core.groups, ui);
  if (!built.article) return kExitFailed;

  TTaskWindow window(session, UM_POST_RESULT);
  TTask* task = SubmitPost(*core.tasks, built, window.Window(), window.Msg());
  core.StartWorkers();
  int exitCode = kExitFailed;
  if (!window.Wait()) {
    std::fprintf(stderr, "Error: the post did not finish in time (is \"numthreads\" 0?)\n");
  } else if (task->status == task_status::success) {
    std::printf("%s\n", EscapeControlChars(task->text.Get()).c_str());
    exitCode = kExitOk;
  } else {
    std::printf("%s\n", EscapeControlChars(PostFailureText(*task)).c_str());
    exitCode = IsConnectionFailure(task->status) ? kExitConnection : kExitFailed;
  }
  std::fflush(stdout);
  core.tasks->FreeTask(task);
  return exitCode;
}

}  // namespace

QUILLET_CLI_COMMAND("post", kUsage, "post one article (footer, attachments) and print the server's reply", RunPost);

}  // namespace quillet::cli
