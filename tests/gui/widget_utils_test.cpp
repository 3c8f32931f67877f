/*
 * Tests the window helpers: combo history saved to and loaded from a settings store, a table's
 * column layout saved and restored, stored window geometry fitted to a screen, a dialog placed
 * over its owner, row selection, moving and copying, a log list kept under a limit, and a size
 * fitted into a box. Pure functions are checked with fixed rectangles. Helpers that persist write
 * through the fixture's store, and a later call in the same test reads back what an earlier one
 * wrote.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>

#include "app/column_model.h"
#include "app/widget_utils.h"
#include "app/window_geometry.h"
#include "gui/gui_fixture.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/settings_store.h"

namespace quillet::test {
namespace {

using namespace quillet::app;

class WidgetUtilsTest : public TGuiSandbox {
 protected:
  // The store is made on first use over the sandbox's config folder, so a save and a later load in
  // the same test share one store.
  TSettingsStore& Store() {
    if (!store_) store_ = std::make_unique<TSettingsStore>(ConfigDirPath());
    return *store_;
  }
  std::unique_ptr<TSettingsStore> store_;
};

TEST_F(WidgetUtilsTest, SaveComboHistoryPutsTheCurrentTextFirstAndDropsItsOtherSpellings) {
  QComboBox combo;
  combo.setEditable(true);
  combo.addItems({"ABC", "x", "y"});
  // The edit text differs from the item "ABC" only in case; the expected count of 3 shows that
  // spelling is dropped rather than kept beside "abc".
  combo.setEditText(QStringLiteral("abc"));
  SaveComboHistory(&combo, Store(), "qlt", "hist", 10);
  TSettingsKey key = OpenSettings(Store(), "qlt\\hist");
  EXPECT_EQ(ReadInt(key, "count", -1), 3);
  EXPECT_EQ(ReadString(key, "item0", ""), "abc");
  EXPECT_EQ(ReadString(key, "item1", ""), "x");
  EXPECT_EQ(ReadString(key, "item2", ""), "y");
  CloseSettings(key);

  QComboBox loaded;
  LoadComboHistory(&loaded, Store(), "qlt", "hist", true);
  ASSERT_EQ(loaded.count(), 3);
  EXPECT_EQ(loaded.itemText(0), QStringLiteral("abc"));
  EXPECT_EQ(loaded.currentIndex(), 0);

  // At most max entries; an empty current text writes no item for it.
  QComboBox many;
  many.setEditable(true);
  for (int i = 0; i < 15; ++i) many.addItem(QString::number(i));
  // Fifteen items with an empty edit text: the count stops at the limit of 10 and item0 is the
  // first existing item, "0".
  many.setEditText(QString());
  SaveComboHistory(&many, Store(), "qlt", "many", 10);
  TSettingsKey k2 = OpenSettings(Store(), "qlt\\many");
  EXPECT_EQ(ReadInt(k2, "count", -1), 10);
  EXPECT_EQ(ReadString(k2, "item0", ""), "0");
}

TEST_F(WidgetUtilsTest, AddToComboHistoryMovesTheTextToTheTopOnce) {
  QComboBox combo;
  combo.setEditable(true);
  combo.addItems({"one", "Two", "three"});
  const QString two = QStringLiteral("two");
  // "two" matches "Two" regardless of case: the existing entry is replaced at the top, so the
  // count stays 3 and "one" moves to the second place.
  AddToComboHistory(&combo, &two);
  ASSERT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.itemText(0), two);
  EXPECT_EQ(combo.itemText(1), QStringLiteral("one"));
  EXPECT_EQ(combo.currentIndex(), 0);
  const QString empty;
  // An empty text neither adds an entry nor removes one.
  AddToComboHistory(&combo, &empty);
  EXPECT_EQ(combo.count(), 3);
}

class TTwoColumns final : public TColumnModel {
 public:
  // Column codes 1 and 3 differ from the column positions, so the test can tell a stored code
  // ("tag") from an index; only the second column is right-aligned.
  TTwoColumns() : TColumnModel({{"Subject", 1}, {"Size", 3, Qt::AlignRight | Qt::AlignVCenter}}, nullptr) {
    SetRowCount(2);
  }

 protected:
  // Cells read "row:code", e.g. row 1 of the Size column gives "1:3".
  QString CellText(int row, int code) const override { return QStringLiteral("%1:%2").arg(row).arg(code); }
};

TEST_F(WidgetUtilsTest, ColumnLayoutRoundTripKeepsTheViewsColumns) {
  TTwoColumns model;
  QTableView view;
  view.setModel(&model);
  view.setColumnWidth(0, 222);
  view.setColumnWidth(1, 77);
  SaveColumnLayout(&view, Store(), "qlt", "lv_test");
  {
    TSettingsKey key = OpenSettings(Store(), "qlt\\lv_test\\col1");
    EXPECT_EQ(ReadString(key, "caption", ""), "Size");
    EXPECT_EQ(ReadInt(key, "tag", -1), 3);
    EXPECT_EQ(ReadInt(key, "width", -1), 77);
    EXPECT_EQ(ReadInt(key, "align", -1), 1);
    // A stored layout that claims more columns, and another caption.
    TSettingsKey top = OpenSettings(Store(), "qlt\\lv_test");
    // The stored count claims 9 columns, yet the load below still leaves the model with 2.
    WriteInt(top, "colCount", 9);
    TSettingsKey c0 = OpenSettings(Store(), "qlt\\lv_test\\col0");
    WriteString(c0, "caption", "Renamed");
  }
  TTwoColumns fresh;
  QTableView other;
  other.setModel(&fresh);
  // With the caption flag the stored caption "Renamed" replaces the model's own, and the widths
  // 222 and 77 come back.
  LoadColumnLayout(&other, Store(), "qlt", "lv_test", kLayoutMainWindow);
  EXPECT_EQ(fresh.columnCount(), 2);
  EXPECT_EQ(other.columnWidth(0), 222);
  EXPECT_EQ(other.columnWidth(1), 77);
  EXPECT_EQ(fresh.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Renamed"));
  EXPECT_EQ(fresh.ColumnCode(1), 3);
  // Without the caption flag the caption stays.
  TTwoColumns third;
  QTableView v3;
  v3.setModel(&third);
  // With flags 0 only the caption is left alone; the widths are still restored.
  LoadColumnLayout(&v3, Store(), "qlt", "lv_test", 0);
  EXPECT_EQ(third.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Subject"));
  EXPECT_EQ(v3.columnWidth(0), 222);
}

TEST_F(WidgetUtilsTest, StoredGeometryIsFittedToTheScreen) {
  struct TCase {
    const char* what;
    QRect stored;
    QRect expected;
  };
  const QSize screen(1280, 900);
  const QRect current(10, 10, 600, 400);
  const TCase cases[] = {
      {"inside", {100, 50, 700, 500}, {100, 50, 700, 500}},
      {"left of the screen", {-30, 50, 700, 500}, {0, 0, 700, 500}},
      {"right edge", {1200, 50, 700, 500}, {0, 0, 700, 500}},
      {"below", {100, 850, 700, 500}, {0, 0, 700, 500}},
      {"too wide", {0, 0, 3000, 500}, {0, 0, 1272, 500}},
      {"too small", {100, 100, 50, 40}, {100, 100, 600, 400}},
  };
  for (const auto& c : cases) {
    TGeometryInput in{current, c.stored, QSize(8, 30), screen};
    // In the "too wide" case the width becomes 1280 - 8 = 1272. A stored rect that runs off the
    // screen is moved to 0,0 with its size kept. A rect smaller than the current one takes the
    // current size, 600x400, at its stored position.
    EXPECT_EQ(FitStoredGeometry(in), c.expected) << c.what;
  }
}

TEST_F(WidgetUtilsTest, GeometryStoredWithOnlyThePositionWritesTwoValues) {
  QWidget w;
  w.resize(500, 300);
  w.move(20, 40);
  // Only left and top are written; the asserts below show that no width key and no clientwidth key
  // were written.
  StoreWindowGeometry(&w, Store(), "qlt", "main", false, true);
  TSettingsKey key = OpenSettings(Store(), "qlt");
  EXPECT_EQ(ReadInt(key, "form_main_left", -1), 20);
  EXPECT_EQ(ReadInt(key, "form_main_top", -1), 40);
  TSettingsValue v;
  EXPECT_FALSE(Store().GetValue("qlt", "form_main_width", &v));
  EXPECT_FALSE(Store().GetValue("qlt", "form_main_clientwidth", &v));
}

TEST_F(WidgetUtilsTest, PlaceOverOwnerCentresOffsetsAndStaysOnScreen) {
  const QRect screen(0, 0, 1280, 900);
  // Centred over the owner: x = 100 + (600 - 200) / 2 = 300 and y = 100 + (400 - 100) / 2 = 250.
  EXPECT_EQ(PlaceOverOwnerRect({100, 100, 600, 400}, {0, 0, 200, 100}, screen), QRect(300, 250, 200, 100));
  // Same size as the owner: moved 15 right and down so it never hides it.
  EXPECT_EQ(PlaceOverOwnerRect({100, 100, 600, 400}, {0, 0, 600, 400}, screen), QRect(115, 115, 600, 400));
  // Near the bottom: ends 50 pixels above the screen's bottom.
  EXPECT_EQ(PlaceOverOwnerRect({100, 700, 600, 400}, {0, 0, 200, 300}, screen).bottom(), 900 - 50 - 1);
  // Past the right edge: ends at it.
  EXPECT_EQ(PlaceOverOwnerRect({1100, 100, 600, 400}, {0, 0, 400, 100}, screen).right(), 1279);
}

TEST_F(WidgetUtilsTest, RowHelpersSelectMoveAndCopy) {
  QTableWidget table(4, 2);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) table.setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.setSelectionMode(QAbstractItemView::MultiSelection);
  table.selectRow(1);
  table.selectRow(3);
  // Row 3 is the last, so the move down is refused, nothing moves, and the result is 0. Moving up
  // shifts rows 1 and 3 to 0 and 2, returns 2, and the selection follows them.
  EXPECT_EQ(MoveSelectedRows(&table, +1), 0);  // the last row is selected
  EXPECT_EQ(MoveSelectedRows(&table, -1), 2);
  EXPECT_EQ(table.item(0, 0)->text(), QStringLiteral("r1c0"));
  EXPECT_EQ(table.item(2, 0)->text(), QStringLiteral("r3c0"));
  EXPECT_TRUE(table.selectionModel()->isRowSelected(0, {}));
  EXPECT_TRUE(table.selectionModel()->isRowSelected(2, {}));
  // Only the selected rows are copied, cells joined by tabs, each row ending in a newline.
  EXPECT_EQ(RowsText(&table, true), QStringLiteral("r1c0\tr1c1\nr3c0\tr3c1\n"));
  InvertRowSelection(&table);
  EXPECT_EQ(RowsText(&table, true), QStringLiteral("r0c0\tr0c1\nr2c0\tr2c1\n"));
  SelectNoRows(&table);
  CopyRowsToClipboard(&table, true);
  // With nothing selected the clipboard ends up empty.
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST_F(WidgetUtilsTest, AddLogLineTrimsAndFollowsTheEnd) {
  QListWidget big;
  for (int i = 0; i < 101; ++i) AddLogLine(&big, QString::number(i), 100);
  // The 101st line exceeds the limit of 100, and 24 lines go at once: 101 - 24 = 77 remain,
  // starting at "24". The current row follows the newest line, 76.
  EXPECT_EQ(big.count(), 77);  // past the limit the first 24 go
  EXPECT_EQ(big.item(0)->text(), QStringLiteral("24"));
  EXPECT_EQ(big.currentRow(), 76);
  // A line the user selected keeps the view where it is.
  big.setCurrentRow(5);
  AddLogLine(&big, QStringLiteral("new"), 100);
  EXPECT_EQ(big.currentRow(), 5);
}

TEST_F(WidgetUtilsTest, FitRectKeepsTheAspectAndCentres) {
  const QRect box(0, 0, 400, 300);
  // A 200x100 size with a factor of 2.0 gives 400x200, which fits the 400x300 box.
  EXPECT_EQ(FitRect(box, QSize(200, 100), false, false, false, 0, 0, 2.0), QRect(0, 0, 400, 200));
  EXPECT_EQ(FitRect(box, QSize(800, 400), true, false, false, 0, 0, 1.0), QRect(0, 0, 400, 200));
  // The extra flag centres vertically: (300 - 200) / 2 = 50.
  EXPECT_EQ(FitRect(box, QSize(800, 400), true, true, false, 0, 0, 1.0), QRect(0, 50, 400, 200));
  EXPECT_EQ(FitRect(box, QSize(800, 400), true, false, true, 201, 1000, 1.0).width(), 200);
}

}  // namespace
}  // namespace quillet::test
