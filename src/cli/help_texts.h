// The commands' help texts: src/cli/help/NAME.txt, compiled in at build time.
// One text serves the terminal (quillet-cli help NAME, NAME --help), the
// manual page (help --man) and the user's manual (help --html).
//
// A text is paragraphs separated by blank lines. A line at the left edge with
// indented lines right under it names an option or a sub-command; the
// indented lines describe it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace quillet::cli {

struct THelpText {
  const char* name;
  const char* text;
};

// Every text, in name order (generated).
const std::vector<THelpText>& HelpTexts();
// nullptr when the command has none.
const char* FindHelpText(std::string_view name);

// A command's help for the terminal: usage line, summary, text.
std::string CommandHelp(const TCliCommand& command, const std::string& program);
// The whole quillet-cli(1) page in roff.
std::string ManPage();
// The commands as an HTML fragment for the user's manual.
std::string HtmlCommands();
// Commands without a text and texts without a command, one line each; empty
// when every command has its text.
std::string HelpTextProblems();

}  // namespace quillet::cli
