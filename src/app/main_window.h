// The main window: the status strip with Connect and Disconnect, the pages
// ("Main", "Account Config", "Subscribed Groups", "Article Chooser",
// "Download Status", "Worker Status", "History"), the queue at the bottom,
// the menus, the three timers, and the handling of the window messages the
// core posts. It holds no business logic: it calls the core's operations and
// draws the core's models.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <memory>

#include "app/app_env.h"
#include "app/qt_user_interface.h"
#include "store/header_list.h"
#include "engine/log_router.h"
#include "platform/messages.h"

class QApplication;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;

namespace quillet {
class TNewsGroup;
struct TTask;
}

namespace quillet::app {

class TBandwidthWindow;
class TChooserModel;
class TDropListView;
class TQueueActions;
class TQueueModel;
class TQueueViewerWindow;
class TDebugWindow;
class TErrorWindow;
class TGroupListModel;
class TLogListView;
class TMessagePort;
class TThroughputWindow;

// One panel of the "Worker Status" page.
struct TWorkerPanel {
  QGroupBox* box = nullptr;
  QLabel* lastMessage = nullptr;
  QLabel* group = nullptr;
  QLabel* subject = nullptr;
  QLabel* part = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* lock = nullptr;
};

class TMainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  enum TPage { kPageMain, kPageAccount, kPageGroups, kPageChooser, kPageStatus, kPageWorkers, kPageHistory };
  static constexpr const char* kTitle = "Quillet Newsgroup Downloader";
  static constexpr const char* kNotYet = "Not available yet";

  TMainWindow(const TAppEnv& env, QApplication& app);
  ~TMainWindow() override;

  // The creation steps after the constructor: secondary windows, the account
  // page, reflector registrations, the first list posts, the workers and the
  // controllers, layouts, geometry, skin; posts UM_AFTER_CREATE last.
  void Create();
  TWnd Handle() const;

  void ShowPage(TPage page);
  void Connect();
  void Disconnect();
  void StartConnectionTest();
  // Applies the configured skin (nothing when it is the one applied).
  void ApplyConfiguredSkin();

