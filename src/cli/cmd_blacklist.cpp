// quillet-cli blacklist list | add [--scope any|author|subject] TEXT... |
//             remove TEXT... | enable | disable
// The chooser's blacklist ("blacklist.txt"): texts with wildcards ('*', '?',
// '\' quotes) that hide headers whose subject, author or either contains
// them. Changes are saved at once. Exit status 0 on success, 1 when a text
// to remove is not listed or the file could not be written, 2 for a usage
// error.
#include <strings.h>

#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "platform/terminal_text.h"
#include "queue/blacklist.h"

namespace quillet::cli {
namespace {

// Prints the four synopsis lines with the program name in each and returns kExitUsage, so every
// caller can write "return Usage(args)" to end with status 2.
int Usage(const TCliArgs& args) {
  std::fprintf(stderr,
               "Usage: %s blacklist list\n"
               "       %s blacklist add [--scope any|author|subject] TEXT...\n"
               "       %s blacklist remove TEXT...\n"
               "       %s blacklist enable|disable\n",
               args.program.c_str(), args.program.c_str(), args.program.c_str(), args.program.c_str());
  return kExitUsage;
}

// Matches the name without regard to case, so "Author" gives kScopeAuthor; -1 marks an unknown
// name, which RunBlacklist turns into a usage error.
int ParseScope(const std::string& text) {
  if (strcasecmp(text.c_str(), "any") == 0) return kScopeAny;
  if (strcasecmp(text.c_str(), "author") == 0) return kScopeAuthor;
  if (strcasecmp(text.c_str(), "subject") == 0) return kScopeSubject;
  return -1;
}

// Rows are numbered from 1 in the manager's own order, and texts are escaped so that control
// characters in a stored text cannot disturb the terminal.
void PrintBlacklist(TBlackListManager& b) {
  std::printf("Black list %s (%s)\n", b.Enabled() ? "enabled" : "disabled", b.Path().c_str());
  std::printf("%6s %-12s %s\n", "ROW", "SCOPE", "TEXT");
  int row = 0;
  for (const auto& item : b.Items()) {
    std::printf("%6d %-12s %s\n", ++row, TBlackListManager::ScopeName(item.scope),
                EscapeControlChars(item.text).c_str());
  }
}

int RunBlacklist(const TCliArgs& args) {
  const auto& w = args.words;
  if (w.empty()) return Usage(args);
  const std::string& verb = w[0];
  int scope = kScopeAny;
  std::vector<std::string> texts;
  // "--scope" is an option only after "add"; for any other verb it is taken as a text. When it is
  // given twice, the last one applies to all the texts.
  for (size_t i = 1; i < w.size(); ++i) {
    if (verb == "add" && w[i] == "--scope") {
      // The assignment inside the condition rejects both a missing value and an unknown scope
      // name.
      if (i + 1 >= w.size() || (scope = ParseScope(w[++i])) < 0) return Usage(args);
    } else {
      texts.push_back(w[i]);
    }
  }
  const bool needsTexts = verb == "add" || verb == "remove";
  // "add" and "remove" need at least one text and the other verbs take none. For example, "list
  // foo" has needsTexts false and a non-empty texts, so it is a usage error; so is an unknown verb
  // with texts.
  if (needsTexts == texts.empty()) return Usage(args);
  // Only an unknown verb with no texts is left to reject here.
  if (!needsTexts && verb != "list" && verb != "enable" && verb != "disable") return Usage(args);

  const bool changes = verb != "list";
  // "list" opens the data read-only; every other verb must own the data folder, or it ends with
  // kExitBusy before anything is changed.
  TCliSession session(args, changes ? TDataAccess::kOwner : TDataAccess::kReadOnly);
  if (changes && !OwnDataFolder(session)) return kExitBusy;
  TBlackListManager& b = *session.core->blacklist;
  int status = kExitOk;
  if (verb == "add") {
    for (const std::string& t : texts) {
      // A failed Add returns before the save below, so texts added earlier in the same command are
      // not written by this run.
      if (!b.Add(t, scope)) {
        std::fprintf(stderr, "Error: an empty text would hide every header\n");
        return kExitUsage;
      }
    }
  } else if (verb == "remove") {
    for (const std::string& t : texts) {
      // Every text is tried: an unlisted one sets status 1, but the others are still removed and
      // saved.
      if (!b.Remove(t)) {
        std::fprintf(stderr, "Error: \"%s\" is not in the black list\n", EscapeControlChars(t).c_str());
        status = kExitFailed;
      }
    }
  } else if (verb == "enable" || verb == "disable") {
    b.SetEnabled(verb == "enable");
  }
  // Saves only when something changed; "remove" of texts that are all unlisted leaves nothing to
  // write.
  if (b.Modified() && !b.Save()) {
    std::fprintf(stderr, "Error: the black list could not be saved to %s\n", b.Path().c_str());
    return kExitFailed;
  }
  // The list is printed after each verb that got this far, so the result of a change is shown at
  // once.
  PrintBlacklist(b);
  return status;
}

QUILLET_CLI_COMMAND("blacklist", "blacklist list | add [--scope any|author|subject] TEXT... | remove TEXT... | enable | disable",
                    "the chooser's black list of subjects and authors", RunBlacklist);

}  // namespace
}  // namespace quillet::cli
