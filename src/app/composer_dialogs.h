// The dialogs of the "Post Message" window: the box that reports a post the
// server took, the signature editor, the request wizard and its template
// editor. Each edits texts only; the composer window stores them and fills
// its fields from them.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quillet::app {

// "Post Successful!": the server's response line and the choice between
// closing the composer and keeping it open for another post.
class TPostSuccessDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Post Successful!";
  TPostSuccessDialog(const QString& response, QWidget* parent);
  QLineEdit* ResponseField() const { return response_; }
  QPushButton* CloseWindowButton() const { return closeWindow_; }
  QPushButton* KeepOpenButton() const { return keepOpen_; }
  // Accepted: close the composer; rejected (also Escape): keep it.

 private:
  QLineEdit* response_;
  QPushButton* closeWindow_;
  QPushButton* keepOpen_;
};

// The signature template with its three tokens explained.
class TSignatureDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Create / Edit Signature";
  static constexpr const char* kDefault = "--$HANDLE$";
  // text: the template with CR LF line ends, as it is stored.
  TSignatureDialog(const QString& text, QWidget* parent);
  QPlainTextEdit* Memo() const { return memo_; }
  QPushButton* DefaultsButton() const { return defaults_; }
  // The edited template, lines ended by CR LF, at most 1023 characters.
  QString Template() const;

 private:
  QPlainTextEdit* memo_;
  QPushButton* defaults_;
};

// "Edit request Wizard Template": the subject and body templates.
class TRequestTemplateDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Edit request Wizard Template";
  static constexpr int kMaxTemplate = 1000;
  // The settings' defaults ("reqsubjtemplate", "reqbodytemplate").
  static constexpr const char* kDefaultSubject = "REQ: $SUBJ$";
  static constexpr const char* kDefaultBody = "Please post \"$SUBJ$\". \r\n\r\nThank You!";
  TRequestTemplateDialog(const QString& subject, const QString& body, QWidget* parent);
  QLineEdit* SubjectEdit() const { return subject_; }
  QPlainTextEdit* BodyEdit() const { return body_; }
  QPushButton* DefaultsButton() const { return defaults_; }
  // Each at most 1000 characters; the body's lines ended by CR LF.
  QString SubjectTemplate() const;
  QString BodyTemplate() const;

 private:
  QLineEdit* subject_;
  QPlainTextEdit* body_;
  QPushButton* defaults_;
};

// "Request Wizard": asks what to request. "Template" opens the template
// editor; the wizard only reports that it was pressed (TemplateRequested),
// the composer runs the editor and stores what it returns.
class TRequestWizard final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Request Wizard";
  explicit TRequestWizard(QWidget* parent);
  QLineEdit* RequestEdit() const { return request_; }
  QPushButton* TemplateButton() const { return template_; }
  QString Request() const;

 signals:
  void TemplateRequested();

 private:
  QLineEdit* request_;
  QPushButton* template_;
};

// Memo text (LF lines) to the stored form (CR LF lines) and back.
QString ToStoredLines(const QString& memo);
QString FromStoredLines(const QString& stored);

}  // namespace quillet::app
