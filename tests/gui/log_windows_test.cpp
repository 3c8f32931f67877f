/*
 * GUI tests for the debug, error, bandwidth and throughput windows, each run against a fresh
 * desktop program in the sandbox fixture. Tests feed debug lines, task errors, thread records and
 * byte counts into the core context, then either call a window's Refresh or Tick directly or let
 * the event loop deliver updates while WaitUntil polls. TModelLog records a model's insert, change
 * and reset signals, so tests can check that views grow and change row by row instead of being
 * rebuilt. The formatting helpers GroupedCount, BandwidthDate and RateAxisScale are also checked
 * on their own.
 */
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineSeries>
#include <QSet>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>
#include <set>
#include <vector>

#include "app/debug_windows.h"
#include "app/log_view.h"
#include "app/meter_windows.h"
#include "common/configuration.h"
#include "engine/bandwidth_counters.h"
#include "engine/task.h"
#include "engine/thread_manager.h"
#include "engine/throughput.h"
#include "gui/gui_fixture.h"

namespace quillet::test {
namespace {

class LogWindowsTest : public TGuiSandbox {};

TEST_F(LogWindowsTest, TheTwoThousandAndFirstLineLeaves1977OnThePage) {
  auto& p = Start();
  app::TDebugWindow* debug = p.Window().DebugWindow();
  debug->show();
  // Page 7 is made current before the lines arrive, so this page is the one the view follows.
  debug->Pages()->setCurrentIndex(7);
  for (int i = 0; i < 2001; ++i) Core().logs->AppendDebugLine(7, "line " + std::to_string(i));
  // This line goes to a thread with no page; the count below shows it did not land on page 7.
  Core().logs->AppendDebugLine(100, "nowhere");  // no page for thread 100
  app::TLogListView* view = debug->PageView(7);
  // Refreshing directly makes the row count independent of pending event-loop deliveries.
  view->Refresh();
  ASSERT_EQ(view->model()->rowCount(), 1977);
  EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("line 24"));
  EXPECT_EQ(view->model()->index(1976, 0).data().toString(), QStringLiteral("line 2000"));
  // The view follows the end: the last line is selected.
  EXPECT_TRUE(view->selectionModel()->isSelected(view->model()->index(1976, 0)));
  // The page text ends every line with CR LF, the last one included.
  const QString all = debug->PageText(false);
  EXPECT_TRUE(all.startsWith(QStringLiteral("line 24\r\n")));
  EXPECT_TRUE(all.endsWith(QStringLiteral("line 2000\r\n")));
  // Lines of 141 land on "Multi Post".
  Core().logs->AppendDebugLine(141, "posting");
  // Thread 141 is not itself a page index, so the page is looked up through the router.
  const int multi = TLogRouter::PageForThread(141);
  debug->PageView(multi)->Refresh();
  EXPECT_EQ(debug->Pages()->tabText(multi), QStringLiteral("Multi Post"));
  EXPECT_EQ(debug->PageView(multi)->model()->rowCount(), 1);
}

TEST_F(LogWindowsTest, QuietFailuresAddRowsAndOnlyLoudOnesPopTheWindowUp) {
  auto& p = Start();
  app::TErrorWindow* errors = p.Window().ErrorWindow();
  // Popping up is switched on and published, so only the quiet flag can keep the window hidden for
  // the first error.
  Core().config->autoPopupErrors = 1;
  Core().config->Publish();
  TTask quiet;
  quiet.op = task_op::con_test;
  quiet.quiet = 1;
  Core().logs->ReportTaskError(quiet, 3, task_status::error_connect, "refused", -1);
  EXPECT_FALSE(errors->isVisible());
  errors->Refresh();
  EXPECT_EQ(errors->Model()->rowCount(), 1);
  TTask loud;
  loud.op = task_op::get_newsrc;
  // An empty message is shown as "(none)" in column 3 of the row it adds.
  Core().logs->ReportTaskError(loud, 4, task_status::error_connect, "", 502);
  EXPECT_TRUE(errors->isVisible());
  errors->Refresh();
  ASSERT_EQ(errors->Model()->rowCount(), 2);
  EXPECT_EQ(errors->Model()->index(1, 3).data().toString(), QStringLiteral("(none)"));
  // The header text is matched with its trailing space, exactly as the model gives it.
  EXPECT_EQ(errors->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Error "));
  // The check box shows and sets "autopopuperrors".
  EXPECT_TRUE(errors->AutoPopup()->isChecked());
  // One click unchecks the box and writes the configuration at once, without any event-loop pass.
  errors->AutoPopup()->click();
  EXPECT_EQ(Core().config->autoPopupErrors, 0);
  // Copy: the selected row only; with none selected, all.
  errors->List()->clearSelection();
  errors->List()->selectRow(0);
  errors->CopyToClipboard();
  // One newline means one copied row, and the fields are tab-separated, starting with the
  // operation and the thread number.
  EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 1);
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("con_test\t3\t")));
  errors->List()->clearSelection();
  errors->CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 2);
}

