// The main window's simpler pages: the start screen, the account page with
// its connection test, "Download Status" and "Worker Status".
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/log_view.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/task.h"
#include "engine/task_master.h"

namespace quillet::app {

namespace {

// The padlock shown on a worker's panel while its connection is encrypted.
QPixmap Padlock() {
  QPixmap pm(18, 22);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(120, 90, 20), 2));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4, 1, 10, 12), 0, 180 * 16);
  p.drawLine(QPointF(4, 7), QPointF(4, 10));
  p.drawLine(QPointF(14, 7), QPointF(14, 10));
  p.setPen(QPen(QColor(120, 90, 20), 1));
  p.setBrush(QColor(230, 180, 40));
  p.drawRoundedRect(QRectF(1.5, 9.5, 15, 11), 2, 2);
  p.setBrush(QColor(90, 60, 10));
  p.drawEllipse(QPointF(9, 14), 1.6, 1.6);
  return pm;
}

QLabel* ValueLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setMinimumWidth(120);
  return l;
}

}  // namespace

QWidget* TMainWindow::BuildMainPage() {
  mainPage_ = new QWidget(this);
  startScreen_ = new QWidget(mainPage_);
  auto* layout = new QVBoxLayout(startScreen_);
  auto* title = new QLabel(QStringLiteral("Quillet"), startScreen_);
  QFont big = title->font();
  big.setPointSize(30);
  big.setBold(true);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  auto* subtitle = new QLabel(QStringLiteral("Binary newsgroup downloader: pick files from Usenet groups and get them decoded"),
                              startScreen_);
  subtitle->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(subtitle);
  layout->addSpacing(12);
  auto* grid = new QGridLayout;
  const std::pair<const char*, TPage> buttons[] = {
      {"Configure Account Settings", kPageAccount}, {"Subscribe to Groups", kPageGroups},
      {"Choose articles to Download", kPageChooser}, {"Download Status", kPageStatus},
      {"History", kPageHistory},
  };
  int i = 0;
  for (const auto& [caption, page] : buttons) {
    auto* b = new QPushButton(QString::fromLatin1(caption), startScreen_);
    b->setMinimumSize(220, 44);
    const TPage target = page;
    connect(b, &QPushButton::clicked, this, [this, target] { ShowPage(target); });
    grid->addWidget(b, i / 2, i % 2);
    ++i;
  }
  auto* advanced = NotYetButton(QStringLiteral("Advanced Settings"), startScreen_);
  advanced->setMinimumSize(220, 44);
  grid->addWidget(advanced, i / 2, i % 2);
  layout->addLayout(grid);
  startScreen_->adjustSize();
  mainPage_->installEventFilter(this);
  return mainPage_;
}

