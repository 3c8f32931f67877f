/*
 * Two dialogs edit the rules that hide headers in the article chooser. The item dialog asks for
 * one blacklist text and one of three scopes, and refuses an empty text. The filters dialog has
 * four tabs: incomplete messages, the blacklist, minimum and maximum size, and file extensions.
 * Blacklist changes go into the blacklist manager at once, each after Quiesce. Size changes go
 * into the configuration at once and trigger a settings save. The incomplete switch, the extension
 * boxes, the custom text and the blacklist file are written only on Ok, and Cancel leaves the
 * immediate changes in place.
 */
#include "app/filter_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <set>

#include "app/list_helpers.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/chooser_session.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "queue/blacklist.h"

namespace quillet::app {

// ---- Create or Edit Black List Item ---------------------------------------------------

TBlacklistItemDialog::TBlacklistItemDialog(const QString& text, int scope, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Create or Edit Black List Item"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Text String:"), this));
  text_ = new QLineEdit(text, this);
  text_->setMinimumWidth(260);
  text_->setToolTip(
      QStringLiteral("Blocks every header containing this text; * stands for any run of "
                     "characters, ? for one character, \\ takes the next one as it is"));
  row->addWidget(text_, 1);
  layout->addLayout(row);
  auto* box = new QGroupBox(QStringLiteral("Scope"), this);
  auto* scopes = new QVBoxLayout(box);
  scopeGroup_ = new QButtonGroup(this);
  // Each radio button's id is its index, 0 to 2, in caption order, and Scope() returns that id.
  const char* captions[] = {"Any header (Subject, Author, etc)", "Author header only", "Subject header only"};
  for (int i = 0; i < 3; ++i) {
    scopes_[static_cast<size_t>(i)] = new QRadioButton(QString::fromLatin1(captions[i]), box);
    scopeGroup_->addButton(scopes_[static_cast<size_t>(i)], i);
    scopes->addWidget(scopes_[static_cast<size_t>(i)]);
  }
  // A scope outside 0..2 falls back to the first button: 5 selects "Any header".
  scopes_[static_cast<size_t>(scope >= 0 && scope <= 2 ? scope : 0)]->setChecked(true);
  layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AddCloseShortcuts(this);
}

QString TBlacklistItemDialog::Text() const {
  return text_->text();
}

int TBlacklistItemDialog::Scope() const {
  // checkedId is -1 when no button is checked, and max turns that into 0.
  return std::max(0, scopeGroup_->checkedId());
}

void TBlacklistItemDialog::accept() {
  // Only an empty text is refused, so a text of spaces passes. On refusal the dialog stays open
  // with focus back on the field.
  if (text_->text().isEmpty()) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please fill in the text string field");
    text_->setFocus();
    return;
  }
  QDialog::accept();
}

// ---- Advanced Article Chooser Filters -------------------------------------------------

const std::vector<TFiltersDialog::TExtGroup>& TFiltersDialog::ExtensionGroups() {
  // Built once, on the first call. A group's position in this list gives its grid cell on the
  // extensions tab (two per row), and GroupSwitched uses the same index.
  static const std::vector<TExtGroup> groups = {
      {"Executables", {"bat", "com", "exe", "scr", "vbs"}},
      {"Video", {"avi", "mpg", "mpeg", "wmv", "vob"}},
      {"Pictures", {"bmp", "gif", "jpg", "jpeg"}},
      {"Archive", {"rar", "zip"}},
      {"Sound", {"mp3", "wav"}},
      {"Other", {"nfo", "nzb", "par", "par2", "sfv"}},
  };
  return groups;
}

TFiltersDialog::TFiltersDialog(const TAppEnv& env, TChooserSession* session, QWidget* parent)
    : QDialog(parent), env_(env), session_(session) {
  setWindowTitle(QStringLiteral("Advanced Article Chooser Filters"));
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  // Index 1 must stay the Black List tab, which callers select by number.
  pages_->addTab(BuildGeneralPage(), QStringLiteral("General"));
  pages_->addTab(BuildBlacklistPage(), QStringLiteral("Black List"));
  pages_->addTab(BuildSizePage(), QStringLiteral("Message Size"));
  pages_->addTab(BuildExtensionPage(), QStringLiteral("File Extensions"));
  layout->addWidget(pages_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AddCloseShortcuts(this);
  resize(560, 460);
}

QWidget* TFiltersDialog::BuildGeneralPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  hideIncomplete_ = new QCheckBox(QStringLiteral("Hide Incomplete Multi-Part Messages"), page);
  hideIncomplete_->setToolTip(QStringLiteral(
      "Files of which the group holds fewer parts than their subject announces are not listed"));
  hideIncomplete_->setChecked(env_.core.config->chooserHideIncomplete != 0);
  layout->addWidget(hideIncomplete_);
  layout->addStretch();
  return page;
}

