// The small dialogs of the program's shell: the list customizer, the folder
// browser, the stored-server chooser, the encryption confirmation, the
// lines-per-part dialog, the delete-folder confirmation, the plain
// confirmation box and the about box. Each comes as a dialog class (for
// tests and screenshots) and a function that places it over its owner and
// runs it modally.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/app_env.h"
#include "app/widget_utils.h"
#include "common/server_recall.h"
#include "quillet_version.h"

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTreeView;

namespace quillet {
class TConfiguration;
}

namespace quillet::app {

// ---- List customizer ----------------------------------------------------------------------
class TListCustomizer final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "List Customizer";
  TListCustomizer(QTableView* target, QWidget* parent);

  QTableWidget* Table() const { return table_; }
  QLineEdit* CaptionEdit() const { return caption_; }
  QSpinBox* WidthBox() const { return width_; }
  QComboBox* AlignBox() const { return align_; }
  QPushButton* UpButton() const { return up_; }
  QPushButton* DownButton() const { return down_; }
  // "Ok": the target's columns become the table's rows, in their order.
  void ApplyToTarget();

 private:
  void RowSelected();
  void EditChanged();

  QTableView* target_;
  QTableWidget* table_;
  QLineEdit* caption_;
  QSpinBox* width_;
  QComboBox* align_;
  QPushButton* up_;
  QPushButton* down_;
  bool filling_ = false;
};
// True when the columns were changed ("Ok").
bool CustomizeColumns(QWidget* owner, QTableView* view);

// ---- Folder browser -----------------------------------------------------------------------
class TDirectoryBrowser final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Select Directory";
  // Opens on start when that folder exists, else on the home folder.
  TDirectoryBrowser(const QString& start, QWidget* parent);

  QComboBox* Places() const { return places_; }
  QTreeView* Tree() const { return tree_; }
  QLineEdit* DirectoryEdit() const { return directory_; }
  QPushButton* CreateButton() const { return create_; }
  // Creates name (with any folders it names) below the folder of the
  // "Directory:" box and moves there; false, with the reason shown, when it
  // cannot be created.
  bool CreateDirectory(const QString& name);
  void GoTo(const QString& folder);

 private:
  QComboBox* places_;
  QTreeView* tree_;
  QFileSystemModel* model_;
  QLineEdit* directory_;
  QPushButton* create_;
};
// On "Ok" the edit box takes the chosen folder; true then.
bool BrowseForDirectory(QWidget* owner, QLineEdit* edit);

// ---- Stored servers ------------------------------------------------------------------------
class TRecallDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Recall Server Settings";
  TRecallDialog(std::vector<TStoredServer> rows, QWidget* parent);

  QTableWidget* List() const { return list_; }
  const std::vector<TStoredServer>& Rows() const { return rows_; }
  const TStoredServer& Chosen() const { return chosen_; }
  // "Recall" and "Delete"; without a selected row they say so and do nothing.
  void Recall();
  void DeleteSelected();

 private:
  void FillList();

  std::vector<TStoredServer> rows_;
  TStoredServer chosen_;
  QTableWidget* list_;
};
// Adds the account to the stored servers of the program key (one row per
// server name); false when it could not be stored.
bool StoreServer(const TAppEnv& env, const TStoredServer& server);
// Shows the stored servers; true with *out filled on "Recall". The list,
// with any deletions, is saved again in every case.
bool RecallServer(QWidget* owner, const TAppEnv& env, TStoredServer* out);

// ---- Encryption confirmation ----------------------------------------------------------------
inline constexpr const char* kSslConfirmTitle = "Confirm Encrypted Usenet Preference";
inline constexpr const char* kSslConfirmText =
    "Encrypted Usenet protects your connection to the news server from being read or changed on the way. "
    "Not every server offers it, and some providers charge extra for it. Turning it on for a server that "
    "does not offer it stops Quillet from connecting at all.\n\nAre you sure?";
// "Yes" answers true.
bool ConfirmSsl(QWidget* owner);

// ---- Lines per part -------------------------------------------------------------------------
class TLinesPerPartDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Set Lines Per Part";
  TLinesPerPartDialog(int lines, QWidget* parent);

  QLineEdit* LinesEdit() const { return lines_; }
  QLabel* FileBytes() const { return fileBytes_; }
  QLabel* EncodedBytes() const { return encodedBytes_; }
  // The box as a number (0 when it is none), limited to the allowed range.
  int Value() const;

 private:
  void Update();

  QLineEdit* lines_;
  QLabel* fileBytes_;
  QLabel* encodedBytes_;
};
// On "Ok" stores the value in multiLPP and saves; true then.
bool SetLinesPerPart(QWidget* owner, const TAppEnv& env);

// ---- Delete-folder confirmation --------------------------------------------------------------
class TDeleteFolderDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Delete Files and Folder - Confirmation";
  // settingsKey: where the two choices are remembered ("nukedir_recycle",
  // "nukedir_recurse"); removeFolder: the folder itself goes too.
  TDeleteFolderDialog(TSettingsStore& store, const std::string& folder, const std::string& settingsKey,
                      bool removeFolder, QWidget* parent);

  QCheckBox* RecycleCheck() const { return recycle_; }
  QCheckBox* RecurseCheck() const { return recurse_; }
  QPushButton* DeleteButton() const { return delete_; }
  // "Ok -- DELETE files and folder": deletes; false, with the error shown,
  // when something could not be deleted.
  bool DeleteNow();

 private:
  void StoreChoices();

  TSettingsStore& store_;
  std::string folder_;
  std::string settingsKey_;
  bool removeFolder_;
  QCheckBox* recycle_;
  QCheckBox* recurse_;
  QPushButton* delete_;
};
// True when the folder was deleted as asked.
bool ConfirmDeleteFolder(QWidget* owner, TSettingsStore& store, const std::string& folder,
                         const std::string& settingsKey, bool removeFolder);

// ---- Plain confirmation ---------------------------------------------------------------------
class TConfirmBox final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Confirm!";
  TConfirmBox(const QString& message, QWidget* parent);
};
// "Ok" answers true. Rings the bell on opening unless sound is a yes/no style.
bool ConfirmBox(QWidget* owner, const QString& message, TBoxStyle sound);

// ---- About box ------------------------------------------------------------------------------
class TAboutBox final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "About Quillet Newsgroup Downloader";
  static constexpr const char* kVersion = QUILLET_VERSION;
  static constexpr const char* kWebAddress = "https://www.corvane.net/quillet/";
  static constexpr const char* kLicence =
      "Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later).";
  explicit TAboutBox(QWidget* parent);
  QLabel* Link() const { return link_; }

 private:
  QLabel* link_;
};
void ShowAbout(QWidget* owner);

}  // namespace quillet::app
