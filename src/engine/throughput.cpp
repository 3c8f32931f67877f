/*
 * Measures bytes per connection and samples them for display. Each TThroughput tracks upload and
 * download separately under its own mutex, computing an average rate once enough bytes have
 * passed. It registers in a fixed slot of its manager on construction and leaves it on
 * destruction. TThroughputManager reads each slot's shown rates into a sample, summing totals and
 * per-server rates, and keeps the latest kSampleHistory samples and the peak totals. From these it
 * builds chart series and a gauge value.
 */
#include "engine/throughput.h"

#include <algorithm>
#include <cstdio>

namespace quillet {

// Both directions are reset before registering, so the manager never reads a meter with unset
// start ticks.
TThroughput::TThroughput(int32_t slot, TThroughputManager* manager, TTickClock clock)
    : slot_(slot), manager_(manager), clock_(clock) {
  ResetUp();
  ResetDown();
  if (manager_ != nullptr) manager_->Register(slot_, this);
}

// Unregister clears the slot only if it still holds this meter, so a newer meter registered in the
// same slot stays.
TThroughput::~TThroughput() {
  if (manager_ != nullptr) manager_->Unregister(slot_, this);
}

void TThroughput::ResetUp() {
  const uint32_t now = clock_.Now();
  std::lock_guard lock(mutex_);
  up_.total = up_.since = 0;
  up_.rate = 0;
  up_.start = up_.last = now;
}

void TThroughput::ResetDown() {
  const uint32_t now = clock_.Now();
  std::lock_guard lock(mutex_);
  down_.total = down_.since = 0;
  down_.start = down_.last = now;
}

// The clock is read before locking to keep the locked part short.
void TThroughput::Add(TDirection& d, double bytes) {
  const uint32_t now = clock_.Now();
  std::lock_guard lock(mutex_);
  d.total += bytes;
  d.since += bytes;
  d.last = now;
  // The rate is recomputed only after more than 10240 bytes since the last computation, once over
  // 32768 have passed. Example: start at tick 1000, last at 5000, total 40000 gives
  // 40000*1000/4000 = 10000 bytes/s.
  if (d.since > 10240 && d.total > 32768) {
    // The average over the whole task so far. Ticks wrap: the elapsed time is
    // the unsigned difference, and no time at all gives no rate.
    const uint32_t elapsed = TickElapsed(d.start, d.last);
    double rate;
    if (elapsed == 0) {
      rate = -1;
    } else if (d.total == 0) {
      rate = 0;
    } else {
      rate = d.total * 1000.0 / elapsed;
    }
    // since restarts even when no rate is kept, so the next try waits for another 10240 bytes. A
    // rate of -1 or 0 never replaces the previous one.
    d.since = 0;
    if (rate > 0) {
      d.rate = rate;
      d.valid = true;
    }
  }
}

void TThroughput::AddUp(double bytes) {
  Add(up_, bytes);
}
void TThroughput::AddDown(double bytes) {
  Add(down_, bytes);
}

// Until the next recomputation both shown rates read 0.
void TThroughput::ClearValid() {
  std::lock_guard lock(mutex_);
  up_.valid = false;
  down_.valid = false;
}

void TThroughput::SetServer(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (server_ != name) server_ = name;
}

std::string TThroughput::Server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

TThroughputView TThroughput::View() const {
  std::lock_guard lock(mutex_);
  TThroughputView v;
  v.upValid = up_.valid;
  v.downValid = down_.valid;
  v.upTotal = up_.total;
  v.upSince = up_.since;
  v.downTotal = down_.total;
  v.downSince = down_.since;
  v.upStart = up_.start;
  v.upLast = up_.last;
  v.downStart = down_.start;
  v.downLast = down_.last;
  v.upRate = up_.rate;
  v.downRate = down_.rate;
  return v;
}

// Until a rate becomes valid, the meter adds 0 to the sampled totals.
double TThroughput::UpRateShown() const {
  std::lock_guard lock(mutex_);
  return up_.valid ? up_.rate : 0;
}

double TThroughput::DownRateShown() const {
  std::lock_guard lock(mutex_);
  return down_.valid ? down_.rate : 0;
}

// Out-of-range slots are ignored. A second meter in the same slot replaces the first.
void TThroughputManager::Register(int32_t slot, TThroughput* meter) {
  if (slot < 0 || slot >= kMeterSlots) return;
  std::lock_guard lock(mutex_);
  meters_[static_cast<size_t>(slot)] = meter;
}

void TThroughputManager::Unregister(int32_t slot, TThroughput* meter) {
  if (slot < 0 || slot >= kMeterSlots) return;
  std::lock_guard lock(mutex_);
  if (meters_[static_cast<size_t>(slot)] == meter) meters_[static_cast<size_t>(slot)] = nullptr;
}

// Caller holds mutex_, and each meter's own lock is taken inside it. An empty slot reads -1, so
// charts skip it and totals leave it out. Meters naming the same server are summed: 2000 and 3000
// give one entry of 5000. Meters without a server name join no entry.
TThroughputSample TThroughputManager::MakeSampleLocked() {
  TThroughputSample s;
  for (size_t i = 0; i < meters_.size(); ++i) {
    if (meters_[i] == nullptr) {
      s.up[i] = s.down[i] = -1;
      continue;
    }
    s.up[i] = meters_[i]->UpRateShown();
    s.down[i] = meters_[i]->DownRateShown();
    s.totalUp += s.up[i];
    s.totalDown += s.down[i];
    const std::string server = meters_[i]->Server();
    if (server.empty()) continue;
    auto it = std::find_if(s.servers.begin(), s.servers.end(), [&](const TServerRate& r) { return r.name == server; });
    if (it == s.servers.end()) it = s.servers.insert(s.servers.end(), TServerRate{server});
    it->up += s.up[i];
    it->down += s.down[i];
  }
  s.time = now_ != nullptr ? now_() : UnixTime32();
  if (s.totalUp > maxUp_) maxUp_ = s.totalUp;
  if (s.totalDown > maxDown_) maxDown_ = s.totalDown;
  return s;
}

// Once the history is full, every sample moves down one place, dropping the oldest, and the new
// one takes the last place.
void TThroughputManager::TakeSample() {
  std::lock_guard lock(mutex_);
  if (sampleCount_ < kSampleHistory) {
    ++sampleCount_;
  } else {
    for (int i = 1; i < kSampleHistory; ++i)
      samples_[static_cast<size_t>(i - 1)] = samples_[static_cast<size_t>(i)];
  }
  samples_[static_cast<size_t>(sampleCount_ - 1)] = MakeSampleLocked();
}

std::vector<TThroughputSample> TThroughputManager::Samples() const {
  std::lock_guard lock(mutex_);
  return {samples_.begin(), samples_.begin() + sampleCount_};
}

int TThroughputManager::SampleCount() const {
  std::lock_guard lock(mutex_);
  return sampleCount_;
}

double TThroughputManager::MaxUp() const {
  std::lock_guard lock(mutex_);
  return maxUp_;
}

double TThroughputManager::MaxDown() const {
  std::lock_guard lock(mutex_);
  return maxDown_;
}

// Series 0 is the total and series 1 to 10 are workers 0 to 9. Rates are in KB/s, so 51200 bytes/s
// plots as 50. Negative rates from empty slots are skipped, leaving gaps.
std::vector<TChartSeries> TThroughputManager::ChartSeries(bool upstream) const {
  std::vector<TChartSeries> series(11);
  series[0].name = "Total";
  for (int w = 0; w < 10; ++w) series[static_cast<size_t>(w + 1)].name = "Worker" + std::to_string(w);
  std::lock_guard lock(mutex_);
  for (int i = 0; i < sampleCount_; ++i) {
    const TThroughputSample& s = samples_[static_cast<size_t>(i)];
    const double total = upstream ? s.totalUp : s.totalDown;
    if (total >= 0) series[0].points.emplace_back(s.time, total / 1024.0);
    for (size_t w = 0; w < 10; ++w) {
      const double rate = upstream ? s.up[w] : s.down[w];
      if (rate >= 0) series[w + 1].points.emplace_back(s.time, rate / 1024.0);
    }
  }
  // The servers any sample names, in the order first seen.
  std::vector<std::string> names;
  for (int i = 0; i < sampleCount_; ++i) {
    for (const TServerRate& r : samples_[static_cast<size_t>(i)].servers) {
      if (std::find(names.begin(), names.end(), r.name) == names.end()) names.push_back(r.name);
    }
  }
  // With fewer than two distinct servers, no per-server lines are added.
  if (names.size() < 2) return series;
  for (const std::string& name : names) {
    TChartSeries line;
    line.name = "Server " + name;
    for (int i = 0; i < sampleCount_; ++i) {
      const TThroughputSample& s = samples_[static_cast<size_t>(i)];
      for (const TServerRate& r : s.servers) {
        if (r.name == name) line.points.emplace_back(s.time, (upstream ? r.up : r.down) / 1024.0);
      }
    }
    series.push_back(std::move(line));
  }
  return series;
}

// Builds a fresh sample without storing it in the history, yet it can still raise the peaks. A
// maximum of 12.6 KB/s reads "max: 13 KB/s".
TGaugeValue TThroughputManager::UpdateGauge(bool upstream) {
  std::lock_guard lock(mutex_);
  const TThroughputSample s = MakeSampleLocked();
  TGaugeValue g;
  g.maxKBs = (upstream ? maxUp_ : maxDown_) / 1024.0;
  g.currentKBs = (upstream ? s.totalUp : s.totalDown) / 1024.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "max: %0.0f KB/s", g.maxKBs);
  g.label = buf;
  return g;
}

}  // namespace quillet