QWidget* TMainWindow::BuildAccountPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* intro = new QLabel(
      QStringLiteral("Enter the news server your Usenet provider gave you (add \":port\" when it is not the "
                     "usual one), and your user name and password when the server asks for them. Every change "
                     "is saved at once."),
      page);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  server_ = new QLineEdit(page);
  user_ = new QLineEdit(page);
  password_ = new QLineEdit(page);
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("News Server Name:"), server_);
  form->addRow(QStringLiteral("User Name:"), user_);
  form->addRow(QStringLiteral("Password:"), password_);
  layout->addLayout(form);
  auto* checks = new QHBoxLayout;
  useSsl_ = new QCheckBox(QStringLiteral("Use Encrypted / SSL Usenet"), page);
  sendAuth_ = new QCheckBox(QStringLiteral("Send Auth on connect"), page);
  checks->addWidget(useSsl_);
  checks->addWidget(sendAuth_);
  checks->addStretch();
  checks->addWidget(NotYetButton(QStringLiteral("Store"), page));
  checks->addWidget(NotYetButton(QStringLiteral("Recall"), page));
  layout->addLayout(checks);

  auto* tester = new QGroupBox(QStringLiteral("Connection Tester:"), page);
  auto* tl = new QVBoxLayout(tester);
  auto* row = new QHBoxLayout;
  connTest_ = new QPushButton(QStringLiteral("Start Connection Test"), tester);
  row->addWidget(connTest_);
  row->addWidget(new QLabel(QStringLiteral("Result:"), tester));
  connResult_ = new QLineEdit(tester);
  connResult_->setReadOnly(true);
  row->addWidget(connResult_, 1);
  tl->addLayout(row);
  connLog_ = new TLogListView(tester);
  connLog_->SetList(&connTestLog_);
  tl->addWidget(connLog_, 1);
  layout->addWidget(tester, 1);

  for (QLineEdit* e : {server_, user_, password_})
    connect(e, &QLineEdit::textEdited, this, [this] { SaveAccountField(); });
  connect(sendAuth_, &QCheckBox::toggled, this, [this] { SaveAccountField(); });
  connect(useSsl_, &QCheckBox::toggled, this, [this](bool on) {
    if (fillingAccount_) return;
    if (on && ready_) {
      const TBoxResult answer = ShowFormattedMessage(
          this, TBoxStyle::kYesNo, QStringLiteral("Confirm Encrypted Usenet Preference"), "%s",
          "Encrypted Usenet protects your connection to the news server from being read or changed on the "
          "way. Not every server offers it, and some providers charge extra for it. Turning it on for a "
          "server that does not offer it stops Quillet from connecting at all.\n\nAre you sure?");
      if (answer != TBoxResult::kYes) {
        QSignalBlocker block(useSsl_);
        useSsl_->setChecked(false);
      }
    }
    SaveAccountField();
  });
  connect(connTest_, &QPushButton::clicked, this, [this] { StartConnectionTest(); });
  return page;
}

void TMainWindow::FillAccountPage() {
  fillingAccount_ = true;
  const TConfiguration& cfg = *env_.core.config;
  server_->setText(FromBytes(cfg.hostname));
  user_->setText(FromBytes(cfg.username));
  password_->setText(FromBytes(cfg.password));
  sendAuth_->setChecked(cfg.sendAuthOnConnect != 0);
  useSsl_->setChecked(cfg.useSsl != 0);
  fillingAccount_ = false;
}

void TMainWindow::SaveAccountField() {
  if (fillingAccount_) return;
  TConfiguration& cfg = *env_.core.config;
  TConfiguration::SetText(cfg.hostname, ToBytes(server_->text()));
  TConfiguration::SetText(cfg.username, ToBytes(user_->text()));
  TConfiguration::SetText(cfg.password, ToBytes(password_->text()));
  cfg.sendAuthOnConnect = sendAuth_->isChecked() ? 1 : 0;
  cfg.useSsl = useSsl_->isChecked() ? 1 : 0;
  cfg.Save();
}

void TMainWindow::StartConnectionTest() {
  TTaskMaster& tasks = *env_.core.tasks;
  connTestLog_.Clear();
  connTestLog_.AppendLimited("Starting Connection Test...");
  connResult_->clear();
  TTask task;
  tasks.InitTask(task, Handle(), UM_CONNTEST_RESULT, task_op::con_test, nullptr);
  task.quiet = 1;
  task.logList = &connTestLog_;
  connTestTask_ = tasks.SubmitTask(task);
  connTest_->setEnabled(false);
  connLog_->Refresh();
}

void TMainWindow::OnConnTestResult(const TMessage& m) {
  TTask* task = FromLParam<TTask>(m.lParam);
  if (task == nullptr || task != connTestTask_) return;  // not ours, or already freed
  connResult_->setText(FromBytes(FormatTaskStatus(*task)));
  connLog_->Refresh();
  if (m.wParam == static_cast<TWParam>(task_list::done)) {
    env_.core.tasks->FreeTask(task);
    connTestTask_ = nullptr;
    connTest_->setEnabled(true);
  }
}

