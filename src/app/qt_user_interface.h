// The core's questions and message boxes as Qt dialog boxes over the main
// window (the core asks on the main thread only).
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/user_interface.h"

class QAbstractItemView;

namespace quillet::app {

class TQtUserInterface final : public TUserInterface {
 public:
  explicit TQtUserInterface(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  TAnswer Ask(std::string_view caption, std::string_view text, TButtons buttons) override;
  void ShowMessage(TMessageKind kind, std::string_view caption, std::string_view text) override;

 private:
  QPointer<QWidget> owner_;
};

// A view's selection as the core sees it.
TViewSelection SelectionOf(const QAbstractItemView* view);

}  // namespace quillet::app
