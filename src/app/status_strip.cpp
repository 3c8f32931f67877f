/*
 * Builds the strip's grid of two state labels, a hidden delay label and the Connect and Disconnect
 * buttons, and keeps them current from thread notices. The buttons hand their clicks to the core;
 * OnThreadState switches which button is enabled, while the two download handlers recolour their
 * labels through SetStatusText.
 */
#include "app/status_strip.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/main_pages.h"
#include "app/text.h"
#include "controllers/core_context.h"
#include "controllers/header_download.h"
#include "engine/thread_manager.h"
#include "store/news_group.h"

namespace quillet::app {

void SetStatusText(QLabel* label, const QString& text, const TColour& c) {
  label->setText(text);
  // QColor::name gives the colour as #rrggbb, so the sheet carries the exact state colour
  // alongside the bold weight.
  label->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QColor(c.r, c.g, c.b).name()));
}

TStatusStrip::TStatusStrip(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(new QLabel(QStringLiteral("Header Downloader Status:"), this), 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Message Downloader Status:"), this), 1, 0);
  headStatus_ = new QLabel(this);
  msgStatus_ = new QLabel(this);
  // Both labels start with the stopped state's text and colour, before any notice arrives.
  for (QLabel* l : {headStatus_, msgStatus_}) {
    TColour colour;
    const std::string text = TThreadManager::StateText(std::string_view(), thread_state::stopped, &colour);
    SetStatusText(l, FromBytes(text), colour);
    l->setMinimumWidth(200);
  }
  layout->addWidget(headStatus_, 0, 1);
  layout->addWidget(msgStatus_, 1, 1);
  layout->setColumnStretch(1, 1);
  delay_ = new QLabel(this);
  delay_->setStyleSheet(QStringLiteral("font-weight: bold;"));
  delay_->hide();
  // Row 2 spans all four columns, below the labels and the two-row buttons.
  layout->addWidget(delay_, 2, 0, 1, 4);
  connect_ = new QPushButton(QStringLiteral("Connect"), this);
  disconnect_ = new QPushButton(QStringLiteral("Disconnect"), this);
  connect_->setToolTip(QStringLiteral("Connect to the news server and start downloading"));
  disconnect_->setToolTip(QStringLiteral("Stop after the work in hand; click again to stop at once"));
  disconnect_->setEnabled(false);
  layout->addWidget(connect_, 0, 2, 2, 1);
  layout->addWidget(disconnect_, 0, 3, 2, 1);
  connect(connect_, &QPushButton::clicked, this, [this] { env_.core.Connect(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { env_.core.Disconnect(); });
}

void TStatusStrip::OnThreadState() {
  // Counts running header and message downloaders together: one header thread and no message
  // thread give 1, so Connect is disabled and Disconnect enabled.
  const int32_t active = env_.core.threads->ActiveOfKind(thread_kind::headdl) +
                         env_.core.threads->ActiveOfKind(thread_kind::msgdl);
  connect_->setEnabled(active <= 0);
  disconnect_->setEnabled(active > 0);
}

void TStatusStrip::OnHeaderDownloadState(const TThreadStateNotice& notice) {
  const int32_t state = notice.state;
  TColour colour;
  // The idle text was copied under the thread manager's lock when posted:
  // the controller may be writing the record's own copy now.
  QString text = FromBytes(TThreadManager::StateText(notice.idleText, state, &colour));
  // While running, the state text is replaced by the current group's name; the colour from
  // StateText is kept, and with no controller or group only "Running: " shows.
  if (state == thread_state::running) {
    const TNewsGroup* g = env_.core.headerDownload ? env_.core.headerDownload->CurrentGroup() : nullptr;
    text = QStringLiteral("Running: ") + (g != nullptr ? FromBytes(g->Name()) : QString());
  }
  SetStatusText(headStatus_, text, colour);
}

void TStatusStrip::OnMessageDownloadState(const TThreadStateNotice& notice) {
  const TMessageDownloadShown shown = DescribeMessageDownload(env_.core, notice);
  SetStatusText(msgStatus_, shown.text, shown.colour);
}

}  // namespace quillet::app
