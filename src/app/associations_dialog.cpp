/*
 * Shows two tabs of check boxes. One tab holds the file types Quillet opens in its own windows,
 * kept as int fields of the configuration; the other holds the MIME types the desktop hands to
 * this program's command. The external boxes start from IsAssociated, and their starting states
 * are kept in initial_ so that Apply calls Associate or Unassociate only for rows the user
 * changed. Ok writes every internal box back to the configuration and closes the dialog only when
 * every desktop change succeeded.
 */
#include "app/associations_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/list_helpers.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "platform/paths.h"

namespace quillet::app {

namespace {

// One external row: the caption shown on the box and the MIME type registered with the desktop.
struct TExternalRow {
  const char* caption;
  const char* mimeType;
};
// A row's position is its index in external_ and initial_; more rows than kExternal would not
// compile.
constexpr TExternalRow kExternalRows[TAssociationsDialog::kExternal] = {
    {"NZB: newzbin index file", "application/x-nzb"},
    {"JPG, JPEG", "image/jpeg"},
    {"GIF", "image/gif"},
    {"BMP", "image/bmp"},
    {"PNG", "image/png"},
    {"WebP", "image/webp"},
};

// The captions and kInternalFields are paired by index: box i reads and writes field i, so the
// fifth box, NFO, is tied to intNfo.
constexpr const char* kInternalCaptions[TAssociationsDialog::kInternal] = {
    "NZB: newzbin index file", "JPG, JPEG", "GIF", "BMP", "NFO: info file", "PNG", "WebP"};

int TConfiguration::*const kInternalFields[TAssociationsDialog::kInternal] = {
    &TConfiguration::intNzb, &TConfiguration::intJpg, &TConfiguration::intGif, &TConfiguration::intBmp,
    &TConfiguration::intNfo, &TConfiguration::intPng, &TConfiguration::intWebp};

}  // namespace

// Uses the running program's file path, or "quillet" in the application's folder when that path is
// empty (encoded with Qt's file-name encoding), and AssociationCommand turns it into the desktop
// command.
std::string ThisProgramCommand() {
  std::string program = ProgramFilePath();
  if (program.empty())
    program =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/quillet")).toStdString();
  return AssociationCommand(program);
}

TAssociationsDialog::TAssociationsDialog(const TAppEnv& env, TAssocPlaces places, std::string command,
                                         QWidget* parent)
    : QDialog(parent), env_(env), places_(std::move(places)), command_(std::move(command)) {
  setWindowTitle(QStringLiteral("Configure File Associations"));
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);

  auto* internal = new QWidget(pages_);
  auto* il = new QVBoxLayout(internal);
  il->addWidget(
      IntroText(QStringLiteral("Open these files in Quillet's own windows when they are opened from "
                               "the queue or the history:"),
                internal));
  const TConfiguration& cfg = *env_.core.config;
  for (int i = 0; i < kInternal; ++i) {
    internal_[static_cast<size_t>(i)] = new QCheckBox(QString::fromLatin1(kInternalCaptions[i]), internal);
    // Any non-zero field value shows as ticked.
    internal_[static_cast<size_t>(i)]->setChecked(cfg.*kInternalFields[i] != 0);
    il->addWidget(internal_[static_cast<size_t>(i)]);
  }
  il->addStretch(1);

  auto* external = new QWidget(pages_);
  auto* el = new QVBoxLayout(external);
  el->addWidget(IntroText(QStringLiteral("Let the desktop open these files with Quillet (a file opened while "
                                         "Quillet runs goes to the running program):"),
                          external));
  for (int i = 0; i < kExternal; ++i) {
    // A box starts ticked only when the type is already associated with this command.
    const bool on = IsAssociated(places_, kExternalRows[i].mimeType, command_);
    initial_[static_cast<size_t>(i)] = on;
    external_[static_cast<size_t>(i)] =
        new QCheckBox(QString::fromLatin1(kExternalRows[i].caption), external);
    external_[static_cast<size_t>(i)]->setChecked(on);
    external_[static_cast<size_t>(i)]->setToolTip(QString::fromLatin1(kExternalRows[i].mimeType));
    el->addWidget(external_[static_cast<size_t>(i)]);
  }
  el->addStretch(1);

  pages_->addTab(internal, QStringLiteral("Internal Associations"));
  pages_->addTab(external, QStringLiteral("External Associations"));
  pages_->setCurrentIndex(0);
  layout->addWidget(pages_, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  layout->addWidget(buttons);
  // Ok runs Apply, and the dialog stays open when Apply fails, so pressing Ok again retries the
  // rows that failed.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Room for the two-line introduction above seven rows: a tab page does
  // not pass a wrapped label's height on to the dialog's own size.
  resize(440, 360);
}

bool TAssociationsDialog::Apply() {
  // The memory lives under the program key plus kMemoryKey in the settings store and goes to every
  // Associate and Unassociate call.
  const TAssocMemory memory{env_.store, env_.RegKey() + "\\" + kMemoryKey};
  std::string failed;
  for (int i = 0; i < kExternal; ++i) {
    const size_t k = static_cast<size_t>(i);
    const bool now = external_[k]->isChecked();
    if (now == initial_[k]) continue;
    std::string error;
    const bool ok = now ? Associate(places_, kExternalRows[i].mimeType, command_, memory, &error)
                        : Unassociate(places_, kExternalRows[i].mimeType, memory, &error);
    // A failed row keeps its old initial_ value so the next Ok tries it again; rows that succeed
    // update initial_ and are not redone. Each failure adds a line of the form "caption: error".
    if (!ok) {
      failed += std::string(kExternalRows[i].caption) + ": " + error + "\n";
      continue;
    }
    initial_[k] = now;
  }
  // The internal boxes are written back whether or not the desktop changes failed, and the saver,
  // when there is one, is told about the change.
  TConfiguration& cfg = *env_.core.config;
  for (int i = 0; i < kInternal; ++i)
    cfg.*kInternalFields[i] = internal_[static_cast<size_t>(i)]->isChecked() ? 1 : 0;
  if (env_.saver != nullptr) env_.saver->Changed();
  if (!failed.empty()) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         ("The desktop's associations could not all be changed:\n" + failed).c_str());
    return false;
  }
  return true;
}

}  // namespace quillet::app
