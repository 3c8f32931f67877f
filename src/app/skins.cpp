/*
 * Keeps the five looks as style sheets, with their names in a second table in the same index
 * order, and turns an index into a name, a sheet or a preview. An index outside 0..4 gives an
 * empty name and an empty sheet, and that empty sheet is how the plain style is reached. A preview
 * is made by building an unseen sample dialog with the look's sheet on it and grabbing it into a
 * pixmap. All six previews (the plain style plus five looks) are drawn on the first request and
 * kept for the process. ApplySkin puts a sheet on the whole application and remembers the index in
 * the caller's variable, so a repeated request does nothing.
 */
#include "app/skins.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>

namespace quillet::app {

namespace {

// Same order as kSheets: position i names sheet i, so a new look goes into both tables and raises
// kSkinCount.
constexpr const char* kNames[kSkinCount] = {"Default", "itunes", "mxp3", "Steel", "Colorful"};

// Each look sets the window, the controls, the lists and their headers; the
// status colours the main window sets on its labels stay readable in all.
constexpr const char* kSheets[kSkinCount] = {
    // Default: light grey panels, blue selection.
    R"(QMainWindow, QDialog { background: #ececec; }
QTabWidget::pane { border: 1px solid #a0a0a0; background: #f6f6f6; }
QTabBar::tab { background: #dcdcdc; border: 1px solid #a0a0a0; padding: 4px 10px; }
QTabBar::tab:selected { background: #f6f6f6; border-bottom-color: #f6f6f6; }
QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #fdfdfd, stop:1 #dedede);
  border: 1px solid #8a8a8a; border-radius: 3px; padding: 3px 10px; }
QPushButton:hover { border-color: #3a74c4; }
QPushButton:disabled { color: #9a9a9a; }
QTableView, QListView { background: white; alternate-background-color: #f2f5fa;
  selection-background-color: #3a74c4; selection-color: white; }
QHeaderView::section { background: #e4e4e4; border: 0; border-right: 1px solid #b0b0b0; padding: 2px 4px; }
QProgressBar { border: 1px solid #8a8a8a; border-radius: 2px; text-align: center; }
QProgressBar::chunk { background: #3a74c4; }
)",
    // itunes: brushed silver with aqua accents.
    R"(QMainWindow, QDialog { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #d8d8d8, stop:1 #b8b8b8); }
QTabWidget::pane { border: 1px solid #7d7d7d; background: #e9e9e9; border-radius: 4px; }
QTabBar::tab { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #f4f4f4, stop:1 #c4c4c4);
  border: 1px solid #7d7d7d; border-radius: 8px; padding: 3px 12px; margin: 1px; }
QTabBar::tab:selected { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #a7cbf2, stop:1 #5b93d6); color: white; }
QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #ffffff, stop:1 #c9c9c9);
  border: 1px solid #6d6d6d; border-radius: 10px; padding: 3px 12px; }
QPushButton:pressed { background: #a7cbf2; }
QPushButton:disabled { color: #8f8f8f; }
QTableView, QListView { background: white; alternate-background-color: #edf3fe;
  selection-background-color: #3d80df; selection-color: white; }
QHeaderView::section { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #f7f7f7, stop:1 #d2d2d2);
  border: 0; border-right: 1px solid #a8a8a8; padding: 2px 4px; }
QProgressBar { border: 1px solid #6d6d6d; border-radius: 6px; background: white; text-align: center; }
QProgressBar::chunk { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #a7cbf2, stop:1 #3d80df); border-radius: 5px; }
)",
    // mxp3: a dark player look with green text.
    R"(QWidget { background: #1d1f21; color: #c8e6c9; }
QTabWidget::pane { border: 1px solid #3c4043; }
QTabBar::tab { background: #2b2e31; color: #9ccc65; border: 1px solid #3c4043; padding: 4px 10px; }
QTabBar::tab:selected { background: #3c4043; color: #e8f5e9; }
QPushButton { background: #2f3336; color: #aed581; border: 1px solid #558b2f; border-radius: 2px; padding: 3px 10px; }
QPushButton:hover { background: #3a3f43; }
QPushButton:disabled { color: #5f6b5f; border-color: #3c4043; }
QLineEdit, QComboBox, QTableView, QListView, QAbstractScrollArea { background: #121314; color: #c8e6c9;
  selection-background-color: #558b2f; selection-color: white; alternate-background-color: #1a1c1d; }
QHeaderView::section { background: #2b2e31; color: #9ccc65; border: 0; border-right: 1px solid #3c4043; padding: 2px 4px; }
QProgressBar { border: 1px solid #558b2f; background: #121314; color: #e8f5e9; text-align: center; }
QProgressBar::chunk { background: #7cb342; }
QMenuBar, QMenu { background: #2b2e31; color: #c8e6c9; }
QMenu::item:selected, QMenuBar::item:selected { background: #558b2f; }
)",
    // Steel: blue-grey metal.
    R"(QMainWindow, QDialog { background: #8e9aa6; }
QWidget { color: #10181f; }
QTabWidget::pane { border: 1px solid #4f5b66; background: #c3ccd4; }
QTabBar::tab { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #b9c3cc, stop:1 #8794a1);
  border: 1px solid #4f5b66; padding: 4px 10px; }
QTabBar::tab:selected { background: #c3ccd4; }
QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #dfe5ea, stop:0.5 #aab5bf, stop:1 #8c98a4);
  border: 1px solid #4f5b66; border-radius: 2px; padding: 3px 10px; }
QPushButton:disabled { color: #5f6a74; }
QTableView, QListView { background: #eef1f4; alternate-background-color: #e1e6eb;
  selection-background-color: #4f6d8a; selection-color: white; }
QHeaderView::section { background: #aab5bf; border: 0; border-right: 1px solid #4f5b66; padding: 2px 4px; }
QProgressBar { border: 1px solid #4f5b66; background: #eef1f4; text-align: center; }
QProgressBar::chunk { background: #4f6d8a; }
)",
    // Colorful: bright tabs and buttons.
    R"(QMainWindow, QDialog { background: #fff8e1; }
QTabWidget::pane { border: 2px solid #ff7043; background: #fffdf5; }
QTabBar::tab { background: #ffe082; border: 1px solid #ff7043; padding: 4px 10px; }
QTabBar::tab:selected { background: #ff7043; color: white; }
QPushButton { background: #4fc3f7; color: #0d2b45; border: 1px solid #0288d1; border-radius: 4px; padding: 3px 10px; }
QPushButton:hover { background: #81d4fa; }
QPushButton:disabled { background: #cfd8dc; color: #78909c; border-color: #90a4ae; }
QTableView, QListView { background: white; alternate-background-color: #f3e5f5;
  selection-background-color: #ab47bc; selection-color: white; }
QHeaderView::section { background: #aed581; border: 0; border-right: 1px solid #7cb342; padding: 2px 4px; }
QProgressBar { border: 1px solid #0288d1; background: white; text-align: center; }
QProgressBar::chunk { background: #66bb6a; }
)",
};

}  // namespace

// Bounds are checked before indexing, so -1 or 5 gives an empty string, not a null pointer.
const char* SkinName(int index) {
  return index >= 0 && index < kSkinCount ? kNames[index] : "";
}

// An empty QString for any index outside 0..4; set on a widget or on the application, it removes
// any sheet and leaves the plain style.
QString SkinStyleSheet(int index) {
  return index >= 0 && index < kSkinCount ? QString::fromUtf8(kSheets[index]) : QString();
}

namespace {

// Builds a throwaway 200 by 150 dialog with a tab holding a three-row table, a progress bar at 60
// and a button, puts the look's sheet on it and returns its picture. For index -1 the sheet is
// empty, so the sample shows the plain style. Every widget ends up owned by the dialog (the table
// through addTab), so all of it is freed when sample leaves scope.
QPixmap DrawPreview(int index) {
  QDialog sample;
  // Lets show() polish and lay out the dialog as if it were visible, without a window appearing,
  // so grab() gets the styled and sized result.
  sample.setAttribute(Qt::WA_DontShowOnScreen);
  sample.setStyleSheet(SkinStyleSheet(index));
  auto* layout = new QVBoxLayout(&sample);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* tabs = new QTabWidget(&sample);
  auto* list = new QTableWidget(3, 2);
  list->setHorizontalHeaderLabels({QStringLiteral("Subject"), QStringLiteral("Size")});
  list->verticalHeader()->hide();
  list->verticalHeader()->setDefaultSectionSize(20);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->horizontalHeader()->setStretchLastSection(true);
  const char* rows[][2] = {{"holiday.jpg", "112"}, {"notes.txt", "3"}, {"album.rar", "9800"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) list->setItem(r, c, new QTableWidgetItem(QString::fromLatin1(rows[r][c])));
  // A selected row puts the look's selection colours into the preview.
  list->selectRow(1);
  list->setColumnWidth(0, 100);
  tabs->addTab(list, QStringLiteral("Chooser"));
  tabs->addTab(new QWidget, QStringLiteral("Queue"));
  layout->addWidget(tabs, 1);
  auto* row = new QHBoxLayout;
  auto* bar = new QProgressBar(&sample);
  bar->setValue(60);
  row->addWidget(bar, 1);
  row->addWidget(new QPushButton(QStringLiteral("Pick"), &sample));
  layout->addLayout(row);
  sample.resize(200, 150);
  sample.show();
  QPixmap picture = sample.grab();
  sample.hide();
  return picture;
}

}  // namespace

// Slot i + 1 of made holds the preview for index i, so the plain style (-1) is slot 0 and the last
// look (4) is slot 5. The first call draws all six before it answers; later calls only copy from
// the cache. Any other index gives a null QPixmap.
QPixmap SkinPreview(int index) {
  static std::array<QPixmap, kSkinCount + 1> made;
  static bool ready = false;
  if (!ready) {
    // The program's look would show through every sample: drawn without it.
    const QString applied = qApp->styleSheet();
    // An application-wide sheet also reaches the sample dialogs. It is taken off while they are
    // drawn and put back afterwards, and only when there was one.
    if (!applied.isEmpty()) qApp->setStyleSheet(QString());
    // i runs from -1 to 4, filling slots 0 to 5.
    for (int i = -1; i < kSkinCount; ++i) made[static_cast<size_t>(i + 1)] = DrawPreview(i);
    if (!applied.isEmpty()) qApp->setStyleSheet(applied);
    ready = true;
  }
  return index >= -1 && index < kSkinCount ? made[static_cast<size_t>(index + 1)] : QPixmap();
}

// With *applied at 3, a call for 3 returns false and sets nothing; a call for 1 sets that sheet,
// stores 1 and returns true. The start value -2 matches no index, so the first call always
// applies. A null applied skips the check and always applies.
bool ApplySkin(QApplication& app, int index, int* applied) {
  if (applied != nullptr && *applied == index) return false;
  // A negative or unknown index leaves the plain style.
  app.setStyleSheet(SkinStyleSheet(index));
  if (applied != nullptr) *applied = index;
  return true;
}

}  // namespace quillet::app
