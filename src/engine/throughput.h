// Throughput meters: each worker's TThroughput turns the bytes it moves during
// a task into a rate; TThroughputManager samples every meter once a second
// into a history of the last 50 samples for the chart and the gauge. Workers
// add bytes per batch, never per line.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tick.h"

namespace quillet {

class TThroughputManager;

inline constexpr int kMeterSlots = 16;
inline constexpr int kSampleHistory = 50;

// A copy of one meter's fields.
struct TThroughputView {
  bool upValid = false;
  bool downValid = false;
  double upTotal = 0, upSince = 0, downTotal = 0, downSince = 0;
  uint32_t upStart = 0, upLast = 0, downStart = 0, downLast = 0;
  double upRate = 0, downRate = 0;
};

class TThroughput {
 public:
  // Registers under slot in the manager (when given and 0 <= slot < 16) and
  // unregisters when destroyed. clock: tick source (tests pass their own).
  TThroughput(int32_t slot, TThroughputManager* manager, TTickClock clock = {});
  ~TThroughput();
  TThroughput(const TThroughput&) = delete;
  TThroughput& operator=(const TThroughput&) = delete;

  void ResetUp();
  // The rate keeps its last value until a new one is formed.
  void ResetDown();
  void AddUp(double bytes);
  void AddDown(double bytes);
  // Both rates stop counting as measured (the worker is stopped or idle).
  void ClearValid();

  int32_t Slot() const { return slot_; }
  TThroughputView View() const;
  // The rate the chart shows: the measured rate, else 0.
  double UpRateShown() const;
  double DownRateShown() const;

 private:
  struct TDirection {
    bool valid = false;
    double total = 0, since = 0;
    uint32_t start = 0, last = 0;
    double rate = 0;
  };
  void Add(TDirection& d, double bytes);

  mutable std::mutex mutex_;
  TDirection up_, down_;
  const int32_t slot_;
  TThroughputManager* manager_;
  const TTickClock clock_;
};

struct TThroughputSample {
  std::array<double, kMeterSlots> up{};    // bytes per second; -1: no meter
  std::array<double, kMeterSlots> down{};  // likewise
  double totalUp = 0;
  double totalDown = 0;
  uint32_t time = 0;  // seconds since 1970
};

// One chart line: "Total" then "Worker0".."Worker9"; points in KB/s.
struct TChartSeries {
  std::string name;
  std::vector<std::pair<uint32_t, double>> points;  // (sample time, KB/s)
};

// The gauge: current total against the highest total seen, in KB/s.
struct TGaugeValue {
  double maxKBs = 0;
  double currentKBs = 0;
  std::string label;  // "max: %0.0f KB/s"
};

class TThroughputManager {
 public:
  // now: seconds since 1970 for sample times (null: the system clock).
  explicit TThroughputManager(uint32_t (*now)() = nullptr) : now_(now) {}
  TThroughputManager(const TThroughputManager&) = delete;
  TThroughputManager& operator=(const TThroughputManager&) = delete;

  // Slot outside 0..15 is ignored; a null meter empties the slot.
  void Register(int32_t slot, TThroughput* meter);
  // Empties the slot when it still holds this meter.
  void Unregister(int32_t slot, TThroughput* meter);

  // Appends a sample of every meter (the oldest dropped beyond 50) and raises
  // the maxima.
  void TakeSample();
  // The stored samples, oldest first.
  std::vector<TThroughputSample> Samples() const;
  int SampleCount() const;
  double MaxUp() const;
  double MaxDown() const;
  // The chart's eleven series for one direction.
  std::vector<TChartSeries> ChartSeries(bool upstream) const;
  // A fresh sample (not stored, maxima raised) against the maximum.
  TGaugeValue UpdateGauge(bool upstream);

 private:
  TThroughputSample MakeSampleLocked();

  uint32_t (*now_)();
  mutable std::mutex mutex_;
  std::array<TThroughput*, kMeterSlots> meters_{};
  std::array<TThroughputSample, kSampleHistory> samples_{};
  int sampleCount_ = 0;
  double maxUp_ = 0;
  double maxDown_ = 0;
};

}  // namespace quillet
