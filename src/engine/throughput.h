// Throughput meters: each worker's TThroughput turns the bytes it moves during
// a task into a rate; TThroughputManager samples every meter once a second
// into a history of the last 50 samples for the chart and the gauge. Workers
// add bytes per batch, never per line. With several news servers each meter
// names the server its worker serves, and every sample also keeps the rate of
// each server beside the total.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/servers.h"
#include "platform/tick.h"

namespace quillet {

class TThroughputManager;

// One slot per worker number (server 1's workers, then the further servers').
inline constexpr int kMeterSlots = kFirstExtraWorker + kMaxTotalConnections;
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

  // The server the worker serves; empty with one server (no server rates).
  void SetServer(std::string_view name);
  std::string Server() const;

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
  std::string server_;
  const int32_t slot_;
  TThroughputManager* manager_;
  const TTickClock clock_;
};

// The summed rates of the meters naming one server, bytes per second.
struct TServerRate {
  std::string name;
  double up = 0;
  double down = 0;
  bool operator==(const TServerRate&) const = default;
};

struct TThroughputSample {
  std::array<double, kMeterSlots> up{};    // bytes per second; -1: no meter
  std::array<double, kMeterSlots> down{};  // likewise
  double totalUp = 0;
  double totalDown = 0;
  uint32_t time = 0;  // seconds since 1970
  std::vector<TServerRate> servers;  // in slot order of their first meter
};

// One chart line: "Total" then "Worker0".."Worker9", and when the samples
// name more than one server "Server NAME" for each; points in KB/s.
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
  // The chart's series for one direction: eleven, and one per server after
  // them when the samples name more than one.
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
