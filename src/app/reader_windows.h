// The "Message Reader" (one article fetched into the work folder and shown as
// its header lines and its body) and the "Text File Viewer" (a local text
// file, the main window's ".nfo" files). The reader's fetch is a task on the
// workers; the window only starts it, shows its progress and loads the file
// the task wrote.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/app_env.h"
#include "post/reader.h"

class QAction;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quillet {
class TLogList;
class TNewsGroup;
struct THeaderRec;
struct TTask;
struct TTaskNotice;
struct TWorkerStatusNotice;
}  // namespace quillet

namespace quillet::app {

class TComposerWindow;
class TLogListView;
class TMessagePort;

class TReaderWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Message Reader";
  // The window deletes itself once closed and its fetch (if any) is over.
  TReaderWindow(const TAppEnv& env, QWidget* parent);
  ~TReaderWindow() override;

  // Fetches the first part of the header's file in the group (an NZB
  // record's own first group). False when the record has no part to read.
  bool StartReading(const THeaderRec& header, TNewsGroup& group);

  QPlainTextEdit* HeadersPane() const { return headers_; }
  QPlainTextEdit* BodyPane() const { return body_; }
  QGroupBox* DownloadPanel() const { return panel_; }
  QLineEdit* ResultField() const { return result_; }
  QProgressBar* Progress() const { return progress_; }
  TLogListView* StatusView() const { return statusView_; }
  QPushButton* CloseButton() const { return close_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* ReplyButton() const { return reply_; }
  QPushButton* AbortButton() const { return abort_; }
  QPushButton* RetryButton() const { return retry_; }
  QAction* FixedFontAction() const { return fixedFont_; }
  QAction* VariableFontAction() const { return variableFont_; }
  const TReaderText& Text() const { return text_; }
  bool Fetching() const { return task_ != nullptr; }

  // Writes the header pane, CR LF and the body pane to path; on failure says
  // "Unable to open file" and returns false.
  bool SaveTo(const QString& path);
  // "Save As...": asks for the file (default "export.txt").
  void SaveAs();
  // "Abort": cancels the fetch and closes the window.
  void Abort();
  void Retry();
  // "Reply": a composer over this window, modal to it, filled from the
  // article (null while there is no article to reply to).
  TComposerWindow* Reply();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Submit();
  void OnResult(const TTaskNotice& notice);
  void OnWorkerStatus(const TWorkerStatusNotice& notice);
  void LoadArticle(const std::string& path);
  void SetFixedPitch(bool fixed);
  void ShowFetching(bool fetching);

  const TAppEnv& env_;
  TMessagePort* port_;
  QPlainTextEdit* headers_;
  QPlainTextEdit* body_;
  QGroupBox* panel_;
  QProgressBar* progress_;
  TLogListView* statusView_;
  QLineEdit* result_;
  QPushButton* close_;
  QPushButton* save_;
  QPushButton* reply_;
  QPushButton* abort_;
  QPushButton* retry_;
  QAction* fixedFont_;
  QAction* variableFont_;
  QAction* saveAction_;

  // What Retry reads again: the record and the name of the group (the group
  // is looked up again, so a group removed meanwhile is noticed).
  const THeaderRec* header_ = nullptr;
  std::string groupName_;
  TTask* task_ = nullptr;
  std::string articlePath_;
  // The workers write their lines for the task here; the task holds it
  // jointly, so lines posted after the window has gone land in a live list.
  std::shared_ptr<TLogList> statusLog_;
  TReaderText text_;
  // Closed while fetching: hidden, and deleted when the fetch is over.
  bool closing_ = false;
};

class TTextFileViewer final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Text File Viewer";
  explicit TTextFileViewer(QWidget* parent);
  // Reads the file (lines of at most 1023 characters); false when it
  // cannot be opened.
  bool OpenFile(const QString& path);
  QPlainTextEdit* Pane() const { return pane_; }

  // The family the viewer uses: "Letter Gothic Line PD" when installed,
  // else "Courier New" when installed, else the system's fixed-pitch font.
  static QString FontFamily();

 private:
  QPlainTextEdit* pane_;
};

// Opens a viewer on the file, or says "failed to open file" (caption
// "error") and opens none. Returns the window shown, or null.
TTextFileViewer* ShowTextFile(const QString& path, QWidget* owner);

}  // namespace quillet::app
