// The "Post Message" window: newsgroups, author, subject, the message text
// with its aids (signature, request wizard, text import and save) and the
// attachments, posted as one article by a worker. The checks, the article
// and the templates are the core's composer (post/composer.*); the window
// gathers the texts, submits the post task and shows its progress and
// outcome. Posting runs on a worker: the window stays usable, and "Abort"
// stops a post before the server has the whole article.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/app_env.h"
#include "post/composer.h"

class QAction;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace quillet {
class TLogList;
struct TReaderText;
struct TTask;
struct TTaskNotice;
struct TWorkerStatusNotice;
}  // namespace quillet

namespace quillet::app {

class TLogListView;
class TMainWindow;
class TMessagePort;
class TQtUserInterface;

class TComposerWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Post Message";
  static constexpr const char* kFromHistory = "writer_from_combo";
  static constexpr const char* kSubjectHistory = "write_subj_combo";
  static constexpr int kHistoryMax = 10;
  static constexpr const char* kRuler =
      ".........1.........2.........3.........4.........5.........6.........7.........8";

  // The window deletes itself once closed and its post (if any) is over.
  TComposerWindow(const TAppEnv& env, QWidget* parent);
  ~TComposerWindow() override;

  // Puts text into the newsgroup box, selecting the subscribed group of that
  // name when there is one.
  void SetNewsgroupText(const QString& text);
  // A reply's fields: subject, newsgroups (when given), References, body.
  void FillFrom(const TComposition& c);

  QComboBox* GroupBox() const { return groups_; }
  QComboBox* FromBox() const { return from_; }
  QComboBox* SubjectBox() const { return subject_; }
  QPlainTextEdit* Body() const { return body_; }
  QTableWidget* AttachmentList() const { return attachments_; }
  QComboBox* EncodingBox() const { return encoding_; }
  QLabel* Ruler() const { return ruler_; }
  TLogListView* StatusView() const { return statusView_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* PostButton() const { return post_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* AbortButton() const { return abort_; }
  QPushButton* RequestButton() const { return request_; }
  QPushButton* SignButton() const { return sign_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QAction* FixedFontAction() const { return fixedFont_; }
  QAction* VariableFontAction() const { return variableFont_; }
  const std::string& References() const { return references_; }
  bool Posting() const { return task_ != nullptr; }
  TPostEncoding Encoding() const;

  // "Post": checks, builds the article and submits it. False when nothing
  // was submitted (the user was told why, or declined).
  bool Post();
  // "Abort": a waiting post is withdrawn; one on the wire is cut off before
  // its end, so the server stores nothing.
  void AbortPost();
  // "Add" with chosen files: each added while the total stays within 1 MB;
  // a refusal asks OK (go on) or Cancel (skip the rest). Returns how many
  // were added.
  int AddAttachments(const QStringList& paths);
  void ChooseAttachments();
  // "Remove": the selected row, or says to select one first.
  void RemoveAttachment();
  // "Save Text As" / "Import Text" with a chosen file; false on failure
  // (after "Failed to open file").
  bool SaveTextTo(const QString& path);
  void SaveTextAs();
  bool ImportTextFrom(const QString& path);
  void ImportText();
  // "Insert Signature at Cursor" (atCursor) or at the bottom ("Sign").
  void InsertSignature(bool atCursor);
  // "Create / Edit Signature": runs the editor, stores "sigtemplate" on Ok.
  void EditSignature();
  // "REQ Wizard": asks for the request, fills subject and body.
  void RunRequestWizard();
  // The wizard's "Template": stores both templates on Ok.
  void EditRequestTemplates(QWidget* over);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void OnPostResult(const TTaskNotice& notice);
  void OnWorkerStatus(const TWorkerStatusNotice& notice);
  void ShowPosting(bool posting);
  void SetFixedPitch(bool fixed);
  void StoreHistories();
  void SaveSettings();
  void AddAttachmentRow(const std::string& path, int64_t size);

  const TAppEnv& env_;
  std::unique_ptr<TQtUserInterface> ui_;
  TMessagePort* port_;
  QComboBox* groups_;
  QComboBox* from_;
  QComboBox* subject_;
  QPlainTextEdit* body_;
  QLabel* ruler_;
  QTableWidget* attachments_;
  QComboBox* encoding_;
  TLogListView* statusView_;
  QProgressBar* progress_;
  QPushButton* post_;
  QPushButton* cancel_;
  QPushButton* abort_;
  QPushButton* request_;
  QPushButton* sign_;
  QPushButton* add_;
  QPushButton* remove_;
  QAction* fixedFont_ = nullptr;
  QAction* variableFont_ = nullptr;

  TAttachmentList attachmentList_;
  std::string references_;
  TTask* task_ = nullptr;
  bool aborted_ = false;
  // The workers write their lines for the post here; the task holds it too.
  std::shared_ptr<TLogList> statusLog_;
  // Closed while posting: hidden, and deleted when the post is over.
  bool closing_ = false;
};

// "Post Message" of the main window: a modeless composer with the group
// shown in the chooser (else the one selected in the group list) chosen.
TComposerWindow* OpenComposer(const TAppEnv& env, TMainWindow* owner);
// The reader's "Reply": a composer over the reader, modal to it, filled from
// the article read (subject rule, newsgroups, References, quoted text).
TComposerWindow* OpenReply(const TAppEnv& env, const TReaderText& text, QWidget* reader);

}  // namespace quillet::app
