// Posting a file as a numbered series of articles from the desktop program:
// the preparation dialog ("Post file as multiple parts"), the status window
// of the post queue ("Multi-part post status") and TMultiPartPosting, which
// owns the queue, the poster thread and the status window for the main
// window. The dialog only prepares an entry (a stat of the file and the
// slicing arithmetic); reading, encoding and sending happen on the poster's
// thread and the workers.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/app_env.h"
#include "app/column_model.h"
#include "post/post_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quillet {
class TMultiPost;
class TNewsGroup;
class TUserInterface;
struct TThreadStateNotice;
}  // namespace quillet

namespace quillet::app {

class TMessagePort;
class TMultiPartPosting;

// The part list of the dialog: one checkable row per part ("Part" and
// "Subject"), drawn from the prepared entry's part flags.
class TPartListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  TPartListModel(TPostEntry& entry, QObject* parent);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The part number a row shows.
  int PartOf(int row) const;
  // Rebuilds the rows from the entry.
  void Reload();
  // Every part on (1), off (0) or inverted (-1).
  void SetAll(int how);

 signals:
  void ChecksChanged();

 private:
  TPostEntry& entry_;
  int rows_ = 0;
};

class TPostFileDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Post file as multiple parts";
  static constexpr const char* kFromHistory = "writer_from_combo";
  static constexpr const char* kSubjectHistory = "write_subj_combo";
  static constexpr int kRecomputeDelayMs = 500;

  // group: the newsgroup shown first (null: the first subscribed one).
  TPostFileDialog(const TAppEnv& env, TMultiPartPosting& posting, TNewsGroup* group, QWidget* parent);
  // "Modify": the fields, the part flags and the lines per part of a queued
  // entry; the Post button reads "Ok".
  void FillFrom(const TPostEntry& entry);

  // Reads the fields and slices the file again; the figures and the part
  // list follow. Normally run by the 500 ms timer after an edit.
  void Recompute();
  // Queues the post (what "Post" does); false, with the reason shown, when
  // there is nothing to post or a field is wrong.
  bool Post();
  // The lines per part this dialog slices with.
  int LinesPerPart() const { return lpp_; }
  const TPostEntry& Prepared() const { return prepared_; }

  QLineEdit* FileEdit() const { return file_; }
  QPushButton* BrowseButton() const { return browse_; }
  QComboBox* GroupBox() const { return group_; }
  QComboBox* FromBox() const { return from_; }
  QComboBox* SubjectBox() const { return subject_; }
  QPlainTextEdit* DescriptionEdit() const { return description_; }
  QComboBox* EncodingBox() const { return encoding_; }
  QCheckBox* AutoConnectCheck() const { return autoConnect_; }
  QLabel* FileSizeLabel() const { return fileSize_; }
  QLabel* TotalLinesLabel() const { return totalLines_; }
  QLabel* LinesPerPartLabel() const { return lppLabel_; }
  QLabel* TotalPartsLabel() const { return totalParts_; }
  QLabel* PartsToPostLabel() const { return partsToPost_; }
  QLabel* LinesToPostLabel() const { return linesToPost_; }
  QLabel* NoteLabel() const { return note_; }
  QPushButton* SetLppButton() const { return setLpp_; }
  QPushButton* PostButton() const { return post_; }
  QTableView* PartList() const { return parts_; }
  TPartListModel* PartModel() const { return partModel_; }
  QTimer& RecomputeTimer() { return timer_; }

 protected:
  void done(int result) override;

 private:
  void Browse();
  void SetLinesPerPart();
  void Recount();
  void DescriptionEdited();
  TNewsGroup* ChosenGroup() const;

  const TAppEnv& env_;
  TMultiPartPosting& posting_;
  TPostEntry prepared_;
  int lpp_;
  bool editing_ = false;
  QTimer timer_;
  QLineEdit* file_;
  QPushButton* browse_;
  QComboBox* group_;
  QComboBox* from_;
  QComboBox* subject_;
  QPlainTextEdit* description_;
  QComboBox* encoding_;
  QCheckBox* autoConnect_;
  QLabel* fileSize_;
  QLabel* totalLines_;
  QLabel* lppLabel_;
  QLabel* totalParts_;
  QLabel* partsToPost_;
  QLabel* linesToPost_;
  QLabel* note_;
  QPushButton* setLpp_;
  QPushButton* post_;
  QTableView* parts_;
  TPartListModel* partModel_;
};

