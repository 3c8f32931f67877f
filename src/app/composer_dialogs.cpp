/*
 * Builds the composer's four dialogs and converts memo text between LF lines and the stored CR LF
 * lines. Each dialog is filled from texts passed in, keeps them in its own edit widgets, and hands
 * them back through getters that convert and cut them; the caller decides what to store once exec
 * returns Accepted. The wizard's Template button only emits TemplateRequested, so the template
 * editor it leads to is opened by whoever listens.
 */
#include "app/composer_dialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/configuration.h"

namespace quillet::app {

namespace {

// "Ok", "Cancel" and, when asked for, a third button on the left.
QHBoxLayout* ButtonRow(QDialog* dialog, QPushButton* extra) {
  // The extra button sits left of the stretch and Ok and Cancel at the right; Ok is the default
  // button, so Enter in a single-line field accepts the dialog.
  auto* row = new QHBoxLayout;
  if (extra != nullptr) row->addWidget(extra);
  row->addStretch();
  auto* ok = new QPushButton(QStringLiteral("Ok"), dialog);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  row->addWidget(ok);
  row->addWidget(cancel);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return row;
}

// Shorter texts come back unchanged; for example Cut("abcdef", 4) gives "abcd".
QString Cut(const QString& text, int max) {
  return text.size() > max ? text.left(max) : text;
}

}  // namespace

// All line-end forms are first brought to LF so none is doubled: "a\r\nb\rc\n" becomes "a\nb\nc\n"
// and then "a\r\nb\r\nc\r\n". Replacing LF alone would turn a CR LF pair into CR CR LF.
QString ToStoredLines(const QString& memo) {
  QString s = memo;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return s;
}

// A lone CR also becomes LF, so stored text with any mix of line ends shows one memo line per
// break.
QString FromStoredLines(const QString& stored) {
  QString s = stored;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// ---- Post successful ---------------------------------------------------------------------

TPostSuccessDialog::TPostSuccessDialog(const QString& response, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("The server accepted the message. Server Response:"), this));
  response_ = new QLineEdit(response, this);
  response_->setReadOnly(true);
  response_->setMinimumWidth(420);
  // The view starts at the first character, so a response longer than the box shows its beginning.
  response_->setCursorPosition(0);
  layout->addWidget(response_);
  closeWindow_ = new QPushButton(QStringLiteral("Close the post window (if you're done posting)"), this);
  keepOpen_ = new QPushButton(QStringLiteral("Leave the post window open (post to another group)"), this);
  // Closing the composer is the default button and gets the focus, so Enter picks it; Escape
  // rejects, which keeps the composer open.
  closeWindow_->setDefault(true);
  layout->addWidget(closeWindow_);
  layout->addWidget(keepOpen_);
  connect(closeWindow_, &QPushButton::clicked, this, &QDialog::accept);
  connect(keepOpen_, &QPushButton::clicked, this, &QDialog::reject);
  closeWindow_->setFocus();
}

// ---- Signature editor --------------------------------------------------------------------

TSignatureDialog::TSignatureDialog(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(QStringLiteral("The signature is added to the message text by \"Sign\" and the "
                                         "Signature menu. These words are replaced when it is added:\n"
                                         "  $SUBJ$  \tthe subject of the message\n"
                                         "  $FROM$  \tthe complete From header (Author)\n"
                                         "  $HANDLE$\tthe part of the From header before the at-sign (@)"),
                          this);
  help->setTextFormat(Qt::PlainText);
  help->setWordWrap(true);
  layout->addWidget(help);
  // The stored CR LF form is shown as LF lines, the memo's own form.
  memo_ = new QPlainTextEdit(FromStoredLines(text), this);
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memo_->setMinimumSize(440, 140);
  memo_->setAccessibleName(QStringLiteral("Signature"));
  layout->addWidget(memo_, 1);
  defaults_ = new QPushButton(QStringLiteral("Defaults"), this);
  connect(defaults_, &QPushButton::clicked, this,
          [this] { memo_->setPlainText(QString::fromLatin1(kDefault)); });
  layout->addLayout(ButtonRow(this, defaults_));
  memo_->setFocus();
}

