// The "Account Config" page: the news server, the login and the encryption
// choice (every change lands in the configuration at once), and the
// connection tester with its log.
#pragma once

#include <QWidget>
#include <memory>

#include "app/app_env.h"
#include "engine/log_router.h"
#include "platform/messages.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {
struct TStoredServer;
struct TTask;
struct TTaskNotice;
}

namespace quillet::app {

class TConnTester;
class TLogListView;
class TServerList;

class TAccountPage final : public QWidget {
  Q_OBJECT

 public:
  // resultWindow: the window the connection test reports to (its
  // UM_CONNTEST_RESULT reaches OnConnTestResult).
  TAccountPage(const TAppEnv& env, TWnd resultWindow, QWidget* parent);
  ~TAccountPage() override;

  QLineEdit* ServerEdit() const { return server_; }
  // Why the server text was not taken (a port that names nothing); hidden
  // while the text is fine.
  QLabel* ServerProblem() const { return serverProblem_; }
  QLineEdit* UserEdit() const { return user_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QCheckBox* SslCheck() const { return useSsl_; }
  QCheckBox* SendAuthCheck() const { return sendAuth_; }
  QPushButton* ConnTestButton() const { return connTest_; }
  QLineEdit* ConnTestResult() const;
  TLogListView* ConnTestLog() const;

  QPushButton* StoreButton() const { return store_; }
  QPushButton* RecallButton() const { return recall_; }
  // "Store": the account joins the stored servers.
  bool StoreAccount();
  // A recalled server fills the five fields (each change saved; turning
  // encryption on asks first).
  void TakeAccount(const TStoredServer& server);

  // Fills the fields from the configuration; from then on turning
  // encryption on asks first.
  void Fill();
  // The test of server 1 (index 0: the account) or of another server.
  void StartConnectionTest(int serverIndex = 0);
  // The "Servers" list: server 1 (this account) and the servers that fill
  // in articles it has not got.
  TServerList* Servers() const { return servers_; }
  // The connection test's task reported (state: a task_list value).
  void OnConnTestResult(const TTaskNotice& notice);

 private:
  void SaveField();

  const TAppEnv& env_;
  TWnd resultWindow_;
  QLineEdit* server_;
  QLabel* serverProblem_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* useSsl_;
  QCheckBox* sendAuth_;
  QPushButton* store_;
  QPushButton* recall_;
  QPushButton* connTest_;
  TConnTester* connTester_;
  TServerList* servers_;
  bool filling_ = false;
  bool filled_ = false;
};

}  // namespace quillet::app
