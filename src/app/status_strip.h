// The strip above the pages: the header and message downloaders' states in
// their colours, and Connect / Disconnect.
#pragma once

#include <QWidget>
#include <cstdint>

#include "app/app_env.h"

class QLabel;
class QPushButton;

namespace quillet {
struct TColour;
struct TThreadRec;
struct TThreadStateNotice;
}  // namespace quillet

namespace quillet::app {

// A status text in its state's colour. A style sheet of its own, so that the
// look applied to the whole program does not override the colour.
void SetStatusText(QLabel* label, const QString& text, const TColour& c);

class TStatusStrip final : public QWidget {
  Q_OBJECT

 public:
  TStatusStrip(const TAppEnv& env, QWidget* parent);

  QPushButton* ConnectButton() const { return connect_; }
  QPushButton* DisconnectButton() const { return disconnect_; }
  QLabel* HeaderStatus() const { return headStatus_; }
  QLabel* MessageStatus() const { return msgStatus_; }
  // "Delayed start in m:ss minutes" while a delayed start is pending.
  QLabel* DelayPanel() const { return delay_; }

  // A controller started or stopped: Connect while none runs, Disconnect
  // while one does.
  void OnThreadState();
  void OnHeaderDownloadState(const TThreadStateNotice& notice);
  void OnMessageDownloadState(const TThreadStateNotice& notice);

 private:
  const TAppEnv& env_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QLabel* headStatus_;
  QLabel* msgStatus_;
  QLabel* delay_;
};

}  // namespace quillet::app