QString TSignatureDialog::Template() const {
  // The text is converted to CR LF before it is cut, so the limit counts each line end as two
  // characters.
  return Cut(ToStoredLines(memo_->toPlainText()), static_cast<int>(TConfiguration::kMaxText));
}

// ---- Request template editor -------------------------------------------------------------

TRequestTemplateDialog::TRequestTemplateDialog(const QString& subject, const QString& body, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(QStringLiteral("$SUBJ$ stands for what you request."), this);
  layout->addWidget(help);
  layout->addWidget(new QLabel(QStringLiteral("Subject Template:"), this));
  subject_ = new QLineEdit(subject, this);
  // The subject box enforces the limit itself; the body box has no such setting and is held to it
  // by the handler below.
  subject_->setMaxLength(kMaxTemplate);
  layout->addWidget(subject_);
  layout->addWidget(new QLabel(QStringLiteral("Message Body Template:"), this));
  body_ = new QPlainTextEdit(FromStoredLines(body), this);
  body_->setMinimumSize(440, 140);
  layout->addWidget(body_, 1);
  // The body box takes no more than its limit, typed or pasted.
  connect(body_, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = body_->toPlainText();
    if (text.size() <= kMaxTemplate) return;
    QTextCursor at = body_->textCursor();
    // The caret stays where it was, or goes to the new end when it lay past the cut: a paste that
    // makes 1200 characters with the caret at 1100 leaves 1000 characters and the caret at 1000.
    // setPlainText fires textChanged again, which then returns at the size test.
    const int pos = std::min(at.position(), kMaxTemplate);
    body_->setPlainText(text.left(kMaxTemplate));
    at = body_->textCursor();
    at.setPosition(pos);
    body_->setTextCursor(at);
  });
  defaults_ = new QPushButton(QStringLiteral("Defaults"), this);
  connect(defaults_, &QPushButton::clicked, this, [this] {
    subject_->setText(QString::fromLatin1(kDefaultSubject));
    // The default body is kept in the stored CR LF form, so it is turned into LF lines for the
    // box.
    body_->setPlainText(FromStoredLines(QString::fromLatin1(kDefaultBody)));
  });
  layout->addLayout(ButtonRow(this, defaults_));
  subject_->setFocus();
}

QString TRequestTemplateDialog::SubjectTemplate() const {
  return Cut(subject_->text(), kMaxTemplate);
}

QString TRequestTemplateDialog::BodyTemplate() const {
  // Unlike Template, the cut is made on the LF text and the CR LF conversion follows it.
  return ToStoredLines(Cut(body_->toPlainText(), kMaxTemplate));
}

// ---- Request wizard ----------------------------------------------------------------------

TRequestWizard::TRequestWizard(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter what you want to request below:"), this));
  request_ = new QLineEdit(this);
  request_->setMinimumWidth(380);
  request_->setMaxLength(static_cast<int>(TConfiguration::kMaxText));
  layout->addWidget(request_);
  auto* explain = new QLabel(QStringLiteral("The subject and the message text are made from the request "
                                            "templates (\"Template\"); the message text replaces what you "
                                            "have written."),
                             this);
  explain->setWordWrap(true);
  layout->addWidget(explain);
  template_ = new QPushButton(QStringLiteral("Template"), this);
  // The button only emits TemplateRequested; the wizard stays open while the listener runs the
  // template editor.
  connect(template_, &QPushButton::clicked, this, [this] { emit TemplateRequested(); });
  layout->addLayout(ButtonRow(this, template_));
  request_->setFocus();
}

QString TRequestWizard::Request() const {
  // The text is returned as typed, without trimming.
  return request_->text();
}

}  // namespace quillet::app
