// The multi-group search: the dialog that asks for the text and the age,
// the results window (the chooser's columns with the group, picking into the
// queue, reading, details) and its progress window. The search itself is
// the core's TGlobalSearch on a thread of its own; the results window owns
// it, reads its result only once it has ended, and cancels and waits for it
// when closed.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "app/app_env.h"
#include "app/header_models.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quillet {
class TGlobalSearch;
struct THeaderChange;
class TUserInterface;
}  // namespace quillet

namespace quillet::app {

class TMessagePort;
class TQueuePanel;
class TReaderWindow;
class THeaderInfoWindow;

class TSearchDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Multi-Newsgroup Search";
  static constexpr const char* kHistorySetting = "comboboxchoosersearch_global";
  TSearchDialog(const TAppEnv& env, QWidget* parent);

  QComboBox* SearchBox() const { return search_; }
  QComboBox* AgeBox() const { return age_; }
  QPushButton* OkButton() const { return ok_; }
  // The text as the filter takes it (lower case) and the age choice.
  std::string SearchText() const;
  int AgeMode() const;

 protected:
  void accept() override;

 private:
  const TAppEnv& env_;
  QComboBox* search_;
  QComboBox* age_;
  QPushButton* ok_;
};

class TSearchProgressWindow final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Multi-Newsgroup Search Progress";
  explicit TSearchProgressWindow(QWidget* parent);
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  void CancelRequested();

 protected:
  // Escape or the close box cancel the search too.
  void reject() override;

 private:
  QProgressBar* bar_;
  QPushButton* cancel_;
};

// The merged result's rows: the chooser's columns, each row drawn with its
// own group.
class TSearchResultsModel final : public THeaderListModel {
  Q_OBJECT

 public:
  TSearchResultsModel(TGlobalSearch& search, TPSTable& strings, QObject* parent);
  // Takes the result's row count (or 0 while a search runs).
  void Reload();

 protected:
  THeaderRow BuildRow(int row, const std::vector<int>& codes) const override;

 private:
  TGlobalSearch& search_;
  TPSTable& strings_;
};

class TSearchResultsWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Multi-Newsgroup Search Results";
  // ui: answers the core's questions while picking. The window deletes
  // itself when closed.
  TSearchResultsWindow(const TAppEnv& env, TUserInterface& ui, QWidget* parent);
  ~TSearchResultsWindow() override;

  TGlobalSearch& Search() const { return *search_; }
  // Searches with the filter's text and age; the progress window shows
  // until the search ends. Nothing happens while one runs.
  void StartSearch();
  // The selected rows into the download queue; returns how many were added.
  int Pick();
  TReaderWindow* Read();
  THeaderInfoWindow* ShowDetails();
  void SortBy(int column);

  QTableView* List() const { return list_; }
  TSearchResultsModel* Model() const { return model_; }
  QLabel* NoMatchPanel() const { return noMatch_; }
  TSearchProgressWindow* ProgressWindow() const { return progress_; }
  QPushButton* PickButton() const { return pick_; }
  QPushButton* ReadButton() const { return read_; }
  QPushButton* RefreshButton() const { return refresh_; }

 private:
  void OnProgress(int percent);
  void OnDone();
  void OnHeaderChanged(const THeaderChange& change);
  int CurrentRow() const;

  const TAppEnv& env_;
  TUserInterface& ui_;
  std::unique_ptr<TGlobalSearch> search_;
  TMessagePort* port_;
  TSearchResultsModel* model_;
  QTableView* list_;
  QLabel* noMatch_;
  QPushButton* pick_;
  QPushButton* details_;
  QPushButton* refresh_;
  QPushButton* read_;
  TSearchProgressWindow* progress_ = nullptr;
  QPointer<TQueuePanel> queuePanel_;  // where dragged rows are picked
};

// "Multi-Group Search": asks for the text; on Ok opens a results window and
// starts the search. Returns the window, or null when cancelled.
TSearchResultsWindow* RunMultiGroupSearch(const TAppEnv& env, TUserInterface& ui, QWidget* owner);

}  // namespace quillet::app