QWidget* TFiltersDialog::BuildBlacklistPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  blacklistOn_ = new QCheckBox(QStringLiteral("Enable Black List"), page);
  blacklistOn_->setToolTip(
      QStringLiteral("Hide the headers whose subject or author contains one of the texts below"));
  blacklistOn_->setChecked(env_.core.blacklist->Enabled());
  layout->addWidget(blacklistOn_);
  auto* body = new QHBoxLayout;
  blackList_ = new QTableWidget(0, 2, page);
  blackList_->setHorizontalHeaderLabels({QStringLiteral("Text String"), QStringLiteral("Scope")});
  blackList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  blackList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  blackList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  blackList_->verticalHeader()->hide();
  blackList_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  blackList_->setColumnWidth(1, 110);
  body->addWidget(blackList_, 1);
  auto* buttons = new QVBoxLayout;
  new_ = new QPushButton(QStringLiteral("New"), page);
  edit_ = new QPushButton(QStringLiteral("Edit"), page);
  delete_ = new QPushButton(QStringLiteral("Delete"), page);
  new_->setToolTip(QStringLiteral("Add a text to the black list"));
  edit_->setToolTip(QStringLiteral("Change the selected text or its scope"));
  delete_->setToolTip(QStringLiteral("Remove the selected texts from the black list"));
  for (QPushButton* b : {new_, edit_, delete_}) buttons->addWidget(b);
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);
  // The toggle takes effect before Ok. Quiesce runs first, then the manager is switched, then the
  // list and its buttons are enabled or disabled to match the box.
  connect(blacklistOn_, &QCheckBox::toggled, this, [this](bool on) {
    Quiesce();
    env_.core.blacklist->SetEnabled(on);
    EnableBlacklistControls();
  });
  connect(new_, &QPushButton::clicked, this, [this] { NewItem(); });
  connect(edit_, &QPushButton::clicked, this, [this] { EditItem(); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteItems(); });
  connect(blackList_, &QTableWidget::cellDoubleClicked, this, [this] { EditItem(); });
  FillBlacklist();
  EnableBlacklistControls();
  return page;
}

void TFiltersDialog::FillBlacklist() {
  TBlackListManager& b = *env_.core.blacklist;
  const auto& items = b.Items();
  // Rows are rebuilt from the manager after every change, so row i is entry i. EditItem and
  // DeleteItems depend on this when they pass row numbers back to the manager.
  blackList_->setRowCount(static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const int row = static_cast<int>(i);
    blackList_->setItem(row, 0, new QTableWidgetItem(FromBytes(items[i].text)));
    blackList_->setItem(
        row, 1, new QTableWidgetItem(QString::fromLatin1(TBlackListManager::ScopeName(items[i].scope))));
  }
}

void TFiltersDialog::EnableBlacklistControls() {
  const bool on = blacklistOn_->isChecked();
  // The list is spelled as initializer_list<QWidget*> because the four widgets have different
  // types, and a plain braced list could not deduce one element type.
  for (QWidget* w : std::initializer_list<QWidget*>{blackList_, new_, edit_, delete_}) w->setEnabled(on);
}

void TFiltersDialog::NewItem() {
  TBlacklistItemDialog item(QString(), kScopeAny, this);
  PlaceOverOwner(this, &item);
  if (item.exec() != QDialog::Accepted) return;
  Quiesce();
  env_.core.blacklist->Add(ToBytes(item.Text()), item.Scope());
  FillBlacklist();
}

