/*
 * Builds the account page: a scrolling form for the news server, the login and two switches, the
 * Store and Recall buttons, the list of servers and the connection tester. Every edit, toggle and
 * recalled server ends in SaveField, which checks the server text, copies all the fields into the
 * shared configuration, refreshes the server list and hands the save to the saver when there is
 * one. Two flags steer this: filling_ keeps SaveField quiet while the code itself sets the fields,
 * and filled_, set by the first Fill, makes ticking the SSL box ask for confirmation. Fill loads
 * the fields from the configuration, and SaveField writes all of them back.
 */
#include "app/account_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/list_helpers.h"
#include "app/log_view.h"
#include "app/server_dialog.h"
#include "app/small_dialogs.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "common/host_spec.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "engine/task.h"
#include "engine/task_master.h"

namespace quillet::app {

TAccountPage::TAccountPage(const TAppEnv& env, TWnd resultWindow, QWidget* parent)
    : QWidget(parent), env_(env), resultWindow_(resultWindow) {
  // The page scrolls rather than making the main window taller than the
  // user sized it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  auto* intro = new QLabel(
      QStringLiteral(
          "Enter the news server your Usenet provider gave you (add \":port\" when it is not the "
          "usual one), and your user name and password when the server asks for them. Every change "
          "is saved at once."),
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  server_ = new QLineEdit(this);
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("News Server Name:"), server_);
  serverProblem_ = new QLabel(this);
  serverProblem_->setStyleSheet(QStringLiteral("color: #b00000"));
  serverProblem_->hide();
  form->addRow(QString(), serverProblem_);
  form->addRow(QStringLiteral("User Name:"), user_);
  form->addRow(QStringLiteral("Password:"), password_);
  layout->addLayout(form);
  auto* checks = new QHBoxLayout;
  useSsl_ = new QCheckBox(QStringLiteral("Use Encrypted / SSL Usenet"), this);
  sendAuth_ = new QCheckBox(QStringLiteral("Send Auth on connect"), this);
  checks->addWidget(useSsl_);
  checks->addWidget(sendAuth_);
  checks->addStretch();
  store_ = new QPushButton(QStringLiteral("Store"), this);
  store_->setToolTip(QStringLiteral("Keep this server and login in the list of stored servers"));
  recall_ = new QPushButton(QStringLiteral("Recall"), this);
  recall_->setToolTip(QStringLiteral("Fill in a stored server and login"));
  checks->addWidget(store_);
  checks->addWidget(recall_);
  layout->addLayout(checks);

  auto* serverBox = new QGroupBox(QStringLiteral("Servers"), this);
  auto* sl = new QVBoxLayout(serverBox);
  auto* serverIntro = new QLabel(
      QStringLiteral("Server 1 is the account above. Articles it has not got are asked of the other servers, "
                     "level by level (backup or \"fill\" servers)."),
      serverBox);
  serverIntro->setWordWrap(true);
  sl->addWidget(serverIntro);
  // The list reads every server from the configuration and stores an edited list through
  // StoreServerList. Server 1 is this account, so after a successful store the fields are loaded
  // again, but only once Fill has run. The third callback tests the server at the given index.
  servers_ = new TServerList(
      [this] { return env_.core.config->AllServers(); },
      [this](const std::vector<TServerConfig>& all, std::string* why) {
        // On failure StoreServerList leaves its reason in why and the fields are left alone.
        if (!StoreServerList(env_, all, why)) return false;
        if (filled_) Fill();
        return true;
      },
      [this](int index) { StartConnectionTest(index); }, serverBox);
  sl->addWidget(servers_);
  layout->addWidget(serverBox);

  auto* tester = new QGroupBox(QStringLiteral("Connection Tester:"), this);
  auto* tl = new QVBoxLayout(tester);
  connTester_ = new TConnTester(env_, resultWindow_, tester);
  connTest_ = new QPushButton(QStringLiteral("Start Connection Test"), tester);
  connTester_->AddStartButton(connTest_);
  tl->addWidget(connTester_, 1);
  layout->addWidget(tester, 1);
  scroll->setWidget(content);

