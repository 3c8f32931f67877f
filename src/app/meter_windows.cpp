/*
 * Builds two meter dialogs and the formatting helpers they use. The throughput window runs a
 * one-second timer that takes a sample on each tick and, while the window is shown, redraws. A
 * redraw fetches the series for the chosen direction, matches the chart's lines to them, replaces
 * each line's points, then rescales the time and rate axes and updates the gauge. The bandwidth
 * window fills a five-by-three grid of labels from three counter sets. It redraws only when the
 * counters' change count moved, or when forced at construction and after a trip reset.
 */
#include "app/meter_windows.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>

#include "app/widget_utils.h"
#include "controllers/core_context.h"
#include "engine/bandwidth_counters.h"
#include "engine/throughput.h"

namespace quillet::app {

TRateAxisScale RateAxisScale(double maxKBs) {
  TRateAxisScale out;
  // Adds ten percent headroom above the highest rate and treats a negative rate as zero: 900 KB/s
  // gives a top of 990.
  double top = std::max(maxKBs, 0.0) * 1.1;
  out.unit = QStringLiteral("KB/s");
  // The unit switches after headroom is added, so 950 KB/s (1045 with headroom) reads as about
  // 1.02 MB/s.
  if (top >= 1024) {
    out.unit = QStringLiteral("MB/s");
    out.divisor = 1024;
    top /= 1024;
  }
  // The next of 1, 2, 2.5, 5 times a power of ten, at least 1.
  top = std::max(top, 1.0);
  // This is the largest power of ten not above top: for 990, floor(log10(990)) is 2, so power is
  // 100.
  const double power = std::pow(10.0, std::floor(std::log10(top)));
  // This is the fallback when no multiplier reaches top. For 990, the steps 100, 200, 250 and 500
  // all fall short, so the top becomes 1000.
  double nice = 10 * power;
  for (double m : {1.0, 2.0, 2.5, 5.0}) {
    // The tolerance keeps floating-point error from pushing a top of exactly 200 past the 2x step
    // to 250.
    if (m * power >= top - 1e-9) {
      nice = m * power;
      break;
    }
  }
  out.top = nice;
  out.ticks = 5;
  // As many decimals as the step has (a quarter of a round top has three
  // at most).
  const double step = nice / (out.ticks - 1);
  int decimals = 0;
  while (decimals < 3 &&
         std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
    ++decimals;
  // Produces a printf-style format such as "%.3f", which QValueAxis uses for its labels.
  out.format = QStringLiteral("%.%1f").arg(decimals);
  return out;
}

QColor SeriesColour(int series) {
  static const QColor kColours[] = {QColor(0, 0, 0),      QColor(31, 119, 180),  QColor(255, 127, 14),
                                    QColor(44, 160, 44),  QColor(214, 39, 40),   QColor(148, 103, 189),
                                    QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
                                    QColor(188, 189, 34), QColor(23, 190, 207)};
  constexpr int n = static_cast<int>(std::size(kColours));
  // The double modulo also maps negative indices into range. With eleven colours, series -1 gives
  // colour 10, and series 11 wraps back to colour 0.
  return kColours[((series % n) + n) % n];
}

TThroughputWindow::TThroughputWindow(const TAppEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
  setWindowTitle(QStringLiteral("Throughput-O-Meter"));
  resize(620, 400);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  direction_ = new QComboBox(this);
  direction_->addItems({QStringLiteral("Downstream (Downloading)"), QStringLiteral("Upstream (Posting)")});
  direction_->setCurrentIndex(0);
  threeD_ = new QCheckBox(QStringLiteral("3D"), this);
  threeD_->setToolTip(QStringLiteral("Draw the lines with depth shading"));
  top->addWidget(direction_);
  top->addWidget(threeD_);
  top->addStretch();
  layout->addLayout(top);

  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignRight);
  // The downstream series decide how many lines the chart starts with. Per-server lines beyond the
  // fixed ones are later added or dropped by SyncServerLines.
  const auto series = env_.core.throughput->ChartSeries(false);
  int index = 0;
  for (const TChartSeries& s : series) {
    auto* line = new QLineSeries(chart_);
    line->setName(QString::fromStdString(s.name));
    QPen pen(SeriesColour(index));
    pen.setWidth(index == 0 ? 3 : 2);
    line->setPen(pen);
    chart_->addSeries(line);
    ++index;
  }
  // Sample times are seconds since 1970: a clock axis.
  auto* timeAxis = new QDateTimeAxis(chart_);
  timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
  timeAxis->setTickCount(6);
  auto* rateAxis = new QValueAxis(chart_);
  rateAxis->setTitleText(QStringLiteral("KB/s"));
  rateAxis->setLabelFormat(QStringLiteral("%.0f"));
  chart_->addAxis(timeAxis, Qt::AlignBottom);
  chart_->addAxis(rateAxis, Qt::AlignLeft);
  // Every line is attached to both axes, and lines added later by SyncServerLines attach to the
  // same pair.
  for (QAbstractSeries* s : chart_->series()) {
    s->attachAxis(timeAxis);
    s->attachAxis(rateAxis);
  }
  chartView_ = new QChartView(chart_, this);
  chartView_->setRenderHint(QPainter::Antialiasing);
  layout->addWidget(chartView_, 1);

  auto* gaugeRow = new QHBoxLayout;
  gauge_ = new QProgressBar(this);
  // A 0..1 range keeps the bar from having an empty range until the first Redraw sets the maximum
  // from the gauge.
  gauge_->setRange(0, 1);
  gauge_->setValue(0);
  gauge_->setFormat(QStringLiteral("%v KB/s"));
  gaugeLabel_ = new QLabel(QStringLiteral("max: 0 KB/s"), this);
  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  gaugeRow->addWidget(gauge_, 1);
  gaugeRow->addWidget(gaugeLabel_);
  gaugeRow->addWidget(ok);
  layout->addLayout(gaugeRow);

  connect(ok, &QPushButton::clicked, this, &QDialog::hide);
  // Changing the direction redraws at once instead of waiting for the next tick.
  connect(direction_, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
  connect(threeD_, &QCheckBox::toggled, this, [this](bool on) {
    chart_->setDropShadowEnabled(on);
    for (QAbstractSeries* s : chart_->series()) {
      if (auto* line = qobject_cast<QLineSeries*>(s)) {
        QPen pen = line->pen();
        // 3D adds 2 to every width: the first line goes from 3 to 5 and every other line from 2 to
        // 4. Copying the existing pen keeps the server lines dashed.
        pen.setWidth((on ? 2 : 0) + (line == chart_->series().front() ? 3 : 2));
        line->setPen(pen);
      }
    }
  });
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
}

bool TThroughputWindow::Upstream() const {
  return direction_->currentIndex() == 1;
}

void TThroughputWindow::Tick() {
  // Samples are taken even while the window is hidden, so the history is current when the window
  // is shown again.
  env_.core.throughput->TakeSample();
  if (isVisible()) Redraw();
}

void TThroughputWindow::SyncServerLines(const std::vector<TChartSeries>& series) {
  constexpr int kFixed = 11;  // the total and ten workers
  auto lines = chart_->series();
  // The lines match when the count is equal and every line from index 11 on has its series' name.
  // The fixed lines are not compared by name.
  bool same = lines.size() == static_cast<qsizetype>(series.size());
  for (int i = kFixed; same && i < lines.size(); ++i)
    same = lines[i]->name() == QString::fromStdString(series[static_cast<size_t>(i)].name);
  if (same) return;
  // On any mismatch, every server line is rebuilt rather than patched. Each removed series is
  // deleted, because removeSeries hands ownership back to the caller.
  while (chart_->series().size() > kFixed) {
    QAbstractSeries* last = chart_->series().back();
    chart_->removeSeries(last);
    delete last;
  }
  // The axes are captured once so each new line attaches to the same time and rate axes as the
  // fixed lines.
  const auto axes = chart_->axes();
  for (size_t i = kFixed; i < series.size(); ++i) {
    auto* line = new QLineSeries(chart_);
    line->setName(QString::fromStdString(series[i].name));
    // The workers' hues again (never the total's black), dashed.
    QPen pen(SeriesColour(1 + static_cast<int>(i - kFixed) % 10));
    pen.setWidth((threeD_->isChecked() ? 2 : 0) + 2);
    pen.setStyle(Qt::DashLine);  // a server's line stands apart from the workers'
    line->setPen(pen);
    chart_->addSeries(line);
    for (QAbstractAxis* axis : axes) line->attachAxis(axis);
  }
}

void TThroughputWindow::Redraw() {
  TThroughputManager& meters = *env_.core.throughput;
  const auto series = meters.ChartSeries(Upstream());
  SyncServerLines(series);
  const auto lines = chart_->series();
  // The first point overwrites both minX and maxX, so these defaults never mix with real sample
  // times.
  double minX = 0, maxX = 1, maxY = 0;
  bool any = false;
  // Pairs line i with series i, up to the shorter of the two lists.
  for (int i = 0; i < lines.size() && i < static_cast<int>(series.size()); ++i) {
    auto* line = qobject_cast<QLineSeries*>(lines[i]);
    if (line == nullptr) continue;
    QList<QPointF> points;
    for (const auto& [time, kbs] : series[static_cast<size_t>(i)].points) {
      // Sample times are in seconds, but the date-time axis works in milliseconds since the epoch,
      // hence the factor of 1000.
      points.append(QPointF(static_cast<double>(time) * 1000.0, kbs));
      if (!any) minX = maxX = time;
      any = true;
      minX = std::min<double>(minX, time);
      maxX = std::max<double>(maxX, time);
      maxY = std::max(maxY, kbs);
    }
    line->replace(points);
  }
  if (auto* axis = qobject_cast<QDateTimeAxis*>(chart_->axes(Qt::Horizontal).value(0))) {
    // With no points at all, the axis is anchored at the current time.
    if (!any) minX = maxX = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    axis->setRange(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(minX)),
                   QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::max(maxX, minX + 10))));
  }
  if (auto* axis = qobject_cast<QValueAxis*>(chart_->axes(Qt::Vertical).value(0))) {
    const TRateAxisScale scale = RateAxisScale(maxY);
    // maxY was measured in KB/s, so when the scale switches to MB/s the points just placed are
    // divided by 1024 in a second pass.
    if (scale.divisor != 1) {
      for (QAbstractSeries* s : lines) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (line == nullptr) continue;
        QList<QPointF> points = line->points();
        for (QPointF& pt : points) pt.setY(pt.y() / scale.divisor);
        line->replace(points);
      }
    }
    axis->setTitleText(scale.unit);
    axis->setLabelFormat(scale.format);
    axis->setTickCount(scale.ticks);
    axis->setRange(0, scale.top);
  }
  const TGaugeValue gauge = meters.UpdateGauge(Upstream());
  const int max = static_cast<int>(gauge.maxKBs);
  // The maximum is kept at least 1 so the bar never has an empty range, and it is set only when it
  // differs. Both gauge values are truncated to int.
  if (gauge_->maximum() != std::max(max, 1)) gauge_->setMaximum(std::max(max, 1));
  gauge_->setValue(static_cast<int>(gauge.currentKBs));
  gaugeLabel_->setText(QString::fromStdString(gauge.label));
}

