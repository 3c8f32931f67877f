// The edit dialog of one news server (name, host, port, TLS and its CA file,
// login, connections, level, optional), and the "Servers" list that the
// account page and the settings dialog show: add, edit, remove, test, move
// up and down. Every change lands in the configuration at once, checked by
// the core. And the connection tester both show beside it.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_env.h"
#include "common/servers.h"
#include "engine/log_router.h"
#include "platform/messages.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace quillet {
struct TTask;
struct TTaskNotice;
}  // namespace quillet

namespace quillet::app {

class TLogListView;

// Takes a new server list (server 1 first) into the configuration: checked
// by the core, saved (by the saver when there is one), published to the
// workers, and workers started for servers added while the program runs.
// false with the reason when the core refuses it.
bool StoreServerList(const TAppEnv& env, const std::vector<TServerConfig>& all, std::string* why);

// The connection test of one server: its result line and its log. The
// test's task reports to resultWindow; whoever receives the report there
// passes it to OnConnTestResult (a report of another task is ignored).
class TConnTester final : public QWidget {
  Q_OBJECT

 public:
  TConnTester(const TAppEnv& env, TWnd resultWindow, QWidget* parent);
  ~TConnTester() override;

  // Tests server serverIndex of AllServers() (0: the account); false while a
  // test is still running (one at a time).
  bool Start(int serverIndex = 0);
  bool Running() const { return task_ != nullptr; }
  void OnConnTestResult(const TTaskNotice& notice);
  // A button that starts the test of server 1, put at the front of the
  // result row (the account page's "Start Connection Test"); it is disabled
  // while a test runs.
  void AddStartButton(QPushButton* button);

  QLineEdit* Result() const { return result_; }
  TLogListView* Log() const { return log_; }

 signals:
  void Finished();

 private:
  const TAppEnv& env_;
  TWnd resultWindow_;
  QPushButton* start_ = nullptr;
  QHBoxLayout* row_;
  QLineEdit* result_;
  TLogListView* log_;
  // Shared with the test's task, which may outlive the tester.
  std::shared_ptr<TLogList> list_ = std::make_shared<TLogList>();
  TTask* task_ = nullptr;
};

class TServerDialog final : public QDialog {
  Q_OBJECT

 public:
  // others: every other server (the name must differ from theirs). main:
  // server 1, whose level stays 0 and which cannot be turned off.
  TServerDialog(const TServerConfig& server, std::vector<TServerConfig> others, bool main, QWidget* parent);
  TServerConfig Server() const;
  // OK: the record is checked; a problem shows and the dialog stays open.
  void accept() override;

  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* HostEdit() const { return host_; }
  QSpinBox* PortSpin() const { return port_; }
  QCheckBox* TlsCheck() const { return tls_; }
  QLineEdit* CaFileEdit() const { return caFile_; }
  QLineEdit* UserEdit() const { return user_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QSpinBox* ConnectionsSpin() const { return connections_; }
  QSpinBox* LevelSpin() const { return level_; }
  QCheckBox* OptionalCheck() const { return optional_; }
  QLabel* Problem() const { return problem_; }

 private:
  std::vector<TServerConfig> others_;
  bool main_;
  QLineEdit* name_;
  QLineEdit* host_;
  QSpinBox* port_;
  QCheckBox* tls_;
  QLineEdit* caFile_;
  QLineEdit* user_;
  QLineEdit* password_;
  QSpinBox* connections_;
  QSpinBox* level_;
  QCheckBox* optional_;
  QLabel* problem_;
};

// The list of servers with its buttons. It reads and changes the server list
// through the two functions it is given, so the account page decides how it
// is saved; `test` starts the connection test of the server at an index.
class TServerList final : public QWidget {
  Q_OBJECT

 public:
  using TGet = std::function<std::vector<TServerConfig>()>;
  // Takes the new list; false with the reason when it is refused.
  using TSet = std::function<bool(const std::vector<TServerConfig>&, std::string* why)>;
  using TTest = std::function<void(int index)>;
  TServerList(TGet get, TSet set, TTest test, QWidget* parent);

  void Refresh();
  QTreeWidget* Tree() const { return tree_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* TestButton() const { return test_; }
  QPushButton* UpButton() const { return up_; }
  QPushButton* DownButton() const { return down_; }
  // The dialog opens through this (a test answers it instead of a user);
  // returns whether it was accepted, with the record in *out.
  using TAsk = std::function<bool(TServerDialog& dialog)>;
  void SetAsk(TAsk ask) { ask_ = std::move(ask); }

  void AddServer();
  void EditServer();
  void RemoveServer();
  void MoveServer(int delta);

 private:
  int Current() const;
  bool Take(const std::vector<TServerConfig>& all, int select);
  void UpdateButtons();

  TGet get_;
  TSet set_;
  TTest testFn_;
  TAsk ask_;
  QTreeWidget* tree_;
  QPushButton* add_;
  QPushButton* edit_;
  QPushButton* remove_;
  QPushButton* test_;
  QPushButton* up_;
  QPushButton* down_;
};

}  // namespace quillet::app