// Counts what a model reported: rows inserted (with their first row), rows
// changed (first row of each change) and resets.
struct TModelLog {
  // First row of each rowsInserted, top-left row of each dataChanged, and the number of modelReset
  // signals.
  std::vector<int> inserted, changed;
  int resets = 0;
  // Each connection uses the model as its context object, so it ends when the model is destroyed.
  explicit TModelLog(QAbstractItemModel* m) {
    QObject::connect(m, &QAbstractItemModel::rowsInserted, m,
                     [this](const QModelIndex&, int first, int) { inserted.push_back(first); });
    QObject::connect(m, &QAbstractItemModel::dataChanged, m,
                     [this](const QModelIndex& a, const QModelIndex&) { changed.push_back(a.row()); });
    QObject::connect(m, &QAbstractItemModel::modelReset, m, [this] { ++resets; });
  }
};

TEST_F(LogWindowsTest, TheErrorListAddsRowsAtTheEndAsTheyAreReported) {
  auto& p = Start();
  app::TErrorWindow* errors = p.Window().ErrorWindow();
  // Popping up is off, so the window stays hidden; rows only arrive through the event loop, hence
  // the waits.
  Core().config->autoPopupErrors = 0;
  Core().config->Publish();
  TModelLog log(errors->Model());
  TTask task;
  task.op = task_op::con_test;
  Core().logs->ReportTaskError(task, 3, task_status::error_connect, "refused", -1);
  ASSERT_TRUE(WaitUntil([&] { return errors->Model()->rowCount() == 1; }));
  // Row 0 is selected before the second report, so the test sees the selection move to the new
  // row.
  errors->List()->selectRow(0);
  Core().logs->ReportTaskError(task, 4, task_status::error_lookup, "no such host", -1);
  ASSERT_TRUE(WaitUntil([&] { return errors->Model()->rowCount() == 2; }));
  // Each report appended one row at the end (0, then 1) and nothing rebuilt the model.
  EXPECT_EQ(log.inserted, (std::vector<int>{0, 1}));
  EXPECT_EQ(log.resets, 0);
  EXPECT_EQ(errors->Model()->index(1, 3).data().toString(), QStringLiteral("no such host"));
  // The new error is the selected one, in the view as in the list.
  EXPECT_EQ(errors->List()->selectionModel()->selectedRows().size(), 1);
  EXPECT_TRUE(errors->List()->selectionModel()->isRowSelected(1, {}));
  // Clearing empties the list with a single reset rather than row removals.
  Core().logs->ClearErrors();
  ASSERT_TRUE(WaitUntil([&] { return errors->Model()->rowCount() == 0; }));
  EXPECT_EQ(log.resets, 1);
}

