// The edit dialog of one news server (name, host, port, TLS and its CA file,
// login, connections, level, optional), and the "Servers" list that the
// account page shows: add, edit, remove, test, move up and down. Every
// change lands in the configuration at once, checked by the core.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <vector>

#include "common/servers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace quillet::app {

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
