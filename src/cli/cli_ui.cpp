/*
 * Answers questions and shows messages for a command-line run on the error output, with text
 * passed through EscapeControlChars. TakeAnswerOptions has to run over the command words first,
 * because it turns --yes or --no into mode_, which Ask then uses to answer without prompting.
 * Without either option, Ask prompts on the terminal. It falls back to the refusal answer for the
 * button set when stdin is not a terminal or the input ends.
 */
#include "cli/cli_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "platform/terminal_text.h"

namespace quillet::cli {

namespace {

const char* Choices(TButtons buttons) {
  switch (buttons) {
    case TButtons::Ok:
      return "[Enter]";
    case TButtons::OkCancel:
      return "[o]k/[c]ancel";
    case TButtons::YesNo:
      return "[y]es/[n]o";
    case TButtons::YesNoCancel:
      return "[y]es/[n]o/[c]ancel";
  }
  return "";
}

// The answer when nobody can be asked (or the input ended).
TAnswer Refusal(TButtons buttons) {
  // YesNo refuses with No, and sets with a Cancel button refuse with Cancel. Ok has only Ok to
  // give.
  switch (buttons) {
    case TButtons::Ok:
      return TAnswer::Ok;
    case TButtons::YesNo:
      return TAnswer::No;
    default:
      return TAnswer::Cancel;
  }
}

bool Offers(TButtons buttons, TAnswer a) {
  switch (a) {
    case TAnswer::Ok:
      return buttons == TButtons::Ok || buttons == TButtons::OkCancel;
    case TAnswer::Cancel:
      return buttons == TButtons::OkCancel || buttons == TButtons::YesNoCancel;
    case TAnswer::Yes:
    case TAnswer::No:
      return buttons == TButtons::YesNo || buttons == TButtons::YesNoCancel;
  }
  return false;
}

}  // namespace

TAnswer TCliUi::Ask(std::string_view caption, std::string_view text, TButtons buttons) {
  const std::string shown = EscapeControlChars(text);
  if (mode_ != TMode::Ask) {
    TAnswer a = mode_ == TMode::Yes ? TAnswer::Yes : TAnswer::No;
    // A forced answer the buttons lack is replaced: --yes becomes Ok, and --no becomes the
    // refusal. Example: --no with OkCancel gives Cancel, while --no with Ok gives Ok, which is
    // printed as (yes).
    if (!Offers(buttons, a)) a = mode_ == TMode::Yes ? TAnswer::Ok : Refusal(buttons);
    std::fprintf(stderr, "%s: %s %s\n", std::string(caption).c_str(), shown.c_str(),
                 a == TAnswer::Yes || a == TAnswer::Ok ? "(yes)" : "(no)");
    return a;
  }
  // This is checked only when prompting, so --yes and --no work without a terminal.
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "%s: %s\nNo terminal to ask: answered no (give --yes or --no)\n",
                 std::string(caption).c_str(), shown.c_str());
    return Refusal(buttons);
  }
  for (;;) {
    std::fprintf(stderr, "%s: %s %s ", std::string(caption).c_str(), shown.c_str(), Choices(buttons));
    std::fflush(stderr);
    std::string line;
    // At the end of input the question is refused instead of asked again.
    if (!std::getline(std::cin, line)) return Refusal(buttons);
    const char c = line.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    // With only an Ok button, any line answers, even an empty one. For the other sets, an
    // unrecognised or empty line prompts again.
    if (buttons == TButtons::Ok) return TAnswer::Ok;
    if (c == 'y' && Offers(buttons, TAnswer::Yes)) return TAnswer::Yes;
    if (c == 'n' && Offers(buttons, TAnswer::No)) return TAnswer::No;
    if (c == 'o' && Offers(buttons, TAnswer::Ok)) return TAnswer::Ok;
    if (c == 'c' && Offers(buttons, TAnswer::Cancel)) return TAnswer::Cancel;
  }
}

void TCliUi::ShowMessage(TMessageKind kind, std::string_view caption, std::string_view text) {
  // Line by line, so a list of files stays a list.
  std::string shown;
  while (true) {
    const size_t lf = text.find('\n');
    // substr with npos takes the rest of the text. Each line is escaped on its own and the
    // newlines between them are kept, so "a\nb" stays two lines.
    shown += EscapeControlChars(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    shown += '\n';
    text.remove_prefix(lf + 1);
  }
  // Errors are printed without the caption.
  if (kind == TMessageKind::Error) {
    std::fprintf(stderr, "Error: %s\n", shown.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", std::string(caption).c_str(), shown.c_str());
  }
}

bool TCliUi::TakeAnswerOptions(std::vector<std::string>& words) {
  const bool yes = std::find(words.begin(), words.end(), "--yes") != words.end();
  const bool no = std::find(words.begin(), words.end(), "--no") != words.end();
  // When both options are given, the words are left as they are and mode_ does not change.
  if (yes && no) {
    std::fprintf(stderr, "Error: --yes and --no cannot be given together\n");
    return false;
  }
  // The options are removed wherever they appear, so later parsing of words does not see them.
  std::erase_if(words, [](const std::string& w) { return w == "--yes" || w == "--no"; });
  if (yes) mode_ = TMode::Yes;
  if (no) mode_ = TMode::No;
  return true;
}

}  // namespace quillet::cli
