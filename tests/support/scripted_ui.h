// A TUserInterface for tests: answers questions from a script (then with a
// default answer) and records every question and message box.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace quillet::test {

class TScriptedUi final : public TUserInterface {
 public:
  struct TShown {
    std::string caption;
    std::string text;
  };

  explicit TScriptedUi(TAnswer fallback = TAnswer::Yes) : fallback_(fallback) {}

  // Answers for the next questions, in order.
  void Script(std::initializer_list<TAnswer> answers) { answers_.insert(answers_.end(), answers); }
  // Forgets the answers not used and everything recorded.
  void Reset() {
    answers_.clear();
    questions.clear();
    messages.clear();
  }

  TAnswer Ask(std::string_view caption, std::string_view text, TButtons) override {
    questions.push_back({std::string(caption), std::string(text)});
    if (answers_.empty()) return fallback_;
    const TAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  void ShowMessage(TMessageKind, std::string_view caption, std::string_view text) override {
    messages.push_back({std::string(caption), std::string(text)});
  }

  std::vector<TShown> questions;
  std::vector<TShown> messages;

 private:
  TAnswer fallback_;
  std::deque<TAnswer> answers_;
};

}  // namespace quillet::test