TEST_F(LogWindowsTest, TheThreadListFollowsTheThreadsRowByRow) {
  auto& p = Start();
  app::TDebugWindow* debug = p.Window().DebugWindow();
  app::TThreadListModel* model = debug->ThreadModel();
  // The threads registered at start-up arrive with the notices they sent.
  const int before = static_cast<int>(Core().threads->FillThreadList().size());
  ASSERT_TRUE(WaitUntil([&] { return model->rowCount() == before; }));
  TModelLog log(model);
  TThreadRec* rec = Core().threads->RegisterThread(250, thread_kind::worker, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return model->rowCount() == before + 1; }));
  // The new thread is appended after the existing rows, at index before.
  EXPECT_EQ(log.inserted, std::vector<int>{before});
  EXPECT_EQ(model->index(before, 0).data().toString(), QStringLiteral("250"));
  Core().threads->Wake(250);
  Core().threads->SetState(rec, thread_state::running);
  // Column 2 shows the state text once the state change has been delivered.
  ASSERT_TRUE(WaitUntil([&] { return model->index(before, 2).data().toString() == QStringLiteral("running"); }));
  EXPECT_EQ(model->index(before, 4).data().toString(), QStringLiteral("0"));  // SS
  // Only the changed row was redrawn, and the list was never rebuilt.
  EXPECT_EQ(std::set<int>(log.changed.begin(), log.changed.end()), std::set<int>{before});
  EXPECT_EQ(log.resets, 0);
}

TEST_F(LogWindowsTest, AShownPageGetsNewLinesWithoutBeingAsked) {
  auto& p = Start();
  app::TDebugWindow* debug = p.Window().DebugWindow();
  debug->show();
  // With page 5 current, its view takes new lines with no Refresh call.
  debug->Pages()->setCurrentIndex(5);
  app::TLogListView* view = debug->PageView(5);
  Core().logs->AppendDebugLine(5, "Send: group alt.test");
  ASSERT_TRUE(WaitUntil([&] { return view->model()->rowCount() == 1; }));
  // A hidden page catches up when it is shown.
  Core().logs->AppendDebugLine(6, "Send: quit");
  // The pump gives any delivery to the hidden page 6 time to happen before the page is shown.
  Pump(50);
  debug->Pages()->setCurrentIndex(6);
  ASSERT_TRUE(WaitUntil([&] { return debug->PageView(6)->model()->rowCount() == 1; }));
  EXPECT_EQ(debug->PageView(6)->model()->index(0, 0).data().toString(), QStringLiteral("Send: quit"));
}

TEST_F(LogWindowsTest, BandwidthWindowShowsGroupedCountsAndFollowsChanges) {
  // Digits are grouped in threes with commas; counts below 1000 are left as they are.
  EXPECT_EQ(app::GroupedCount(0), QStringLiteral("0"));
  EXPECT_EQ(app::GroupedCount(999), QStringLiteral("999"));
  EXPECT_EQ(app::GroupedCount(1234567), QStringLiteral("1,234,567"));
  EXPECT_EQ(app::BandwidthDate(0), QString());
  auto& p = Start();
  app::TBandwidthWindow* w = p.Window().BandwidthWindow();
  Core().bandwidth->Add(bandwidth_kind::raw_in, 1234567);
  w->Refresh();
  EXPECT_EQ(w->Cell(2, 2)->text(), QStringLiteral("1,234,567"));  // session, raw received
  EXPECT_FALSE(w->Cell(0, 2)->text().isEmpty());                  // session start date
  EXPECT_EQ(w->Cell(3, 2)->text(), QStringLiteral("0"));
  // With a single server, the per-server totals stay hidden.
  EXPECT_TRUE(w->ServerTotals()->isHidden()) << "one server: nothing more shown";
  // Several servers: this session's bytes by server under the table.
  Core().bandwidth->AddForServer("main", bandwidth_kind::raw_in, 2000000);
  Core().bandwidth->AddForServer("fill", bandwidth_kind::raw_in, 1500);
  Core().bandwidth->AddForServer("fill", bandwidth_kind::raw_out, 42);
  w->show();
  w->Refresh();
  EXPECT_FALSE(w->ServerTotals()->isHidden());
  EXPECT_EQ(w->ServerTotals()->text(), QStringLiteral("Session by server:\nmain: 2,000,000 received, 0 sent\n"
                                                      "fill: 1,500 received, 42 sent"));
  // Raw received now sums every raw_in added: 1,234,567 + 2,000,000 + 1,500 = 3,236,067; the 42
  // sent bytes are not in this cell.
  EXPECT_EQ(w->Cell(2, 2)->text(), QStringLiteral("3,236,067"));
}