void TFiltersDialog::EditItem() {
  QModelIndexList rows = blackList_->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please select an item in the list");
    return;
  }
  // With several rows selected, only the topmost one is edited.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  const TBlackListManager::TItem* entry = env_.core.blacklist->EntryAt(rows.front().row());
  if (entry == nullptr) return;
  // The text is copied before the dialog runs. The edit then removes the entry by that old text
  // and adds the new text and scope as a fresh entry.
  const std::string oldText = entry->text;
  TBlacklistItemDialog item(FromBytes(entry->text), entry->scope, this);
  PlaceOverOwner(this, &item);
  if (item.exec() != QDialog::Accepted) return;
  Quiesce();
  env_.core.blacklist->Remove(oldText);
  env_.core.blacklist->Add(ToBytes(item.Text()), item.Scope());
  FillBlacklist();
}

void TFiltersDialog::DeleteItems() {
  TViewSelection view;
  view.rowCount = blackList_->rowCount();
  for (const QModelIndex& idx : blackList_->selectionModel()->selectedRows())
    view.selectedRows.push_back(idx.row());
  // RemoveSelected receives the row count and the selected row numbers in ascending order.
  std::sort(view.selectedRows.begin(), view.selectedRows.end());
  // With nothing selected, nothing is removed and Quiesce is not called.
  if (view.selectedRows.empty()) return;
  Quiesce();
  env_.core.blacklist->RemoveSelected(view);
  FillBlacklist();
}

QWidget* TFiltersDialog::BuildSizePage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  const TConfiguration& cfg = *env_.core.config;
  const char* captions[] = {"Enable Minimum Size Filter", "Enable Maximum Size Filter"};
  const char* tips[] = {"Hide files smaller than this", "Hide files larger than this"};
  const char* units[] = {"Bytes", "KB", "MB"};
  // Digits only: a size is never negative.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  for (int l = 0; l < 2; ++l) {
    const auto limit = static_cast<TLimit>(l);
    auto* box = new QGroupBox(page);
    auto* grid = new QGridLayout(box);
    sizeOn_[limit] = new QCheckBox(QString::fromLatin1(captions[l]), box);
    sizeOn_[limit]->setToolTip(QString::fromLatin1(tips[l]));
    grid->addWidget(sizeOn_[limit], 0, 0, 1, 6);
    // Each limit has three fields (Bytes, KB, MB) that show the same size, so typing in one
    // rewrites the other two.
    for (int u = 0; u < 3; ++u) {
      auto* field = new QLineEdit(box);
      field->setValidator(digits);
      field->setMaxLength(12);
      field->setAlignment(Qt::AlignRight);
      sizeFields_[limit][static_cast<size_t>(u)] = field;
      grid->addWidget(field, 1, u * 2);
      grid->addWidget(new QLabel(QString::fromLatin1(units[u]), box), 1, u * 2 + 1);
      // textEdited fires only on user typing, not on setText, so the rewrites done by
      // SetSizeFields do not trigger this again.
      connect(field, &QLineEdit::textEdited, this,
              [this, limit, u] { SizeEdited(limit, static_cast<TUnit>(u)); });
    }
    layout->addWidget(box);
    sizeOn_[limit]->setChecked((limit == kMin ? cfg.chooserMinSizeEnable : cfg.chooserMaxSizeEnable) != 0);
    // -1 as typedUnit matches no field, so all three are filled from the stored size.
    SetSizeFields(limit, limit == kMin ? cfg.chooserMinSize : cfg.chooserMaxSize, -1);
    for (QLineEdit* f : sizeFields_[limit]) f->setEnabled(sizeOn_[limit]->isChecked());
    // Connected after the box is set from the configuration, so the initial state does not trigger
    // a save.
    connect(sizeOn_[limit], &QCheckBox::toggled, this, [this, limit] { SizeSwitched(limit); });
  }
  layout->addStretch();
  return page;
}

int64_t TFiltersDialog::SizeFromText(const QString& text, TUnit unit) {
  // The leading run of digits, as a 32-bit number (more saturates).
  int64_t n = 0;
  for (QChar c : text.trimmed()) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    // Each step clamps at INT32_MAX, so a long digit run stops at 2147483647 instead of
    // overflowing. Reading stops at the first non-digit: " 7x" gives 7.
    n = std::min<int64_t>(n * 10 + (c.unicode() - '0'), INT32_MAX);
  }
  const int64_t factor = unit == kBytes ? 1 : unit == kKilobytes ? 1024 : 1024 * 1024;
  // 12 in KB gives 12 * 1024 = 12288 bytes. A negative result or one above kMaxSize becomes
  // kMaxSize.
  const int64_t bytes = n * factor;
  return bytes < 0 || bytes > kMaxSize ? kMaxSize : bytes;
}

