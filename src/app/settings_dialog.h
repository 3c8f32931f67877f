// The settings dialog ("Configuration Wizard"): a column of links on the
// left, grouped by subject, and one page per link on the right (no tabs:
// the links are the way between pages; the current one is bold). "Ok" checks
// every value through the configuration's own checks (the ones quillet-cli
// config uses), changes all of them or none, saves, and applies the look;
// "Cancel" changes nothing but what the "Clean-up Now" buttons, the list
// customizer and the "Servers" list (the account page's own list, whose
// changes land at once there too) did at once.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <vector>

#include "app/app_env.h"
#include "platform/messages.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableView;

namespace quillet {
struct TTaskNotice;
}

namespace quillet::app {

class TConnTester;
class TServerList;

class TSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  enum TPageNumber {
    kPageDownloadDir = 1,
    kPageClassification,
    kPageThreads,
    kPageDebugging,
    kPageTimeouts,
    kPageProgramDirs,
    kPageMisc,
    kPageLists,
    kPageSkin,
    kPagePrivacy,
    kPageIncomplete,
    kPageHeaderLimits,
    kPagePostProcessing,
    kPageServers,
    kPageCount = kPageServers
  };
  static constexpr const char* kTitle = "Configuration Wizard";

  // What the dialog reaches of the main window: the three lists the list
  // customizer edits (group list, chooser, queue; any may be null) and the
  // chooser's search box history to empty.
  // The connection test of the Servers page reports to resultWindow; its
  // report comes back through OnConnTestResult.
  struct TTargets {
    std::array<QTableView*, 3> lists{};
    std::function<void()> clearChooserSearch;
    TWnd resultWindow{};
  };

  TSettingsDialog(const TAppEnv& env, TTargets targets, int page, QWidget* parent);

  // Whether this build has the page (the post-processing page needs the
  // post-processing settings).
  static bool PageAvailable(int page);
  // Shows the page with this number; any other number, or a page this build
  // does not have, does nothing.
  void ShowPage(int page);
  int CurrentPage() const { return current_; }
  // nullptr for a page this build does not have.
  QAbstractButton* Link(int page) const { return links_.at(static_cast<size_t>(page - 1)); }
  // The controls by the name of the setting they edit (the value name in the
  // settings store), e.g. "numthreads"; the radio buttons as "classify0",
  // "classify1", "classify2" and "skin-1" to "skin4".
  QWidget* Control(const QString& name) const;
  QPushButton* CleanUpButton(int index) const { return cleanUp_.at(static_cast<size_t>(index)); }
  QPushButton* CustomizeButton(int list) const { return customize_.at(static_cast<size_t>(list)); }
  QLabel* SkinPicture(int skin) const { return skinPictures_.at(static_cast<size_t>(skin + 1)); }
  QPushButton* OkButton() const { return ok_; }
  TServerList* Servers() const { return servers_; }
  TConnTester* ServerTester() const { return tester_; }
  void OnConnTestResult(const TTaskNotice& notice);

  // "Ok": checks and applies every control; false (with the message shown
  // and nothing changed) when a value is refused.
  bool Apply();

 signals:
  // The configuration took the dialog's values and was saved.
  void Applied();
  // The Servers page changed the server list (server 1 is the account).
  void ServersChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* AddPage(int page, const QString& title);
  void BuildPages();
  void Fill();
  void BrowseInto(QLineEdit* edit);
  void ThreadsChanged();
  void CleanUp(int index);

  const TAppEnv& env_;
  TTargets targets_;
  int current_ = 0;
  std::vector<QAbstractButton*> links_;
  QStackedWidget* stack_ = nullptr;
  std::vector<QWidget*> pages_;
  QLineEdit* downloadDir_ = nullptr;
  QLineEdit* groupDir_ = nullptr;
  QLineEdit* workDir_ = nullptr;
  QButtonGroup* classify_ = nullptr;
  QComboBox* threads_ = nullptr;
  QComboBox* postThreads_ = nullptr;
  QSpinBox* retry_ = nullptr;
  QSpinBox* connectRetry_ = nullptr;
  QSpinBox* connectDelay_ = nullptr;
  QCheckBox* limitHeaders_ = nullptr;
  QLineEdit* headerLimit_ = nullptr;
  QButtonGroup* skins_ = nullptr;
  std::vector<QLabel*> skinPictures_;
  std::vector<QPushButton*> cleanUp_;
  std::vector<QPushButton*> customize_;
  QPushButton* ok_ = nullptr;
  TServerList* servers_ = nullptr;
  TConnTester* tester_ = nullptr;
};

// Opens the settings dialog over owner on the page with this number (the
// first page for a number without one), modally; on "Ok" the look is
// applied to the main window.
class TMainWindow;
void ShowSettings(const TAppEnv& env, TMainWindow* owner, int page);

}  // namespace quillet::app