TEST_F(LogWindowsTest, ThroughputWindowSamplesWhileHidden) {
  auto& p = Start();
  app::TThroughputWindow* w = p.Window().ThroughputWindow();
  const int before = Core().throughput->SampleCount();
  // The window is hidden, yet each Tick still adds one sample to the shared throughput record.
  w->Tick();
  EXPECT_EQ(Core().throughput->SampleCount(), before + 1);
  w->show();
  w->Tick();
  EXPECT_EQ(w->GaugeLabel()->text(), QStringLiteral("max: 0 KB/s"));
  // Eleven lines are drawn before any meter names a server.
  EXPECT_EQ(w->Chart()->series().size(), 11);

  // Meters naming two servers (the last worker numbers too): a dashed line
  // for each after the workers', and the gauge counts every worker.
  TThroughput a(kMeterSlots - 2, Core().throughput.get());
  TThroughput b(kMeterSlots - 1, Core().throughput.get());
  a.SetServer("main");
  b.SetServer("fill");
  w->Tick();
  const auto lines = w->Chart()->series();
  // One extra line per named server: 11 + 2 = 13, in the order the servers were set.
  ASSERT_EQ(lines.size(), 13);
  EXPECT_EQ(lines[11]->name(), QStringLiteral("Server main"));
  EXPECT_EQ(lines[12]->name(), QStringLiteral("Server fill"));
  for (int i : {11, 12}) {
    const QPen pen = qobject_cast<QLineSeries*>(lines[i])->pen();
    EXPECT_EQ(pen.style(), Qt::DashLine) << i;
    EXPECT_NE(pen.color(), qobject_cast<QLineSeries*>(lines[0])->pen().color()) << "not the total's colour";
  }
  EXPECT_NE(qobject_cast<QLineSeries*>(lines[11])->pen().color(),
            qobject_cast<QLineSeries*>(lines[12])->pen().color());
  // The server line is attached to both axes, like the others.
  EXPECT_EQ(lines[12]->attachedAxes().size(), 2);
  w->Direction()->setCurrentIndex(1);
  EXPECT_EQ(w->Chart()->series().size(), 13) << "the same lines upstream";
}

TEST_F(LogWindowsTest, ThroughputAxisLabelsDifferAndCarryTheirUnit) {
  struct Case {
    double maxKBs;
    const char* unit;
  };
  // The unit changes between 900 and 950 KB/s; the other rows check both ends of each range.
  const Case cases[] = {{0, "KB/s"},   {0.3, "KB/s"}, {1.1, "KB/s"},  {7, "KB/s"},
                        {900, "KB/s"}, {950, "MB/s"}, {3000, "MB/s"}, {250000, "MB/s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxKBs);
    const app::TRateAxisScale scale = app::RateAxisScale(c.maxKBs);
    EXPECT_EQ(scale.unit, QString::fromLatin1(c.unit));
    // top is in the chosen unit and divisor turns it back into KB/s, so the axis top must reach
    // the largest rate.
    EXPECT_GE(scale.top * scale.divisor, c.maxKBs);
    // Every tick's label reads differently.
    QStringList labels;
    for (int i = 0; i < scale.ticks; ++i)
      labels << QString::asprintf(scale.format.toLatin1().constData(), scale.top * i / (scale.ticks - 1));
    // If any two ticks printed alike, removing duplicates would leave fewer labels than ticks.
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), scale.ticks) << labels.join(QLatin1Char(' ')).toStdString();
  }
  // The window's axis is set up that way, and each line has a colour of its own.
  auto& p = Start();
  app::TThroughputWindow* w = p.Window().ThroughputWindow();
  w->show();
  // With no traffic, the window's axis must match the scale for a maximum of 0.
  w->Redraw();
  auto* axis = qobject_cast<QValueAxis*>(w->Chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(axis, nullptr);
  EXPECT_EQ(axis->titleText(), QStringLiteral("KB/s"));
  EXPECT_EQ(axis->labelFormat(), app::RateAxisScale(0).format);
  QSet<QRgb> colours;
  for (QAbstractSeries* s : w->Chart()->series())
    colours.insert(qobject_cast<QLineSeries*>(s)->pen().color().rgb());
  // Colours are compared as RGB values; as many distinct colours as lines means no two lines share
  // one.
  EXPECT_EQ(colours.size(), w->Chart()->series().size());
}

}  // namespace
}  // namespace quillet::test