void TFiltersDialog::SetSizeFields(TLimit limit, int64_t bytes, int typedUnit) {
  // Values truncate: 1536000 bytes shows as 1500 KB and 1 MB.
  const int64_t values[] = {bytes, bytes / 1024, bytes / (1024 * 1024)};
  for (int u = 0; u < 3; ++u) {
    if (u == typedUnit) continue;  // keeps what was typed
    sizeFields_[limit][static_cast<size_t>(u)]->setText(QString::number(values[u]));
  }
}

void TFiltersDialog::SizeEdited(TLimit limit, TUnit unit) {
  // Typing 2 in the MB field stores 2097152 bytes and sets Bytes to 2097152 and KB to 2048, while
  // the MB text stays as typed.
  const int64_t bytes = SizeFromText(sizeFields_[limit][unit]->text(), unit);
  SetSizeFields(limit, bytes, unit);
  TConfiguration& cfg = *env_.core.config;
  (limit == kMin ? cfg.chooserMinSize : cfg.chooserMaxSize) = static_cast<int>(bytes);
  rulesChanged_ = true;
  // Writes through the settings saver when there is one; otherwise the configuration is saved at
  // once.
  SaveSettingsSoon();
}

void TFiltersDialog::SizeSwitched(TLimit limit) {
  const bool on = sizeOn_[limit]->isChecked();
  for (QLineEdit* f : sizeFields_[limit]) f->setEnabled(on);
  TConfiguration& cfg = *env_.core.config;
  (limit == kMin ? cfg.chooserMinSizeEnable : cfg.chooserMaxSizeEnable) = on ? 1 : 0;
  rulesChanged_ = true;
  SaveSettingsSoon();
}

QWidget* TFiltersDialog::BuildExtensionPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* grid = new QGridLayout;
  TConfiguration& cfg = *env_.core.config;
  const auto& groups = ExtensionGroups();
  for (size_t g = 0; g < groups.size(); ++g) {
    auto* box = new QGroupBox(page);
    auto* inner = new QVBoxLayout(box);
    auto* all = new QCheckBox(QString::fromLatin1(groups[g].name), box);
    QFont bold = all->font();
    bold.setBold(true);
    all->setFont(bold);
    all->setToolTip(QStringLiteral("Hide every file type of this group"));
    inner->addWidget(all);
    auto* members = new QHBoxLayout;
    // allOn stays true only when every member box is ticked. In that case the members are also
    // greyed out, matching what GroupSwitched does.
    bool allOn = true;
    for (const char* ext : groups[g].extensions) {
      auto* cb = new QCheckBox(QString::fromLatin1(ext), box);
      cb->setChecked(cfg.IsExtBlacklisted(ext));
      allOn = allOn && cb->isChecked();
      extBoxes_[QString::fromLatin1(ext)] = cb;
      members->addWidget(cb);
    }
    members->addStretch();
    inner->addLayout(members);
    groupSwitches_.push_back(all);
    // A group whose members are all hidden shows as ticked.
    if (allOn) {
      all->setChecked(true);
      for (const char* ext : groups[g].extensions) extBoxes_[QString::fromLatin1(ext)]->setEnabled(false);
    }
    // Connected after the initial tick, so setting up the group does not run GroupSwitched.
    connect(all, &QCheckBox::toggled, this, [this, g] { GroupSwitched(g); });
    grid->addWidget(box, static_cast<int>(g / 2), static_cast<int>(g % 2));
  }
  layout->addLayout(grid);
  customOn_ = new QCheckBox(
      QStringLiteral("Custom: Enter any extensions that you want excluded below, separeted by commas:"),
      page);
  customOn_->setChecked(cfg.extBlackCustomEnable != 0);
  layout->addWidget(customOn_);
  custom_ = new QLineEdit(FromBytes(cfg.extBlackCustom), page);
  custom_->setPlaceholderText(QStringLiteral("iso, .img, txt"));
  custom_->setEnabled(customOn_->isChecked());
  // The custom field is enabled exactly while its box is ticked.
  connect(customOn_, &QCheckBox::toggled, custom_, &QWidget::setEnabled);
  layout->addWidget(custom_);
  layout->addStretch();
  return page;
}

