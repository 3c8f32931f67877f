// Windows that look into the header store: "Message Header Information" (one
// record with its flags and parts, and for a queue or history entry the
// download result with Open, Delete and Import NZB for the decoded file),
// "Newsgroup Details" (one group's counters and its store) and the modal
// "Reload Headers" question. All run on the main thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <map>
#include <string>

#include "app/app_env.h"
#include "queue/header_queue.h"

class QFormLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace quillet {
class TNewsGroup;
struct THeaderRec;
}  // namespace quillet

namespace quillet::app {

class THeaderInfoWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Message Header Information";

  // A record of a group's store (the chooser's "Details").
  THeaderInfoWindow(const TAppEnv& env, THeaderRec* record, TNewsGroup* group, QWidget* owner);
  // A queue or history entry (list's "Details"); the window holds a
  // reference to it while it is open.
  THeaderInfoWindow(const TAppEnv& env, THeaderQueue& list, TQueueEntryRef entry, QWidget* owner);
  ~THeaderInfoWindow() override;

  // The value shown beside a caption ("Subject:", "Task Status:", ...).
  QString Field(const QString& caption) const;
  // The label of a flag ("OnDisk", "Del/Incomp", ...): enabled when set.
  QLabel* FlagLabel(const QString& name) const;
  QTableWidget* Parts() const { return parts_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* DeleteButton() const { return delete_; }
  QPushButton* ImportButton() const { return import_; }
  // The decoded file's full path (empty: none).
  const QString& FilePath() const { return filePath_; }

  // "Delete": asks, marks the record Deleted, removes the file (to the
  // trash with the recycle setting) and updates the buttons.
  void DeleteFile();
  // Enables Open, Delete and Import NZB while the file exists.
  void UpdateButtons();

  // "Date:" text of a record's date: local time as "Tue Dec 11 18:40:12
  // 2012", or "bogus date" when it has none or lies outside 1900..2038.
  static QString DateText(int64_t date);

 signals:
  // "Import NZB" was pressed for the decoded file.
  void ImportNzb(const QString& path);

 private:
  void Build(const THeaderRec& record, TNewsGroup* group, const TQueueEntry* entry);
  void AddField(QFormLayout* form, const QString& caption, const QString& value);

  const TAppEnv& env_;
  THeaderQueue* list_ = nullptr;
  TQueueEntryRef entry_;
  THeaderRec* record_ = nullptr;
  QString filePath_;
  std::map<QString, QLabel*> fields_;
  std::map<QString, QLabel*> flags_;
  QTableWidget* parts_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* import_ = nullptr;
};

class TGroupDetailsWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Newsgroup Details";

  TGroupDetailsWindow(const TAppEnv& env, TNewsGroup* group, QWidget* owner);
  QString Field(const QString& caption) const;
  QPushButton* RefreshButton() const { return refresh_; }
  // Reads the group's counters again ("Refresh").
  void Fill();

 private:
  const TAppEnv& env_;
  TNewsGroup* group_;
  std::map<QString, QLabel*> fields_;
  QPushButton* refresh_;
};

class TReloadHeadersDialog final : public QDialog {
  Q_OBJECT

 public:
  enum TChoice { kNone, kScan, kReload };

  explicit TReloadHeadersDialog(QWidget* parent);
  TChoice Choice() const { return choice_; }
  QPushButton* ScanButton() const { return scan_; }
  QPushButton* ReloadButton() const { return reload_; }

 private:
  TChoice choice_ = kNone;
  QPushButton* scan_;
  QPushButton* reload_;
};

}  // namespace quillet::app
