// TBandwidthCounters: bytes received from and sent to the server and bytes of
// decoded files written, in three sets (lifetime, trip, this run). Lifetime
// and trip persist in the settings store under the configuration's key.
// With several news servers the bytes exchanged with each server are also
// kept per server for this run, beside the whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class TSettingsStore;

struct TBandwidthSet {
  uint64_t rawOut = 0;   // bytes sent to the server
  uint64_t rawIn = 0;    // bytes received from the server
  uint64_t fileIn = 0;   // no producer adds to it
  uint64_t fileOut = 0;  // bytes of decoded files written
  uint32_t start = 0;    // seconds since 1970; 0 = never
  uint32_t stop = 0;
  bool operator==(const TBandwidthSet&) const = default;
};

// Counter kinds for Add.
namespace bandwidth_kind {
inline constexpr int32_t raw_out = 0;
inline constexpr int32_t raw_in = 1;
inline constexpr int32_t file_in = 2;
inline constexpr int32_t file_out = 3;
}  // namespace bandwidth_kind

// Sets for Get.
namespace bandwidth_set {
inline constexpr int32_t trip = 0;
inline constexpr int32_t lifetime = 1;
inline constexpr int32_t session = 2;
}  // namespace bandwidth_set

class TBandwidthCounters {
 public:
  // Zeroes all sets, then loads lifetime and trip from the store below regKey
  // ("bw_life_*", "bw_trip_*"); a missing value is created with the current
  // one. store null: nothing is loaded or saved. now: seconds since 1970
  // (null: the system clock).
  TBandwidthCounters(TSettingsStore* store, std::string regKey, uint32_t (*now)() = nullptr);
  TBandwidthCounters(const TBandwidthCounters&) = delete;
  TBandwidthCounters& operator=(const TBandwidthCounters&) = delete;

  // Adds n bytes of the kind to every set and moves their start/stop times;
  // n = 0 changes nothing.
  void Add(int32_t kind, uint64_t n);
  // Add, and the same bytes to the server's own total of this run.
  // An empty server name counts in the whole only.
  void AddForServer(std::string_view server, int32_t kind, uint64_t n);
  // This run's totals of each server that moved bytes, in the order each was
  // first seen; empty while no bytes were counted for a server.
  std::vector<std::pair<std::string, TBandwidthSet>> ServerSessions() const;
  // A copy of a set (bandwidth_set::trip, lifetime, session).
  TBandwidthSet Get(int32_t which) const;
  void ResetTrip();
  // Writes lifetime and trip to the store; false when that failed.
  bool Save();
  // Incremented by every change.
  int32_t ChangeCount() const;

 private:
  void Load();

  TSettingsStore* store_;
  const std::string regKey_;
  uint32_t (*now_)();
  mutable std::mutex mutex_;
  TBandwidthSet lifetime_, trip_, session_;
  std::vector<std::pair<std::string, TBandwidthSet>> servers_;
  int32_t changes_ = 0;
};

}  // namespace quillet
