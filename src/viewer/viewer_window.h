// The picture viewer window ("Image Viewer"): places, a folder list and the
// pictures of one folder on the left, the mode and the slideshow below them,
// the picture on the right. Pictures are decoded by the decode pool; the
// window only asks for the current one at the size of its picture area,
// paints it when the pool says it is ready, and with look-ahead asks for
// the next one at once so that it is decoded while the user looks. A picture
// that cannot be read shows why in the picture area; the slideshow goes on.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "viewer/decode_pool.h"
#include "viewer/jpeg_comments.h"

class QButtonGroup;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace quillet {
class TSettingsStore;
}

namespace quillet::viewer {

// The slideshow's clock: the window's QTimer, or a test's own.
class TViewerClock {
 public:
  virtual ~TViewerClock() = default;
  virtual void Start(int intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  virtual int Interval() const = 0;
  // Set by the window: called on every tick, on the GUI thread.
  std::function<void()> onTick;
};
std::unique_ptr<TViewerClock> MakeQtViewerClock();

// The window's settings (under "<program key>\viewer").
struct TViewerSettings {
  int mode = 0;
  int seconds = 1;
  int top = -1, left = -1, width = 900, height = 640;
  int maximized = 0;
  int fastMode = 0;
  int grayscale = 0;
  int showKb = 1;
  int showSize = 1;
  int showComments = 1;
  int lookAhead = 1;
  int arrowsSelectPicture = 0;
  int alwaysFlat = 0;
  int confirmDelete = 1;
  int confirmMulti = 1;
  int confirmSound = 4;
  int useRecycleBin = 0;
};

class TPictureArea;

class TFormViewer final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitleBase = "Image Viewer";
  // The files the list shows (any letter case).
  static const char* const kPatterns[];

  // store/settingsKey: where the settings live ("qlt\viewer"); places: the
  // folders the places box offers first (the download folder).
  TFormViewer(TSettingsStore& store, std::string settingsKey, TDecodePool& pool, QStringList places,
              QWidget* owner, std::unique_ptr<TViewerClock> clock = nullptr);
  ~TFormViewer() override;

  void OpenFolder(const QString& folder);
  void OpenFile(const QString& path);
  void Next();
  void Previous();
  void SetMode(TFitMode mode);
  TFitMode Mode() const;
  void StartSlideshow();
  void StopSlideshow();
  void DeleteSelected();
  bool RenameCurrent(const QString& newName);
  // "Delete Folder" on the folder selected in the folder list.
  void DeleteFolder();
  // Decides about a folder that "Delete Folder" found not empty, and deletes
  // it when the user says so (true then). The program sets its delete-folder
  // confirmation, remembered under the viewer's settings key; without one
  // the folder goes to the trash after a plain question.
  using TConfirmDeleteFolder = std::function<bool(const QString& folder)>;
  void SetDeleteFolderConfirmation(TConfirmDeleteFolder confirm) { confirmDeleteFolder_ = std::move(confirm); }

  // What tests look at.
  const QString& CurrentPath() const { return current_; }
  const QString& Folder() const { return folder_; }
  bool Loading() const { return loading_; }
  QListWidget* FileList() const { return files_; }
  QListWidget* FolderList() const { return folders_; }
  QPushButton* SlideButton() const { return slide_; }
  QSpinBox* DelayBox() const { return delay_; }
  TPictureArea* Area() const { return area_; }
  TViewerClock& Clock() const { return *clock_; }
  TViewerSettings& Settings() { return settings_; }
  // Asks for the current picture again (after a change of size or flags).
  void Refresh();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls(const QStringList& places);
  void LoadSettings();
  void SaveSettings();
  void FillFolders();
  void ShowFolderInPlaces();
  void FillFiles(const QString& select);
  void ShowCurrent();
  void RequestCurrent();
  void LookAhead();
  void OnDecoded();
  void OnTick();
  void UpdateTitle(const TDecodedPicture* picture);
  TDecodeRequest RequestFor(const QString& path) const;
  void SelectRow(int row);
  void CreateFolder();

  struct TNotifyToken {
    std::mutex mutex;
    TFormViewer* target = nullptr;
  };

  TSettingsStore& store_;
  const std::string settingsKey_;
  TDecodePool& pool_;
  std::unique_ptr<TViewerClock> clock_;
  std::shared_ptr<TNotifyToken> token_;
  TViewerSettings settings_;
  TJpegComments comments_;
  TConfirmDeleteFolder confirmDeleteFolder_;

  QComboBox* places_ = nullptr;
  QListWidget* folders_ = nullptr;
  QListWidget* files_ = nullptr;
  QButtonGroup* modes_ = nullptr;
  QSpinBox* delay_ = nullptr;
  QPushButton* slide_ = nullptr;
  TPictureArea* area_ = nullptr;

  int fixedPlaces_ = 0;
  QString folder_;
  QString current_;
  bool loading_ = false;
  bool filling_ = false;
  bool retryQueued_ = false;
};

// The picture area: the decoded picture (centred when smaller than the area;
// in full size it can be dragged), or the reason it could not be shown.
class TPictureArea final : public QWidget {
  Q_OBJECT

 public:
  explicit TPictureArea(QWidget* parent);
  void SetPicture(const QImage& image, const QString& message);
  void Clear();
  void ResetOffset();
  const QImage& Image() const { return image_; }
  const QString& Message() const { return message_; }

 signals:
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  QString message_;
  QPoint offset_;
  QPoint dragFrom_;
};

}  // namespace quillet::viewer