  // Controls, for the tests and the screenshot mode.
  QTabWidget* Pages() const { return pages_; }
  QPushButton* ConnectButton() const { return connect_; }
  QPushButton* DisconnectButton() const { return disconnect_; }
  QLabel* HeaderStatus() const { return headStatus_; }
  QLabel* QueueTotal() const { return qsTotal_; }
  QProgressBar* QueueProgress() const { return qsProgress_; }
  QLabel* MessageStatus() const { return msgStatus_; }
  QPushButton* ConnTestButton() const { return connTest_; }
  QLineEdit* ConnTestResult() const { return connResult_; }
  TLogListView* ConnTestLog() const { return connLog_; }
  QTableView* GroupList() const { return groupList_; }
  TGroupListModel* GroupModel() const { return groupModel_; }
  QComboBox* ChooserGroup() const { return chooserGroup_; }
  QComboBox* ChooserAge() const { return chooserAge_; }
  QComboBox* ChooserSearchBox() const { return chooserSearch_; }
  QLabel* ChooserCounts() const { return chooserCounts_; }
  QTableView* ChooserList() const { return chooserList_; }
  TChooserModel* ChooserModel() const { return chooserModel_; }
  QPushButton* RefreshButton() const { return refreshButton_; }
  TDropListView* QueueList() const { return queueList_; }
  TQueueActions* QueueActions() const { return queueActions_; }
  TQueueActions* HistoryActions() const { return historyActions_; }
  // Opens a new "Queue Viewer" window.
  TQueueViewerWindow* OpenQueueViewer();
  TQueueModel* QueueModel() const { return queueModel_; }
  QTableView* HistoryList() const { return historyList_; }
  TQueueModel* HistoryModel() const { return historyModel_; }
  const THeaderFilter& ChooserFilter() const { return filter_; }
  // Rebuilds the chooser's list from the selected group's store.
  void RebuildChooser();
  // A click on a chooser column header: sort by it, or flip the direction.
  void SortChooserBy(int column);
  // Adds the chooser's selected rows to the queue; returns how many.
  int Pick(bool toTop);
  void BlinkRefresh();
  bool RefreshEmphasised() const { return refreshEmphasised_; }
  const TWorkerPanel& WorkerPanel(int i) const { return workerPanels_[static_cast<size_t>(i)]; }
  TDebugWindow* DebugWindow() const { return debug_; }
  TErrorWindow* ErrorWindow() const { return errors_; }
  TThroughputWindow* ThroughputWindow() const { return throughput_; }
  TBandwidthWindow* BandwidthWindow() const { return bandwidth_; }
  QLineEdit* ServerEdit() const { return server_; }
  QLineEdit* UserEdit() const { return user_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QCheckBox* SslCheck() const { return useSsl_; }
  QCheckBox* SendAuthCheck() const { return sendAuth_; }
  int AppliedSkin() const { return appliedSkin_; }
  bool Ready() const { return ready_; }
  // Message numbers this window received, in order (tests look at the start).
  const std::vector<uint32_t>& ReceivedMessages() const { return received_; }
  // The selected groups in list order (none: the error box, unless quiet).
  std::vector<TNewsGroup*> SelectedGroups(bool quiet = false);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  QWidget* BuildStatusStrip();
  QWidget* BuildMainPage();
  QWidget* BuildAccountPage();
  QWidget* BuildGroupsPage();
  QWidget* BuildChooserPage();
  QWidget* BuildStatusPage();
  QWidget* BuildWorkersPage();
  QWidget* BuildHistoryPage();
  QWidget* BuildQueuePanel();
  void SaveAccountField();
  void FillAccountPage();
  void FillChooserGroups();
  void InitChooserFilter();
  void ChooserSearch();
  TNewsGroup* ChooserGroupSelected() const;
  void SetRefreshEmphasis(bool on);
  void OnHeaderChanged(const TMessage& m);
  void RebuildWindowMenu();

  void HandleMessage(const TMessage& m);
  void OnWorkerStatus(const TMessage& m);
  void OnConnTestResult(const TMessage& m);
  void OnHeaderDownloadState(const TMessage& m);
  void OnMessageDownloadState(const TMessage& m);
  void OnQueueActiveChanged();
  void OnQueueStats();
  void OnThreadState();
  void OnGroupListChanged();
  void OnAfterCreate();
  void Checkpoint();

  const TAppEnv& env_;
  QApplication& app_;
  std::unique_ptr<TMessagePort> port_;
  TQtUserInterface ui_;
  bool ready_ = false;
  int appliedSkin_ = -2;
  int activateCount_ = 0;
  std::vector<uint32_t> received_;

  QTabWidget* pages_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QLabel* headStatus_ = nullptr;
  QLabel* msgStatus_ = nullptr;
  QWidget* startScreen_ = nullptr;
  QWidget* mainPage_ = nullptr;

  QLineEdit* server_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* useSsl_ = nullptr;
  QCheckBox* sendAuth_ = nullptr;
  QPushButton* connTest_ = nullptr;
  QLineEdit* connResult_ = nullptr;
  TLogListView* connLog_ = nullptr;
  TLogList connTestLog_;
  TTask* connTestTask_ = nullptr;
  bool fillingAccount_ = false;

  QTableView* groupList_ = nullptr;
  TGroupListModel* groupModel_ = nullptr;
  QComboBox* chooserGroup_ = nullptr;
  QLabel* noGroupPanel_ = nullptr;
  QLabel* emptyPanel_ = nullptr;
  QLabel* noMatchPanel_ = nullptr;
  QComboBox* chooserAge_ = nullptr;
  QComboBox* chooserSearch_ = nullptr;
  QLabel* chooserCounts_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QTableView* chooserList_ = nullptr;
  TChooserModel* chooserModel_ = nullptr;
  THeaderFilter filter_;
  bool refreshEmphasised_ = false;
  TDropListView* queueList_ = nullptr;
  TQueueModel* queueModel_ = nullptr;
  TQueueActions* queueActions_ = nullptr;
  QTableView* historyList_ = nullptr;
  TQueueModel* historyModel_ = nullptr;
  TQueueActions* historyActions_ = nullptr;

  std::array<TWorkerPanel, 10> workerPanels_{};
  QLabel* dlLastMessage_ = nullptr;
  QLabel* dlGroup_ = nullptr;
  QLabel* dlAuthor_ = nullptr;
  QLabel* dlSubject_ = nullptr;
  QLabel* dlParts_ = nullptr;
  QProgressBar* dlProgress_ = nullptr;
  QLabel* qsTotal_ = nullptr;
  QLabel* qsDownloaded_ = nullptr;
  QLabel* qsErrors_ = nullptr;
  QProgressBar* qsProgress_ = nullptr;

  QMenu* windowMenu_ = nullptr;
  QAction* windowSeparator_ = nullptr;

  TDebugWindow* debug_ = nullptr;
  TErrorWindow* errors_ = nullptr;
  TThroughputWindow* throughput_ = nullptr;
  TBandwidthWindow* bandwidth_ = nullptr;

  QTimer checkpointTimer_;
  QTimer blinkTimer_;
};

}  // namespace quillet::app