  // textEdited fires only for the user's typing and not for setText, so Fill and TakeAccount do
  // not save through this path.
  for (QLineEdit* e : {server_, user_, password_})
    connect(e, &QLineEdit::textEdited, this, [this] { SaveField(); });
  // toggled also fires for setChecked, so the boxes that Fill and TakeAccount set reach SaveField,
  // which returns at once while filling_ is set.
  connect(sendAuth_, &QCheckBox::toggled, this, [this] { SaveField(); });
  connect(useSsl_, &QCheckBox::toggled, this, [this](bool on) {
    // While fields are being filled the box is set from stored data: no question and no save.
    if (filling_) return;
    // The question is only asked after the first Fill, so loading a profile that has SSL on never
    // prompts. If it is declined, the box is unticked with its signals blocked so this handler is
    // not entered again, and SaveField then stores useSsl as 0.
    if (on && filled_) {
      if (!ConfirmSsl(this)) {
        QSignalBlocker block(useSsl_);
        useSsl_->setChecked(false);
      }
    }
    SaveField();
  });
  connect(store_, &QPushButton::clicked, this, [this] { StoreAccount(); });
  connect(recall_, &QPushButton::clicked, this, [this] {
    TStoredServer chosen;
    if (RecallServer(this, env_, &chosen)) TakeAccount(chosen);
  });
}

// Builds the stored entry from what the fields show now, in the order host, user, send-auth, SSL,
// password. It returns false after an error box when StoreServer fails.
bool TAccountPage::StoreAccount() {
  const TStoredServer server{ToBytes(server_->text()), ToBytes(user_->text()), sendAuth_->isChecked(),
                             useSsl_->isChecked(), ToBytes(password_->text())};
  if (!StoreServer(env_, server)) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "The server could not be stored (the settings or the password store could not be written).");
    return false;
  }
  // A short "Stored" tip appears just below the button's bottom-left corner.
  QToolTip::showText(store_->mapToGlobal(QPoint(0, store_->height())), QStringLiteral("Stored"), store_);
  return true;
}

void TAccountPage::TakeAccount(const TStoredServer& server) {
  {
    const QSignalBlocker block(useSsl_);
    // Setting the send-auth box emits toggled; filling_ makes that SaveField return, so the save
    // happens once below.
    filling_ = true;
    server_->setText(FromBytes(server.host));
    user_->setText(FromBytes(server.user));
    password_->setText(FromBytes(server.password));
    sendAuth_->setChecked(server.sendAuth);
    filling_ = false;
  }
  // Turning encryption on asks first, as when the box is ticked by hand.
  if (server.useSsl != useSsl_->isChecked()) {
    useSsl_->setChecked(server.useSsl);
  } else {
    SaveField();
  }
}

TAccountPage::~TAccountPage() = default;

QLineEdit* TAccountPage::ConnTestResult() const {
  return connTester_->Result();
}

TLogListView* TAccountPage::ConnTestLog() const {
  return connTester_->Log();
}

void TAccountPage::Fill() {
  // filling_ stops the setChecked calls below from saving or asking.
  filling_ = true;
  servers_->Refresh();
  const TConfiguration& cfg = *env_.core.config;
  server_->setText(FromBytes(cfg.hostname));
  user_->setText(FromBytes(cfg.username));
  password_->setText(FromBytes(cfg.password));
  sendAuth_->setChecked(cfg.sendAuthOnConnect != 0);
  useSsl_->setChecked(cfg.useSsl != 0);
  filling_ = false;
  // filled_ is set only after the first load, so from then on ticking SSL by hand asks first.
  filled_ = true;
}

void TAccountPage::SaveField() {
  if (filling_) return;
  TConfiguration& cfg = *env_.core.config;
  // A port that names nothing is not stored: the last usable server stays.
  const std::string problem = HostSpecProblem(ToBytes(server_->text()));
  serverProblem_->setText(FromBytes(problem));
  serverProblem_->setVisible(!problem.empty());
  if (problem.empty()) TConfiguration::SetText(cfg.hostname, ToBytes(server_->text()));
  TConfiguration::SetText(cfg.username, ToBytes(user_->text()));
  TConfiguration::SetText(cfg.password, ToBytes(password_->text()));
  cfg.sendAuthOnConnect = sendAuth_->isChecked() ? 1 : 0;
  cfg.useSsl = useSsl_->isChecked() ? 1 : 0;
  // Server 1 in the list shows this account, so the list is redrawn after every change.
  servers_->Refresh();
  // Every keystroke lands here: the settings file and the password store
  // are written once typing pauses, on the saver's thread.
  if (env_.saver != nullptr) {
    env_.saver->Changed();
  } else {
    // Without a saver the configuration is saved at once, on this thread.
    cfg.Save();
  }
}

void TAccountPage::StartConnectionTest(int serverIndex) {
  // The result comes back to resultWindow_ and is passed on through OnConnTestResult.
  connTester_->Start(serverIndex);
}

void TAccountPage::OnConnTestResult(const TTaskNotice& notice) {
  connTester_->OnConnTestResult(notice);
}

}  // namespace quillet::app
