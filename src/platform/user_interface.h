// What the core needs from whoever faces the user: a question answered with
// one of a few buttons, and a message box. The desktop program shows dialog
// boxes; quillet-cli answers from its options or asks on the terminal; tests
// script the answers. The core calls it on the main thread only, where a
// desktop program may run a modal dialog.
//
// List-view selections reach the core as plain data (TViewSelection): the
// view's row count, the selected rows in view order and the focused row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillet {

// The buttons of a question.
enum class TButtons { Ok, OkCancel, YesNo, YesNoCancel };
// The button chosen. A question closed without a choice (Escape, window
// closed, end of input) answers Cancel when it has a Cancel button, else No
// (Ok for a lone Ok button).
enum class TAnswer { Ok, Cancel, Yes, No };
// The look of a message box.
enum class TMessageKind { Information, Warning, Error };

class TUserInterface {
 public:
  virtual ~TUserInterface() = default;

  // A question with the caption (the box's title, e.g. "Confirm") and the
  // text; returns the button chosen.
  virtual TAnswer Ask(std::string_view caption, std::string_view text, TButtons buttons) = 0;
  // A message box with one OK button.
  virtual void ShowMessage(TMessageKind kind, std::string_view caption, std::string_view text) = 0;

  // The program's error box: the caption "Error".
  void ShowError(std::string_view text) { ShowMessage(TMessageKind::Error, "Error", text); }
  void ShowInfo(std::string_view caption, std::string_view text) {
    ShowMessage(TMessageKind::Information, caption, text);
  }
  // A question with the caption "Confirm".
  TAnswer Confirm(std::string_view text, TButtons buttons = TButtons::YesNo) { return Ask("Confirm", text, buttons); }
};

// The selection of a list view as the core sees it.
struct TViewSelection {
  int32_t rowCount = 0;               // rows the view shows
  std::vector<int32_t> selectedRows;  // in view order
  int32_t focusedRow = -1;            // -1: none
};

}  // namespace quillet
