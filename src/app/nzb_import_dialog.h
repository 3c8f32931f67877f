// "Import NZB File": the files of one NZB document with a check box each,
// and three things to do with the ticked ones: check on the server that
// their articles exist ("Validate"), queue them ("Download"), or add them as
// a pseudo-group whose headers the chooser lists ("Import As Grp").
//
// Validation runs on the validator's thread while downloads go on; its
// answers come back through the dialog's own message port, so an answer that
// arrives after the dialog closed is dropped with the port (the request
// travels jointly owned and is freed with the message). Closing the dialog
// while answers are outstanding cancels the dialog's requests.
#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <vector>

#include "app/app_env.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace quillet {
class TNewsGroup;
class TNzb;
struct TNzbFile;
struct TValidateResult;
}  // namespace quillet

namespace quillet::app {

class TMessagePort;

class TNzbImportDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Import NZB File";
  enum TColumn { kColFile, kColSize, kColResult, kColMissing, kColSubject };

  // nzb: a document the NZB store keeps for the life of the program.
  TNzbImportDialog(const TAppEnv& env, const TNzb& nzb, QWidget* parent);
  ~TNzbImportDialog() override;

  QTableWidget* List() const { return list_; }
  QPushButton* ValidateButton() const { return validate_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* DownloadButton() const { return download_; }
  QPushButton* ImportButton() const { return import_; }
  QProgressBar* Progress() const { return progress_; }
  int Pending() const { return pending_; }
  TMessagePort* Port() const { return port_; }
  const TNzb& Nzb() const { return nzb_; }

  // Row checks ("Select All", "Select None", "Invert Selection").
  void SetChecked(int row, bool on);
  bool Checked(int row) const;

  // "Validate": the ticked files go to the validator.
  void Validate();
  // Cancels the dialog's outstanding checks.
  void StopValidation();
  // "Download": queues the ticked files and closes; false (the dialog stays)
  // when nothing could be queued.
  bool Download();
  // "Import As Grp": the ticked files become headers of "NZB: <file name>";
  // returns the group (null when nothing was ticked) and closes.
  TNewsGroup* ImportAsGroup();

 signals:
  // The files were imported as the group (the main window shows it).
  void ImportedAsGroup(quillet::TNewsGroup* group);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void OnValidateResult(const TValidateResult& result);
  std::vector<const TNzbFile*> TickedFiles() const;
  void UpdateProgress();
  void CancelOutstanding();

  const TAppEnv& env_;
  const TNzb& nzb_;
  TMessagePort* port_;
  QTableWidget* list_;
  QLabel* status_;
  QProgressBar* progress_;
  QPushButton* validate_;
  QPushButton* stop_;
  QPushButton* download_;
  QPushButton* import_;
  int pending_ = 0;
  int sent_ = 0;
  std::map<const TNzbFile*, int> rowOf_;
};

}  // namespace quillet::app
