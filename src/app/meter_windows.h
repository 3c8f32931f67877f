// "Throughput-O-Meter" (a line chart of the last 50 samples per worker and
// the total, with a gauge of the current total against the highest seen) and
// "Bandwidth Counters" (lifetime, trip and session byte counts). With several
// news servers the chart also draws a line per server and the counters list
// this session's bytes by server.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <array>
#include <vector>

#include "engine/throughput.h"

#include "app/app_env.h"

class QCheckBox;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QProgressBar;

namespace quillet::app {

// How the rate axis reads for a highest rate: its unit ("KB/s" or "MB/s"),
// what a KB/s value is divided by, a round top and a label format with as
// many decimals as the tick step needs, so no two labels read the same.
struct TRateAxisScale {
  QString unit;
  double divisor = 1;
  double top = 1;
  int ticks = 5;
  QString format;
};
TRateAxisScale RateAxisScale(double maxKBs);
// The line colours: black for the total (series 0), then ten distinct hues.
QColor SeriesColour(int series);

class TThroughputWindow final : public QDialog {
  Q_OBJECT

 public:
  TThroughputWindow(const TAppEnv& env, QWidget* parent);
  // One timer tick: a sample is taken always; the chart and gauge are drawn
  // while the window is shown.
  void Tick();
  void Redraw();
  bool Upstream() const;
  QChart* Chart() const { return chart_; }
  QComboBox* Direction() const { return direction_; }
  QProgressBar* Gauge() const { return gauge_; }
  QLabel* GaugeLabel() const { return gaugeLabel_; }

 private:
  // Adds or drops the per-server lines after the eleven fixed ones so the
  // chart has a line for each series.
  void SyncServerLines(const std::vector<TChartSeries>& series);

  const TAppEnv& env_;
  QComboBox* direction_;
  QCheckBox* threeD_;
  QChart* chart_;
  QChartView* chartView_;
  QProgressBar* gauge_;
  QLabel* gaugeLabel_;
  QTimer timer_;
};

// "%d/%d/%4d %d:%02d:%02d" (month, day, year, local time); empty for 0.
QString BandwidthDate(uint32_t seconds);
// The decimal count with a comma between groups of three digits.
QString GroupedCount(uint64_t n);

class TBandwidthWindow final : public QDialog {
  Q_OBJECT

 public:
  TBandwidthWindow(const TAppEnv& env, QWidget* parent);
  // Redraws when the counters changed since the last redraw (or when forced).
  void Refresh(bool force = false);
  QLabel* Cell(int row, int column) const {
    return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  }
  void ResetTrip();
  QLabel* ServerTotals() const { return servers_; }

 private:
  const TAppEnv& env_;
  std::array<std::array<QLabel*, 3>, 5> cells_{};
  QLabel* servers_ = nullptr;  // this session's bytes by server (several servers)
  int32_t shown_ = -1;
  QTimer timer_;
};

}  // namespace quillet::app
