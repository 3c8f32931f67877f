/*
 * Provides the edit dialog for one server record, the list widget that shows and changes the whole
 * server list, the function that stores a new list in the configuration, and the connection
 * tester. The list never edits in place: each action reads a fresh copy through get_, changes that
 * copy, and hands the whole vector to set_ through Take, which redraws and reselects a row only
 * when set_ accepts it. The dialog checks its record against the other servers before it closes.
 * The tester submits one connection-test task, keeps it until a notice says its list is done, and
 * then frees it.
 */
#include "app/server_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/log_view.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "engine/task.h"
#include "engine/task_master.h"

namespace quillet::app {

// ---- The edit dialog -------------------------------------------------------------

TServerDialog::TServerDialog(const TServerConfig& s, std::vector<TServerConfig> others, bool main, QWidget* parent)
    : QDialog(parent), others_(std::move(others)), main_(main) {
  // Server 1 gets its own title so the user sees which record cannot be turned off or moved.
  setWindowTitle(main ? QStringLiteral("Server 1 (main)") : QStringLiteral("News Server"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(FromBytes(s.name), this);
  host_ = new QLineEdit(FromBytes(s.host), this);
  host_->setPlaceholderText(QStringLiteral("news.example.net"));
  port_ = new QSpinBox(this);
  port_->setRange(0, 65535);
  // A port of 0 shows as "default" instead of the number.
  port_->setSpecialValueText(QStringLiteral("default"));
  port_->setValue(s.port);
  tls_ = new QCheckBox(QStringLiteral("Use Encrypted / SSL Usenet"), this);
  tls_->setChecked(s.useSsl != 0);
  caFile_ = new QLineEdit(FromBytes(s.tlsCaFile), this);
  caFile_->setPlaceholderText(QStringLiteral("none: the system's trusted certificates"));
  user_ = new QLineEdit(FromBytes(s.username), this);
  password_ = new QLineEdit(FromBytes(s.password), this);
  password_->setEchoMode(QLineEdit::Password);
  connections_ = new QSpinBox(this);
  // Server 1 needs at least one connection; any other server may have 0, shown as "0 (off)".
  connections_->setRange(main ? 1 : 0, kMaxServerConnections);
  if (!main) connections_->setSpecialValueText(QStringLiteral("0 (off)"));
  connections_->setValue(s.connections);
  level_ = new QSpinBox(this);
  level_->setRange(0, kMaxServerLevel);
  // Server 1's level is shown as 0 and the box is disabled, whatever the record holds; Server()
  // writes 0 back for it too.
  level_->setValue(main ? 0 : s.level);
  level_->setEnabled(!main);
  level_->setToolTip(QStringLiteral("0: a main server; 1, 2, ...: asked in turn for articles the levels before lack"));
  optional_ = new QCheckBox(QStringLiteral("Optional (skipped when it cannot be reached)"), this);
  optional_->setChecked(s.optional != 0);
  // Server 1 cannot be optional, matching Server(), which writes 0 for it.
  optional_->setEnabled(!main);
  form->addRow(QStringLiteral("Name:"), name_);
  form->addRow(QStringLiteral("Host:"), host_);
  form->addRow(QStringLiteral("Port:"), port_);
  form->addRow(QString(), tls_);
  form->addRow(QStringLiteral("CA File:"), caFile_);
  form->addRow(QStringLiteral("User Name:"), user_);
  form->addRow(QStringLiteral("Password:"), password_);
  form->addRow(QStringLiteral("Connections:"), connections_);
  form->addRow(QStringLiteral("Level:"), level_);
  form->addRow(QString(), optional_);
  layout->addLayout(form);
  // Stays hidden until accept() finds a problem with the record.
  problem_ = new QLabel(this);
  problem_->setStyleSheet(QStringLiteral("color: #b00000"));
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TServerDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TServerDialog::reject);
  layout->addWidget(buttons);
  resize(460, sizeHint().height());
}

// Name, host and CA file are trimmed, but user name and password are kept exactly as typed, so
// spaces in them survive. For server 1, level and optional are written as 0 whatever the widgets
// show.
TServerConfig TServerDialog::Server() const {
  TServerConfig s;
  s.name = ToBytes(name_->text().trimmed());
  s.host = ToBytes(host_->text().trimmed());
  s.port = port_->value();
  s.useSsl = tls_->isChecked() ? 1 : 0;
  s.tlsCaFile = ToBytes(caFile_->text().trimmed());
  s.username = ToBytes(user_->text());
  s.password = ToBytes(password_->text());
  s.connections = connections_->value();
  s.level = main_ ? 0 : level_->value();
  s.optional = main_ ? 0 : (optional_->isChecked() ? 1 : 0);
  return s;
}

void TServerDialog::accept() {
  // The record is checked against every other server; an empty reason means it passes and the
  // dialog closes, otherwise the reason shows and the dialog stays open.
  const std::string why = ServerProblem(Server(), others_);
  problem_->setText(FromBytes(why));
  problem_->setVisible(!why.empty());
  if (!why.empty()) return;
  QDialog::accept();
}

// ---- The list ----------------------------------------------------------------------

TServerList::TServerList(TGet get, TSet set, TTest test, QWidget* parent)
    : QWidget(parent), get_(std::move(get)), set_(std::move(set)), testFn_(std::move(test)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tree_ = new QTreeWidget(this);
  tree_->setRootIsDecorated(false);
  tree_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Host"),
                          QStringLiteral("SSL"), QStringLiteral("Connections"), QStringLiteral("Level"),
                          QStringLiteral("Optional")});
  // Only the host column stretches; Refresh sizes the others to their contents.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  tree_->setMinimumHeight(90);
  layout->addWidget(tree_, 1);
  auto* column = new QVBoxLayout;
  add_ = new QPushButton(QStringLiteral("Add..."), this);
  edit_ = new QPushButton(QStringLiteral("Edit..."), this);
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  test_ = new QPushButton(QStringLiteral("Test"), this);
  up_ = new QPushButton(QStringLiteral("Move Up"), this);
  down_ = new QPushButton(QStringLiteral("Move Down"), this);
  for (QPushButton* b : {add_, edit_, remove_, test_, up_, down_}) column->addWidget(b);
  column->addStretch();
  layout->addLayout(column);
  // The default asks the user through a modal run; SetAsk can replace it so a test answers the
  // dialog instead.
  ask_ = [](TServerDialog& d) { return d.exec() == QDialog::Accepted; };
  connect(add_, &QPushButton::clicked, this, [this] { AddServer(); });
  connect(edit_, &QPushButton::clicked, this, [this] { EditServer(); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { EditServer(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveServer(); });
  // Test does nothing without a selected row or a test function.
  connect(test_, &QPushButton::clicked, this, [this] {
    if (Current() >= 0 && testFn_) testFn_(Current());
  });
  connect(up_, &QPushButton::clicked, this, [this] { MoveServer(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { MoveServer(1); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
  Refresh();
}

void TServerList::Refresh() {
  // Remembers the selected row so the redraw can select it again; with no selection (-1) it falls
  // back to row 0.
  const int keep = std::max(Current(), 0);
  const auto all = get_();
  tree_->clear();
  for (size_t i = 0; i < all.size(); ++i) {
    const TServerConfig& s = all[i];
    auto* item = new QTreeWidgetItem(tree_);
    // The "#" column counts from 1, so the account shows as 1.
    item->setText(0, QString::number(i + 1));
    item->setText(1, FromBytes(s.name));
    item->setText(2, FromBytes(s.HostSpec()));
    item->setText(3, s.useSsl ? QStringLiteral("yes") : QStringLiteral("no"));
    // A server with 0 connections shows "off".
    item->setText(4, s.connections > 0 ? QString::number(s.connections) : QStringLiteral("off"));
    item->setText(5, QString::number(s.level));
    item->setText(6, s.optional ? QStringLiteral("yes") : QString());
  }
  // The host column (2) is skipped because it stretches.
  for (int c = 0; c < tree_->columnCount(); ++c)
    if (c != 2) tree_->resizeColumnToContents(c);
  if (tree_->topLevelItemCount() > 0)
    tree_->setCurrentItem(tree_->topLevelItem(std::min(keep, tree_->topLevelItemCount() - 1)));
  UpdateButtons();
}

int TServerList::Current() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item ? tree_->indexOfTopLevelItem(item) : -1;
}

void TServerList::UpdateButtons() {
  const int i = Current();
  const int n = tree_->topLevelItemCount();
  edit_->setEnabled(i >= 0);
  test_->setEnabled(i >= 0);
  // Server 1 (row 0) can never be removed or moved: up needs row 2 or later so nothing passes
  // above it, and down needs a row from 1 up to the second-last. With 3 rows, row 1 can only go
  // down and row 2 only up.
  remove_->setEnabled(i > 0);  // server 1 is the account
  up_->setEnabled(i > 1);
  down_->setEnabled(i > 0 && i + 1 < n);
  // One main server plus at most kMaxExtraServers others.
  add_->setEnabled(n < kMaxExtraServers + 1);
}

bool TServerList::Take(const std::vector<TServerConfig>& all, int select) {
  std::string why;
  // A refused list leaves the tree as it was and shows the core's reason.
  if (!set_(all, &why)) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Servers"), "%s", why.c_str());
    return false;
  }
  // Refresh first reselects the old row; the requested row then overrides it when it exists.
  Refresh();
  if (select >= 0 && select < tree_->topLevelItemCount()) tree_->setCurrentItem(tree_->topLevelItem(select));
  return true;
}

void TServerList::AddServer() {
  auto all = get_();
  TServerConfig fresh;
  // The suggested name counts the new server: with 2 servers it is "server3". The whole current
  // list is passed as the others, since the new record is not in it yet.
  fresh.name = "server" + std::to_string(all.size() + 1);
  TServerDialog dialog(fresh, all, false, this);
  // Cancel leaves the list untouched.
  if (!ask_(dialog)) return;
  all.push_back(dialog.Server());
  Take(all, static_cast<int>(all.size()) - 1);
}

void TServerList::EditServer() {
  const int i = Current();
  auto all = get_();
  if (i < 0 || i >= static_cast<int>(all.size())) return;
  // The edited record is left out of the others, so keeping its own name is not a clash; row 0
  // opens as the main server.
  std::vector<TServerConfig> others = all;
  others.erase(others.begin() + i);
  TServerDialog dialog(all[static_cast<size_t>(i)], others, i == 0, this);
  if (!ask_(dialog)) return;
  all[static_cast<size_t>(i)] = dialog.Server();
  Take(all, i);
}

void TServerList::RemoveServer() {
  const int i = Current();
  auto all = get_();
  // Row 0, the account, is never removed, even if the button were enabled.
  if (i <= 0 || i >= static_cast<int>(all.size())) return;
  const TBoxResult answer =
      ShowFormattedMessage(this, TBoxStyle::kYesNo, QStringLiteral("Remove Server"), "Remove the server \"%s\"?",
                           all[static_cast<size_t>(i)].name.c_str());
  if (answer != TBoxResult::kYes) return;
  all.erase(all.begin() + i);
  // The row above the removed one is selected afterwards.
  Take(all, i - 1);
}

void TServerList::MoveServer(int delta) {
  const int i = Current();
  auto all = get_();
  const int to = i + delta;
  // Server 1 stays first.
  if (i <= 0 || to <= 0 || to >= static_cast<int>(all.size())) return;
  std::swap(all[static_cast<size_t>(i)], all[static_cast<size_t>(to)]);
  Take(all, to);
}

// The order matters: the core checks the list first, and only an accepted list is saved (through
// the saver when there is one, else directly) and then published.
bool StoreServerList(const TAppEnv& env, const std::vector<TServerConfig>& all, std::string* why) {
  TConfiguration& cfg = *env.core.config;
  if (!cfg.SetServers(all, why)) return false;
  if (env.saver != nullptr) {
    env.saver->Changed();
  } else {
    cfg.Save();
  }
  cfg.Publish();
  // Servers added after the start get their workers now.
  if (!env.core.workers.empty()) env.core.StartWorkers();
  return true;
}

// ---- The connection tester -------------------------------------------------------

TConnTester::TConnTester(const TAppEnv& env, TWnd resultWindow, QWidget* parent)
    : QWidget(parent), env_(env), resultWindow_(resultWindow) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  row_ = new QHBoxLayout;
  row_->addWidget(new QLabel(QStringLiteral("Result:"), this));
  result_ = new QLineEdit(this);
  result_->setReadOnly(true);
  row_->addWidget(result_, 1);
  layout->addLayout(row_);
  log_ = new TLogListView(this);
  // The view reads the same log list the task writes into.
  log_->SetList(list_);
  layout->addWidget(log_, 1);
}

TConnTester::~TConnTester() {
  // A test still running at destruction has its task freed here.
  if (task_ != nullptr) env_.core.tasks->FreeTask(task_);
}

void TConnTester::AddStartButton(QPushButton* button) {
  start_ = button;
  // Inserted at index 0, ahead of the "Result:" label.
  row_->insertWidget(0, button);
  // Calls Start() with its default, so this button always tests server 1.
  connect(button, &QPushButton::clicked, this, [this] { Start(); });
}

bool TConnTester::Start(int serverIndex) {
  // A second start while a test runs is refused and returns false.
  if (task_ != nullptr) return false;  // one test at a time
  TTaskMaster& tasks = *env_.core.tasks;
  list_->Clear();
  list_->AppendLimited("Starting Connection Test...");
  result_->clear();
  TTask task;
  // The task's reports go to resultWindow_ as UM_CONNTEST_RESULT messages; whoever receives them
  // must pass them to OnConnTestResult.
  tasks.InitTask(task, resultWindow_, UM_CONNTEST_RESULT, task_op::con_test, nullptr);
  // The task writes its log lines into the same shared list the view shows.
  task.quiet = 1;
  task.logList = list_;
  const auto all = env_.core.config->AllServers();
  // For index 0, or an index past the list, the task carries no server record of its own.
  if (serverIndex > 0 && static_cast<size_t>(serverIndex) < all.size()) {
    // Another server: its own record, over a worker of server 1.
    task.server = std::make_shared<const TServerConfig>(all[static_cast<size_t>(serverIndex)]);
    list_->AppendLimited("Server: " + all[static_cast<size_t>(serverIndex)].name);
  }
  task_ = tasks.SubmitTask(task);
  // The start button stays disabled until the done notice arrives.
  if (start_ != nullptr) start_->setEnabled(false);
  log_->Refresh();
  return true;
}

void TConnTester::OnConnTestResult(const TTaskNotice& notice) {
  if (task_ == nullptr || notice.id != task_->id) return;  // not ours, or already freed
  result_->setText(FromBytes(notice.statusLine));
  log_->Refresh();
  // Earlier notices only update the result line and log; only the done notice frees the task and
  // lets a new test start.
  if (notice.listState == task_list::done) {
    env_.core.tasks->FreeTask(task_);
    task_ = nullptr;
    if (start_ != nullptr) start_->setEnabled(true);
    emit Finished();
  }
}

}  // namespace quillet::app