QString BandwidthDate(uint32_t seconds) {
  // A value of zero means no date and shows as empty.
  if (seconds == 0) return {};
  const std::time_t t = seconds;
  std::tm tm{};
  // Converts to local time. tm_mon is zero-based and tm_year counts from 1900, hence the +1 and
  // +1900 below.
  localtime_r(&t, &tm);
  return QString::asprintf("%d/%d/%4d %d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                           tm.tm_min, tm.tm_sec);
}

QString GroupedCount(uint64_t n) {
  QString digits = QString::number(n);
  // Inserts from the right toward the left so earlier positions stay valid: "1234567" gets commas
  // at 4 and then 1, giving "1,234,567". Three digits or fewer get none.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return digits;
}

TBandwidthWindow::TBandwidthWindow(const TAppEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
  setWindowTitle(QStringLiteral("Bandwidth Counters"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const char* const columns[] = {"Lifetime", "Trip", "Session"};
  const char* const rows[] = {
      "Start Date:", "Stop Date:", "Raw Bytes Received:", "Raw Bytes Sent:", "File Bytes Written:"};
  for (int c = 0; c < 3; ++c) {
    auto* head = new QLabel(QString::fromLatin1(columns[c]), this);
    QFont f = head->font();
    f.setBold(true);
    head->setFont(f);
    // Headers sit in row 0, columns 1 to 3; column 0 holds the row captions below them.
    grid->addWidget(head, 0, c + 1, Qt::AlignRight);
  }
  for (int r = 0; r < 5; ++r) {
    grid->addWidget(new QLabel(QString::fromLatin1(rows[r]), this), r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      auto* cell = new QLabel(this);
      cell->setMinimumWidth(150);
      cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid->addWidget(cell, r + 1, c + 1);
      // cells_[r][c] is indexed by counter row first and set column second; Refresh writes it the
      // same way.
      cells_[static_cast<size_t>(r)][static_cast<size_t>(c)] = cell;
    }
  }
  layout->addLayout(grid);
  servers_ = new QLabel(this);
  servers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stays hidden until Refresh finds per-server totals.
  servers_->hide();
  layout->addWidget(servers_);
  auto* buttons = new QHBoxLayout;
  auto* reset = new QPushButton(QStringLiteral("Reset Trip Counter"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  buttons->addWidget(reset);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(reset, &QPushButton::clicked, this, [this] { ResetTrip(); });
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Refreshes only while the window is shown; Refresh then skips unless the change count moved.
    if (isVisible()) Refresh();
  });
  timer_.start();
  // Forced so the grid is filled on construction whatever the change count is.
  Refresh(true);
}

void TBandwidthWindow::Refresh(bool force) {
  TBandwidthCounters& counters = *env_.core.bandwidth;
  const int32_t changes = counters.ChangeCount();
  // Compares the counters' change count with the one last drawn; an unchanged count means no
  // redraw unless forced.
  if (!force && changes == shown_) return;
  shown_ = changes;
  // The set order matches the column headers: lifetime, trip, session.
  const int32_t sets[] = {bandwidth_set::lifetime, bandwidth_set::trip, bandwidth_set::session};
  for (int c = 0; c < 3; ++c) {
    const TBandwidthSet s = counters.Get(sets[c]);
    const QString texts[] = {BandwidthDate(s.start), BandwidthDate(s.stop), GroupedCount(s.rawIn),
                             GroupedCount(s.rawOut), GroupedCount(s.fileOut)};
    for (int r = 0; r < 5; ++r) cells_[static_cast<size_t>(r)][static_cast<size_t>(c)]->setText(texts[r]);
  }
  // Counted by server only while several servers serve articles.
  const auto byServer = counters.ServerSessions();
  QString lines = QStringLiteral("Session by server:");
  for (const auto& [name, s] : byServer) {
    lines += QStringLiteral("\n%1: %2 received, %3 sent")
                 .arg(QString::fromStdString(name), GroupedCount(s.rawIn), GroupedCount(s.rawOut));
  }
  servers_->setText(lines);
  // The per-server block appears only when at least one server has a session entry.
  servers_->setVisible(!byServer.empty());
}

void TBandwidthWindow::ResetTrip() {
  // Any answer other than Yes leaves the trip counter untouched.
  if (ShowFormattedMessage(this, TBoxStyle::kYesNo, QStringLiteral("Confirm"), "%s",
                           "Reset trip column, are you sure?") != TBoxResult::kYes)
    return;
  env_.core.bandwidth->ResetTrip();
  // Forced so the reset shows at once, whatever the change count reports.
  Refresh(true);
}

}  // namespace quillet::app