// The rows of the post queue, asked for on demand.
class TPostQueueModel final : public TColumnModel {
  Q_OBJECT

 public:
  enum TCode { kColFile, kColAuthor, kColSize, kColParts, kColStatus, kColGroup };
  TPostQueueModel(TPostQueue& queue, QObject* parent);
  void Reload();

 protected:
  QString CellText(int row, int code) const override;

 private:
  TPostQueue& queue_;
};

class TPostStatusWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Multi-part post status";
  TPostStatusWindow(const TAppEnv& env, TMultiPartPosting& posting, QWidget* parent);
  ~TPostStatusWindow() override;

  TWnd Handle() const;

  // The buttons' work.
  TPostFileDialog* NewPost();
  // Opens the dialog on the selected entry (window-modal); on Ok the new
  // entry has been queued and the old one is removed, on Cancel the old one
  // is released for posting again. Null when the entry cannot be edited.
  TPostFileDialog* Modify();
  void RemoveSelected();
  void MoveSelected(int direction);
  void SetSelectedDisabled(bool on);
  void ConnectThread();
  void DisconnectThread();

  QTableView* List() const { return list_; }
  TPostQueueModel* Model() const { return model_; }
  QLabel* ThreadStatus() const { return threadStatus_; }
  QLabel* SubjectLabel() const { return subject_; }
  QLabel* AuthorLabel() const { return author_; }
  QLabel* GroupLabel() const { return group_; }
  QLabel* LastMessage() const { return lastMessage_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* Button(const QString& caption) const;

 private:
  void OnThreadState(const TThreadStateNotice& notice);
  void OnActiveChanged();
  void UpdateConnectButtons();
  void ShowCurrent();

  const TAppEnv& env_;
  TMultiPartPosting& posting_;
  TMessagePort* port_;
  TPostQueueModel* model_;
  QTableView* list_;
  QLabel* threadStatus_;
  QLabel* subject_;
  QLabel* author_;
  QLabel* group_;
  QLabel* lastMessage_;
  QProgressBar* progress_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  bool running_ = false;
  bool stopAsked_ = false;
};

// The post queue, its poster thread (stopped until connected) and the status
// window, made by the main window at start-up. The poster is stopped and
// joined first when this goes.
class TMultiPartPosting final {
 public:
  TMultiPartPosting(const TAppEnv& env, TUserInterface& ui, QWidget* mainWindow);
  ~TMultiPartPosting();
  TMultiPartPosting(const TMultiPartPosting&) = delete;
  TMultiPartPosting& operator=(const TMultiPartPosting&) = delete;

  // "Post File as multiple parts": a new dialog over the main window.
  TPostFileDialog* OpenDialog(TNewsGroup* group);
  // Shows (and raises) the status window.
  TPostStatusWindow* ShowStatus();
  // What the dialog's "Post" does once the entry is ready: shows the status
  // window, connects the poster when "autoConnectMultiPost" is on, queues.
  TPostEntry* Queue(TPostEntry& prepared);
  void ConnectPoster();
  void DisconnectPoster(bool forced);

  TPostQueue& PostQueue() { return queue_; }
  TMultiPost& Poster() { return *poster_; }
  TPostStatusWindow* StatusWindow() const { return status_; }
  const TAppEnv& Env() const { return env_; }

 private:
  const TAppEnv& env_;
  QWidget* mainWindow_;
  TPostQueue queue_;
  QPointer<TPostStatusWindow> status_;
  std::unique_ptr<TMultiPost> poster_;
};

}  // namespace quillet::app
