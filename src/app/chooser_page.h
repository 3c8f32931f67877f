// The "Article Chooser" page: a group's header store as a filtered, sorted
// snapshot (THeaderList) in a virtual list, and picking its rows into the
// download queue. Every action is a core operation; the view hands over its
// selection as plain data.
#pragma once

#include <QWidget>
#include <memory>

#include "app/app_env.h"
#include "store/header_list.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace quillet {
class TChooserSession;
class TNewsGroup;
class TUserInterface;
struct THeaderRec;
}  // namespace quillet

namespace quillet::app {

class TChooserModel;
class THeaderInfoWindow;
class TReaderWindow;

class TChooserPage final : public QWidget {
  Q_OBJECT

 public:
  // ui: answers the core's questions while picking.
  TChooserPage(const TAppEnv& env, TUserInterface& ui, QWidget* parent);
  // Drops a list still being built.
  ~TChooserPage() override;

  QComboBox* GroupBox() const { return group_; }
  QComboBox* AgeBox() const { return age_; }
  QComboBox* SearchBox() const { return search_; }
  QLabel* Counts() const { return counts_; }
  QTableView* List() const { return list_; }
  TChooserModel* Model() const { return model_; }
  QPushButton* RefreshButton() const { return refresh_; }
  static constexpr const char* kLastGroupSetting = "chooserlastgroup";
  const THeaderFilter& Filter() const { return filter_; }
  // The core session the lists are built by (filter, seen mark, snapshot).
  TChooserSession& Session() const { return *session_; }

  // The filter's start values, the column layout and the search history.
  void Init();
  // Stores the column layout and (with the chooser's history kept) the
  // group shown, which the next start shows again.
  void SaveState();
  // Puts the keyboard focus into the search box, its text selected.
  void FocusSearch();
  // Rebuilds the list from the selected group's store: at once for a small
  // store, on the session's builder thread for a big one.
  void Rebuild();
  // Selects a group and shows its list.
  void ShowGroup(const TNewsGroup* group);
  // "Details": "Message Header Information" for the focused selected row
  // (else the first selected); null without a selection.
  THeaderInfoWindow* ShowDetails();
  // "More Filters...": the filters dialog over the window; the list is built
  // again when it changed a rule. Returns the dialog's result.
  int OpenFilters();
  // A click on a column header: sort by it, or flip the direction.
  void SortBy(int column);
  // Adds the selected rows to the queue; returns how many.
  int Pick(bool toTop);
  // "Read": opens a reader on the current selected row's file (its first
  // part); null when no row is selected.
  TReaderWindow* Read();
  QPushButton* ReadButton() const { return read_; }
  // Emphasises Refresh while the store holds records the list does not show.
  void BlinkRefresh();
  bool RefreshEmphasised() const { return refreshEmphasised_; }

  // The first list after start-up shows the group shown when the program
  // last closed, or the only group there is.
  void OnGroupListChanged();
  void OnGroupListReordered();
  // rec: the changed header, or null when many changed.
  void OnHeaderChanged(const THeaderRec* rec);

 private:
  void FillGroups();
  void Search();
  TNewsGroup* SelectedGroup() const;
  void SetRefreshEmphasis(bool on);
  void ShowList(THeaderList list);

  const TAppEnv& env_;
  TUserInterface& ui_;
  QComboBox* group_;
  QLabel* noGroupPanel_;
  QLabel* emptyPanel_;
  QLabel* noMatchPanel_;
  QComboBox* age_;
  QComboBox* search_;
  QLabel* counts_;
  QPushButton* refresh_;
  QPushButton* read_;
  QTableView* list_;
  TChooserModel* model_;
  THeaderFilter filter_;
  bool refreshEmphasised_ = false;
  bool startGroupChosen_ = false;
  // Last: it goes first, so a list it hands over finds the page whole.
  std::unique_ptr<TChooserSession> session_;
};

}  // namespace quillet::app
