// The main window: the status strip with Connect and Disconnect, the pages
// ("Main", "Account Config", "Subscribed Groups", "Article Chooser",
// "Download Status", "Worker Status", "History"), the queue at the bottom,
// the menus and the timers. Each page is a widget of its own that owns its
// state; this window assembles them and connects each page to the signals
// of the window's message port that concern it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/app_env.h"
#include "app/qt_user_interface.h"
#include "platform/messages.h"

class QApplication;
class QMenu;
class QTabWidget;

namespace quillet::viewer {
class TDecodePool;
class TFormViewer;
}  // namespace quillet::viewer

namespace quillet::app {

class TAccountPage;
class TAssociationsDialog;
class TAutoExit;
class TPowerOff;
class TBandwidthWindow;
class TChooserPage;
class TDebugWindow;
class TDownloadStatusPage;
class TErrorWindow;
class TGroupsPage;
class THideOnTaskbar;
class TDelayedStart;
class THistoryPage;
class TMessagePort;
class TMultiPartPosting;
class TNzbImportDialog;
class TQueuePanel;
class TQueueViewerWindow;
class TStartPage;
class TStatusStrip;
class TThroughputWindow;
class TWorkerStatusPage;

class TMainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  enum TPage { kPageMain, kPageAccount, kPageGroups, kPageChooser, kPageStatus, kPageWorkers, kPageHistory };
  static constexpr const char* kTitle = "Quillet Newsgroup Downloader";
  static constexpr const char* kNotYet = "Not available yet";
  // Whether to ask before quitting while a file downloads (1, the default)
  // or not (0, "Do not ask again"); under the program key.
  static constexpr const char* kAskQuitSetting = "askquitwhiledownloading";

  TMainWindow(const TAppEnv& env, QApplication& app);
  // The main window a widget belongs to (through its owners); null: none.
  static TMainWindow* Of(QWidget* widget);
  // A file opened from a list ("Open" on the queue, the history, the
  // details window): OpenFile(path, false).
  void OpenFile(const QString& path);
  ~TMainWindow() override;

  // The creation steps after the constructor: secondary windows, the account
  // page, reflector registrations, the first list posts, the workers and the
  // controllers, layouts, geometry, skin; posts UM_AFTER_CREATE last.
  void Create();
  TWnd Handle() const;
  // The window's messages as typed signals; the pages are connected to it.
  TMessagePort* Port() const { return port_; }

  void ShowPage(TPage page);
  void Connect();
  void Disconnect();
  // Applies the configured skin (nothing when it is the one applied).
  void ApplyConfiguredSkin();
  // The open-file operation: an NZB file is imported, a picture shown in
  // the viewer, an info file in the text viewer, by their internal
  // associations or always when forced; other files go to the desktop's
  // opener unless forced.
  void OpenFile(const std::string& path, bool forced);
  // Opens a new picture viewer on a file, or on the download folder when
  // path is empty.
  viewer::TFormViewer* OpenImageViewer(const std::string& path);
  // The decode pool the viewers share (made with the first viewer).
  viewer::TDecodePool& DecodePool();
  // The idle check that exits (or powers off) once all work is done.
  TAutoExit& AutoExit() const { return *autoExit_; }
  // Replaces how the computer is powered off (logind by default).
  void SetPowerOff(std::unique_ptr<TPowerOff> power);
  // Opens the "Configure File Associations" dialog (window-modal).
  TAssociationsDialog* OpenAssociations();
  // Opens a new "Queue Viewer" window.
  TQueueViewerWindow* OpenQueueViewer();
  // The NZB import: reads the file (empty path: asks for one) and shows
  // "Import NZB File" for it, modeless, over this window. False when the
  // user cancelled the file dialog or the file could not be loaded (then
  // "Failed to load NZB file" was shown). Every front of the program that
  // opens an .nzb (menu, drop, queue and history, a second start) calls it.
  bool OpenNzbImport(const QString& path = QString());
  // The import dialog opened last (null when none is open).
  TNzbImportDialog* NzbImport() const;
  // The user's manual: "quillet.html", else "quillet.htm", in the program
  // folder, the current folder and the folder of the program file, then the
  // installed documentation folder (share/doc/quillet beside the program's
  // bin folder, then /usr/share/doc/quillet) and a build tree's doc folder.
  // Empty when there is none.
  QString ManualPath() const;

  // The pages and the windows this one owns.
  QTabWidget* Pages() const { return pages_; }
  TStatusStrip& Strip() const { return *strip_; }
  TAccountPage& Account() const { return *account_; }
  TGroupsPage& Groups() const { return *groups_; }
  TChooserPage& Chooser() const { return *chooser_; }
  TDownloadStatusPage& DownloadStatus() const { return *status_; }
  TWorkerStatusPage& Workers() const { return *workers_; }
  THistoryPage& History() const { return *history_; }
  TQueuePanel& Queue() const { return *queue_; }
  TDebugWindow* DebugWindow() const { return debug_; }
  TErrorWindow* ErrorWindow() const { return errors_; }
  TThroughputWindow* ThroughputWindow() const { return throughput_; }
  TBandwidthWindow* BandwidthWindow() const { return bandwidth_; }
  THideOnTaskbar& Tray() const { return *tray_; }
  TDelayedStart& DelayedStart() const { return *delayed_; }
  // The post queue, its poster thread and status window (made by Create).
  TMultiPartPosting& Posting() const { return *posting_; }
  int AppliedSkin() const { return appliedSkin_; }
  bool Ready() const { return ready_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Files dropped on the window are opened (forced): see OpenFile.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenus();
  void RebuildWindowMenu();
  // Connects the pages' handlers to the port's signals.
  void ConnectPort();
  void Checkpoint();
  // A file is being downloaded.
  bool FileInHand() const;
  // Whether the window may close: asks while a file is being downloaded,
  // unless told not to ask again.
  bool ConfirmQuit();

  const TAppEnv& env_;
  QApplication& app_;
  TMessagePort* port_ = nullptr;
  TQtUserInterface ui_;
  bool ready_ = false;
  int appliedSkin_ = -2;
  int activateCount_ = 0;

  QTabWidget* pages_ = nullptr;
  TStatusStrip* strip_ = nullptr;
  TStartPage* start_ = nullptr;
  TAccountPage* account_ = nullptr;
  TGroupsPage* groups_ = nullptr;
  TChooserPage* chooser_ = nullptr;
  TDownloadStatusPage* status_ = nullptr;
  TWorkerStatusPage* workers_ = nullptr;
  THistoryPage* history_ = nullptr;
  TQueuePanel* queue_ = nullptr;

  QMenu* windowMenu_ = nullptr;
  QAction* windowSeparator_ = nullptr;

  TDebugWindow* debug_ = nullptr;
  TErrorWindow* errors_ = nullptr;
  TThroughputWindow* throughput_ = nullptr;
  TBandwidthWindow* bandwidth_ = nullptr;

  QPointer<TNzbImportDialog> nzbImport_;
  THideOnTaskbar* tray_ = nullptr;
  TDelayedStart* delayed_ = nullptr;

  std::unique_ptr<viewer::TDecodePool> decodePool_;
  std::unique_ptr<TMultiPartPosting> posting_;
  std::unique_ptr<TPowerOff> power_;
  TAutoExit* autoExit_ = nullptr;
  QTimer idleTimer_;
  QTimer checkpointTimer_;
  QTimer blinkTimer_;
};

}  // namespace quillet::app
