// quillet-cli help [COMMAND]: the commands' help texts, and the manual page
// and manual section made of them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_texts.h"
#include "quillet_version.h"

namespace quillet::cli {
namespace {

// A help text cut into paragraphs and option entries.
struct TBlock {
  std::string term;  // the option line; empty for a paragraph
  std::string text;  // lines joined by single spaces
};

// Leading spaces and tabs are stripped, and trailing spaces, tabs and CR are stripped, so CRLF
// text trims cleanly. A blank or whitespace-only line becomes an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool Indented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// An unindented line whose next line is indented and not blank starts an option entry, with that
// line as the term. Later lines join the open block's text. A blank line closes the block, and any
// other line starts a paragraph. For example, "--desc", "  reverse", "  the order", "", "More."
// gives one entry {"--desc", "reverse the order"} and one paragraph {"", "More."}.
std::vector<TBlock> Blocks(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<TBlock> blocks;
  bool open = false;  // the last block takes more lines
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = Trim(lines[i]);
    if (t.empty()) {
      open = false;
    } else if (!Indented(lines[i]) && i + 1 < lines.size() && Indented(lines[i + 1]) &&
               !Trim(lines[i + 1]).empty()) {
      blocks.push_back({t, {}});
      open = true;
    } else if (open) {
      std::string& s = blocks.back().text;
      // Lines are joined with single spaces. The first line into an empty text gets no leading
      // space.
      s += s.empty() ? t : " " + t;
    } else {
      blocks.push_back({{}, t});
      open = true;
    }
  }
  return blocks;
}

// The registry is copied and sorted by name, so the manual page, the HTML and the --check report
// list commands alphabetically whatever order they were registered in.
std::vector<TCliCommand> SortedCommands() {
  std::vector<TCliCommand> commands = CliCommands();
  std::sort(commands.begin(), commands.end(),
            [](const TCliCommand& a, const TCliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
  return commands;
}

// roff: backslashes doubled, a line never starting with a control character.
std::string Roff(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Each backslash becomes the roff escape \e, and each hyphen becomes \-, so hyphens print as
    // minus signs in option names.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // Only the start of the whole string is guarded. For example, ".hidden" becomes "\&.hidden",
  // which roff prints as text rather than reading as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The characters & < > and " are replaced one at a time, so the output is safe to use as element
// text and inside double-quoted attributes, and no entity is escaped twice.
std::string Html(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// --man, --html and --check are recognized only as the sole word. Otherwise exactly one command
// name must follow. Exit 0 means help was printed, 1 means a help text is missing or problems were
// found, and 2 is a usage error.
int RunHelp(const TCliArgs& args) {
  const auto& w = args.words;
  if (w.size() == 1 && w[0] == "--man") {
    std::fputs(ManPage().c_str(), stdout);
    return 0;
  }
  if (w.size() == 1 && w[0] == "--html") {
    std::fputs(HtmlCommands().c_str(), stdout);
    return 0;
  }
  if (w.size() == 1 && w[0] == "--check") {
    const std::string problems = HelpTextProblems();
    std::fputs(problems.c_str(), stderr);
    return problems.empty() ? 0 : 1;
  }
  // No words, several words, or an empty or dash-led word all give exit status 2.
  if (w.size() != 1 || w[0].empty() || w[0][0] == '-') {
    std::fprintf(stderr, "Usage: %s help COMMAND\n", args.program.c_str());
    return 2;
  }
  for (const auto& c : CliCommands()) {
    if (w[0] == c.name) {
      std::fputs(CommandHelp(c, args.program).c_str(), stdout);
      // The help is printed even when the command has no help text, but the exit status is then 1.
      return FindHelpText(c.name) ? 0 : 1;
    }
  }
  std::fprintf(stderr, "%s: unknown command \"%s\"\n", args.program.c_str(), w[0].c_str());
  return 2;
}

}  // namespace

// A linear search over HelpTexts that returns nullptr when no entry has the name.
const char* FindHelpText(std::string_view name) {
  for (const auto& t : HelpTexts())
    if (name == t.name) return t.text;
  return nullptr;
}

std::string CommandHelp(const TCliCommand& command, const std::string& program) {
  // Every usage line includes the global -regkey option before the command's own usage.
  std::string out = "Usage: " + program + " [-regkey NAME] " + command.usage + "\n\n";
  out += std::string(command.summary) + "\n";
  if (const char* text = FindHelpText(command.name)) {
    out += "\n";
    out += text;
    // A help text that lacks a final newline gets one, so the output always ends with a line
    // break.
    if (out.back() != '\n') out += '\n';
  } else {
    out += "\n(no help text for this command)\n";
  }
  return out;
}

std::string ManPage() {
  std::string m;
  // QUILLET_VERSION is joined to the neighbouring string literals at compile time.
  m += ".TH QUILLET\\-CLI 1 \"\" \"Quillet " QUILLET_VERSION "\" \"User Commands\"\n";
  m += ".SH NAME\nquillet\\-cli \\- download, decode and post binary files on Usenet from a terminal\n";
  m += ".SH SYNOPSIS\n.B quillet\\-cli\n[\\fB\\-regkey\\fR \\fINAME\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n";
  m += ".br\n.B quillet\\-cli help\n\\fICOMMAND\\fR\n";
  m += ".SH DESCRIPTION\n"
       "quillet\\-cli is the headless front end of the Quillet newsgroup downloader. It works on the same "
       "settings, subscribed groups, headers, queue and history as the desktop program\n"
       ".BR quillet (1),\n"
       "so a queue built in one is downloaded by the other.\n";
  m += ".SH OPTIONS\n";
  m += ".TP\n\\fB\\-regkey\\fR \\fINAME\\fR\nUse the settings and data of the named profile instead of the default "
       "one.\n";
  m += ".TP\n\\fB\\-\\-version\\fR\nPrint the version and exit.\n";
  m += ".TP\n\\fB\\-\\-help\\fR\nList the commands; after a command, print that command's help.\n";
  m += ".SH COMMANDS\n";
  // For each command the output holds a .SS heading with its usage, then its summary, then the
  // blocks of its help text. Paragraphs become .PP, and option entries become .TP with the term in
  // bold.
  for (const auto& c : SortedCommands()) {
    m += ".SS \"" + Roff(c.usage) + "\"\n";
    m += Roff(c.summary) + ".\n";
    if (const char* text = FindHelpText(c.name)) {
      for (const TBlock& b : Blocks(text)) {
        if (b.term.empty()) {
          m += ".PP\n" + Roff(b.text) + "\n";
        } else {
          m += ".TP\n.B \"" + Roff(b.term) + "\"\n" + Roff(b.text) + "\n";
        }
      }
    }
  }
  m += ".SH EXIT STATUS\n0 when the command succeeded, 2 for a usage error, another value when the work "
       "failed.\n";
  m += ".SH FILES\n.TP\n.I /usr/share/doc/quillet/quillet.html\nThe user's manual.\n";
  m += ".SH SEE ALSO\n.BR quillet (1)\n";
  return m;
}

std::string HtmlCommands() {
  std::string h;
  for (const auto& c : SortedCommands()) {
    h += "<h3 id=\"cli-" + Html(c.name) + "\"><code>quillet-cli " + Html(c.usage) + "</code></h3>\n";
    h += "<p>" + Html(c.summary) + ".</p>\n";
    const char* text = FindHelpText(c.name);
    if (!text) continue;
    // inList tracks an open <dl>, so consecutive option entries share one list. A paragraph closes
    // the list before it, and the check after the loop closes a list left open at the end.
    bool inList = false;
    for (const TBlock& b : Blocks(text)) {
      if (b.term.empty()) {
        if (inList) h += "</dl>\n";
        inList = false;
        h += "<p>" + Html(b.text) + "</p>\n";
      } else {
        if (!inList) h += "<dl>\n";
        inList = true;
        h += "<dt><code>" + Html(b.term) + "</code></dt><dd>" + Html(b.text) + "</dd>\n";
      }
    }
    if (inList) h += "</dl>\n";
  }
  return h;
}

// The check runs both ways: commands without a help text, and help texts whose name matches no
// command. Each problem goes on its own line.
std::string HelpTextProblems() {
  std::string out;
  for (const auto& c : SortedCommands())
    if (!FindHelpText(c.name)) out += std::string("no help text for the command ") + c.name + "\n";
  for (const auto& t : HelpTexts()) {
    const bool known = std::any_of(CliCommands().begin(), CliCommands().end(),
                                   [&](const TCliCommand& c) { return std::strcmp(c.name, t.name) == 0; });
    if (!known) out += std::string("help text for no command: ") + t.name + "\n";
  }
  return out;
}

QUILLET_CLI_COMMAND("help", "help COMMAND", "how to use a command", RunHelp);

}  // namespace quillet::cli