QWidget* TMainWindow::BuildStatusPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* dl = new QGroupBox(QStringLiteral("Message Downloader:"), page);
  auto* form = new QFormLayout(dl);
  dlLastMessage_ = ValueLabel(dl);
  dlGroup_ = ValueLabel(dl);
  dlAuthor_ = ValueLabel(dl);
  dlSubject_ = ValueLabel(dl);
  dlParts_ = ValueLabel(dl);
  dlProgress_ = new QProgressBar(dl);
  dlProgress_->setRange(0, 100);
  dlProgress_->setValue(0);
  form->addRow(QStringLiteral("Last Message:"), dlLastMessage_);
  form->addRow(QStringLiteral("Group:"), dlGroup_);
  form->addRow(QStringLiteral("Author:"), dlAuthor_);
  form->addRow(QStringLiteral("Subject:"), dlSubject_);
  form->addRow(QStringLiteral("Parts:"), dlParts_);
  form->addRow(QStringLiteral("Progress:"), dlProgress_);
  layout->addWidget(dl);
  auto* qs = new QGroupBox(QStringLiteral("Queue Statistics:"), page);
  auto* qf = new QFormLayout(qs);
  qsTotal_ = ValueLabel(qs);
  qsDownloaded_ = ValueLabel(qs);
  qsErrors_ = ValueLabel(qs);
  qsProgress_ = new QProgressBar(qs);
  qsProgress_->setRange(0, 100);
  qsProgress_->setValue(0);
  for (QLabel* l : {qsTotal_, qsDownloaded_, qsErrors_}) l->setText(QStringLiteral("0 KB"));
  qf->addRow(QStringLiteral("Total Bytes:"), qsTotal_);
  qf->addRow(QStringLiteral("Downloaded:"), qsDownloaded_);
  qf->addRow(QStringLiteral("Error Bytes:"), qsErrors_);
  qf->addRow(QString(), qsProgress_);
  qf->addRow(new QLabel(
      QStringLiteral("[Note: Bytes reflect raw message size, before file decoding is performed]"), qs));
  layout->addWidget(qs);
  layout->addStretch();
  return page;
}

QWidget* TMainWindow::BuildWorkersPage() {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* grid = new QGridLayout(inner);
  const QPixmap lock = Padlock();
  for (int i = 0; i < static_cast<int>(workerPanels_.size()); ++i) {
    TWorkerPanel& p = workerPanels_[static_cast<size_t>(i)];
    p.box = new QGroupBox(QString::number(i), inner);
    auto* form = new QGridLayout(p.box);
    form->setVerticalSpacing(1);
    p.lastMessage = ValueLabel(p.box);
    p.group = ValueLabel(p.box);
    p.subject = ValueLabel(p.box);
    p.part = ValueLabel(p.box);
    p.progress = new QProgressBar(p.box);
    p.progress->setRange(0, 100);
    p.progress->setValue(0);
    p.progress->setMaximumHeight(14);
    p.progress->setTextVisible(false);
    p.lock = new QLabel(p.box);
    p.lock->setPixmap(lock);
    p.lock->setToolTip(QStringLiteral("The connection is encrypted (TLS)"));
    p.lock->setVisible(false);
    const std::pair<const char*, QWidget*> rows[] = {{"Last Message:", p.lastMessage},
                                                     {"Group:", p.group},
                                                     {"Subject:", p.subject},
                                                     {"Part:", p.part},
                                                     {"Progress:", p.progress}};
    int r = 0;
    for (const auto& [caption, widget] : rows) {
      form->addWidget(new QLabel(QString::fromLatin1(caption), p.box), r, 0);
      form->addWidget(widget, r, 1);
      ++r;
    }
    form->addWidget(p.lock, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
    form->setColumnStretch(1, 1);
    grid->addWidget(p.box, i / 2, i % 2);
  }
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace quillet::app