void TFiltersDialog::GroupSwitched(size_t group) {
  const bool on = groupSwitches_[group]->isChecked();
  for (const char* ext : ExtensionGroups()[group].extensions) {
    QCheckBox* cb = extBoxes_[QString::fromLatin1(ext)];
    // Unticking a group unticks and re-enables every member, rather than restoring what each
    // member was before.
    cb->setChecked(on);
    cb->setEnabled(!on);
  }
}

QCheckBox* TFiltersDialog::ExtensionBox(const QString& ext) const {
  const auto it = extBoxes_.find(ext);
  return it == extBoxes_.end() ? nullptr : it->second;
}

QCheckBox* TFiltersDialog::GroupSwitch(const QString& name) const {
  // Looked up by the group's caption, such as "Video". Returns null when no group box has that
  // text.
  for (QCheckBox* cb : groupSwitches_)
    if (cb->text() == name) return cb;
  return nullptr;
}

std::vector<std::string> TFiltersDialog::CustomExtensions(const QString& text) {
  std::vector<std::string> out;
  // Splits on spaces and commas, drops one leading dot and lower-cases each piece: " .ISO,
  // img,,txt" gives iso, img, txt. A lone "." ends up empty and is dropped.
  for (QString piece : text.split(QRegularExpression(QStringLiteral("[ ,]")), Qt::SkipEmptyParts)) {
    if (piece.startsWith(QLatin1Char('.'))) piece.remove(0, 1);
    if (!piece.isEmpty()) out.push_back(ToBytes(piece.toLower()));
  }
  return out;
}

void TFiltersDialog::Quiesce() {
  if (session_ != nullptr) session_->Quiesce();
  // rulesChanged_ is set even when there is no session.
  rulesChanged_ = true;
}

void TFiltersDialog::SaveSettingsSoon() {
  if (env_.saver != nullptr)
    env_.saver->Changed();
  else
    env_.core.config->Save();
}

void TFiltersDialog::accept() {
  TConfiguration& cfg = *env_.core.config;
  TBlackListManager& blacklist = *env_.core.blacklist;
  Quiesce();
  // The blacklist is saved only if it changed. If the save fails, the dialog still closes and the
  // other settings below are still applied.
  if (blacklist.Modified() && !blacklist.Save()) {
    // The entries stay as they are (and marked changed): the next "Ok"
    // writes them again.
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"),
                         "Unable to write the black list to %s", blacklist.Path().c_str());
  }
  cfg.chooserHideIncomplete = hideIncomplete_->isChecked() ? 1 : 0;
  // Every extension that has its own box writes its state, ticked or not.
  for (const auto& [ext, cb] : extBoxes_) cfg.SetExtBlacklisted(ToBytes(ext), cb->isChecked());
  // The hidden set follows the custom text: an extension the old text named
  // and the new one does not is shown again, unless its own box hides it.
  std::set<std::string> now;
  if (customOn_->isChecked())
    for (const std::string& ext : CustomExtensions(custom_->text())) now.insert(ext);
  // Old custom names could hide anything only while the old list was enabled, so only then are
  // they unhidden. With old text "iso, img" and new text "iso", img is shown again unless img has
  // its own box.
  if (cfg.extBlackCustomEnable != 0) {
    for (const std::string& ext : CustomExtensions(FromBytes(cfg.extBlackCustom))) {
      if (now.count(ext) == 0 && extBoxes_.count(FromBytes(ext)) == 0) cfg.SetExtBlacklisted(ext, false);
    }
  }
  // Written after the box loop, so a custom name that also has a box (such as "zip") stays hidden
  // even when its box is unticked.
  for (const std::string& ext : now) cfg.SetExtBlacklisted(ext, true);
  cfg.extBlackCustomEnable = customOn_->isChecked() ? 1 : 0;
  // The custom text is stored as typed; the parsed form is used only for the hidden set.
  TConfiguration::SetText(cfg.extBlackCustom, ToBytes(custom_->text()));
  SaveSettingsSoon();
  QDialog::accept();
}

}  // namespace quillet::app
