// quillet-cli's answer to the core's questions and message boxes: --yes or
// --no answer every question; otherwise a question is asked on the terminal,
// and without a terminal it is refused (Cancel, or No where there is no
// Cancel) with a note that says how to answer it. Texts that came from a
// server are shown escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace quillet::cli {

class TCliUi final : public TUserInterface {
 public:
  enum class TMode { Ask, Yes, No };

  explicit TCliUi(TMode mode = TMode::Ask) : mode_(mode) {}
  void SetMode(TMode mode) { mode_ = mode; }

  TAnswer Ask(std::string_view caption, std::string_view text, TButtons buttons) override;
  void ShowMessage(TMessageKind kind, std::string_view caption, std::string_view text) override;

  // Takes --yes and --no out of words; false (after a message) when both
  // are given.
  bool TakeAnswerOptions(std::vector<std::string>& words);

 private:
  TMode mode_;
};

}  // namespace quillet::cli
