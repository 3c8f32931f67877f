// "Advanced Article Chooser Filters": the chooser's own rules in one modal
// dialog (hide incomplete files, the size limits, the blacklist and its
// entries, the hidden file extensions), and "Create or Edit Black List Item".
//
// The size limits, their switches and the blacklist switch take effect while
// the dialog is open; the other settings and the blacklist file are written
// with "Ok". The blacklist and the hidden extensions are read by the chooser
// while it builds a list on its builder thread, so every change here first
// quiesces the chooser's session.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/app_env.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTabWidget;

namespace quillet {
class TChooserSession;
}

namespace quillet::app {

class TBlacklistItemDialog final : public QDialog {
  Q_OBJECT

 public:
  // Empty text: a new item (scope "Any header").
  TBlacklistItemDialog(const QString& text, int scope, QWidget* parent);
  QLineEdit* TextField() const { return text_; }
  QRadioButton* ScopeButton(int scope) const { return scopes_[static_cast<size_t>(scope)]; }
  QString Text() const;
  int Scope() const;
  void accept() override;

 private:
  QLineEdit* text_;
  std::array<QRadioButton*, 3> scopes_{};
  QButtonGroup* scopeGroup_;
};

class TFiltersDialog final : public QDialog {
  Q_OBJECT

 public:
  // The extension groups of the "File Extensions" page, in order.
  struct TExtGroup {
    const char* name;
    std::vector<const char*> extensions;
  };
  static const std::vector<TExtGroup>& ExtensionGroups();
  static constexpr int64_t kMaxSize = 2000000000;
  enum TLimit { kMin = 0, kMax = 1 };
  enum TUnit { kBytes = 0, kKilobytes = 1, kMegabytes = 2 };

  // session: the chooser's, quiesced before the shared rules change (null:
  // none is building).
  TFiltersDialog(const TAppEnv& env, TChooserSession* session, QWidget* parent);

  QTabWidget* Pages() const { return pages_; }
  QCheckBox* HideIncomplete() const { return hideIncomplete_; }
  QCheckBox* BlacklistEnabled() const { return blacklistOn_; }
  QTableWidget* BlackList() const { return blackList_; }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* DeleteButton() const { return delete_; }
  QCheckBox* SizeEnabled(TLimit limit) const { return sizeOn_[limit]; }
  QLineEdit* SizeField(TLimit limit, TUnit unit) const { return sizeFields_[limit][unit]; }
  QCheckBox* ExtensionBox(const QString& ext) const;
  QCheckBox* GroupSwitch(const QString& name) const;
  QCheckBox* CustomEnabled() const { return customOn_; }
  QLineEdit* CustomText() const { return custom_; }
  // Whether the dialog changed a rule the chooser's list depends on (the
  // chooser then lists again, whichever way the dialog ended).
  bool RulesChanged() const { return rulesChanged_; }

  // "New", "Edit" (the first selected row) and "Delete" (every selected row).
  void NewItem();
  void EditItem();
  void DeleteItems();
  // "Ok": writes the blacklist when it changed and stores the settings.
  void accept() override;

  // The custom text's extensions: split at spaces and commas, one leading
  // '.' dropped, empty pieces skipped, lower case.
  static std::vector<std::string> CustomExtensions(const QString& text);
  // A size field's text in bytes: the leading number (none: 0, at most the
  // 32-bit limit) times the unit, at most kMaxSize.
  static int64_t SizeFromText(const QString& text, TUnit unit);

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildBlacklistPage();
  QWidget* BuildSizePage();
  QWidget* BuildExtensionPage();
  void FillBlacklist();
  void EnableBlacklistControls();
  void SetSizeFields(TLimit limit, int64_t bytes, int typedUnit);
  void SizeEdited(TLimit limit, TUnit unit);
  void SizeSwitched(TLimit limit);
  void GroupSwitched(size_t group);
  // The chooser builds nothing while a shared rule changes.
  void Quiesce();
  void SaveSettingsSoon();

  const TAppEnv& env_;
  TChooserSession* session_;
  bool rulesChanged_ = false;
  QTabWidget* pages_;
  QCheckBox* hideIncomplete_ = nullptr;
  QCheckBox* blacklistOn_ = nullptr;
  QTableWidget* blackList_ = nullptr;
  QPushButton* new_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* delete_ = nullptr;
  std::array<QCheckBox*, 2> sizeOn_{};
  std::array<std::array<QLineEdit*, 3>, 2> sizeFields_{};
  std::map<QString, QCheckBox*> extBoxes_;
  std::vector<QCheckBox*> groupSwitches_;
  QCheckBox* customOn_ = nullptr;
  QLineEdit* custom_ = nullptr;
};

}  // namespace quillet::app
