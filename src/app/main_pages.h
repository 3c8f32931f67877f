// The main window's display pages: the start screen ("Main"), "Download
// Status" and "Worker Status". Each owns its labels and fills them from the
// core when told that something changed.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/app_env.h"
#include "engine/thread_manager.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QProgressBar;

namespace quillet {
class TCoreContext;
struct TThreadStateNotice;
struct TWorkerStatusNotice;
}

namespace quillet::app {

// The start screen: the program's name and one button per page.
class TStartPage final : public QWidget {
  Q_OBJECT

 public:
  // buttons: the captions with the page index each opens.
  TStartPage(const std::vector<std::pair<QString, int>>& buttons, QWidget* parent);

 signals:
  // A button asks for a page of the main window (TMainWindow::TPage).
  void PageChosen(int page);
  // "Advanced Settings": the settings dialog on its first page.
  void SettingsChosen();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* screen_;
};

// What the message downloader shows: its state and the file in hand.
struct TMessageDownloadShown {
  QString text;
  TColour colour;
  QString subject, author, group, parts, lastMessage;
};
// notice: the controller's state and last message, copied under the thread
// manager's lock when the change was posted.
TMessageDownloadShown DescribeMessageDownload(TCoreContext& core, const TThreadStateNotice& notice);

class TDownloadStatusPage final : public QWidget {
  Q_OBJECT

 public:
  TDownloadStatusPage(const TAppEnv& env, QWidget* parent);
  QLabel* QueueTotal() const { return qsTotal_; }
  QProgressBar* QueueProgress() const { return qsProgress_; }
  QProgressBar* FileProgress() const { return dlProgress_; }
  QLabel* Subject() const { return dlSubject_; }

  void OnMessageDownloadState(const TThreadStateNotice& notice);
  // The file in hand received bytes.
  void OnQueueActiveChanged();
  void OnQueueStats();
  // The post-processing of a finished set: which set, its stage and how far.
  void ShowPostProcessing();
  QLabel* PostSet() const { return ppSet_; }
  QLabel* PostStage() const { return ppStage_; }
  QProgressBar* PostProgress() const { return ppProgress_; }

 private:
  const TAppEnv& env_;
  QLabel* ppSet_;
  QLabel* ppStage_;
  QLabel* ppWaiting_;
  QProgressBar* ppProgress_;
  QLabel* dlLastMessage_;
  QLabel* dlGroup_;
  QLabel* dlAuthor_;
  QLabel* dlSubject_;
  QLabel* dlParts_;
  QProgressBar* dlProgress_;
  QLabel* qsTotal_;
  QLabel* qsDownloaded_;
  QLabel* qsErrors_;
  QProgressBar* qsProgress_;
};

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

class TWorkerStatusPage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanels = 10;
  // Panels beyond the first ten belong to the workers of further servers;
  // they appear with their worker's first status.
  static constexpr int kMaxPanels = 100;
  TWorkerStatusPage(const TAppEnv& env, QWidget* parent);
  const TWorkerPanel& Panel(int i) const { return panels_[static_cast<size_t>(i)]; }
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  // Worker `number` published a new status.
  void OnWorkerStatus(const TWorkerStatusNotice& notice);

 private:
  void AddPanel();

  const TAppEnv& env_;
  QWidget* inner_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<TWorkerPanel> panels_;
};

}  // namespace quillet::app
