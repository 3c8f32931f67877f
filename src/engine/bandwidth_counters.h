// TBandwidthCounters: bytes received from and sent to the server and bytes of
// decoded files written, in three sets (lifetime, trip, this run). Lifetime
// and trip persist in the settings store under the configuration's key.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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
  int32_t changes_ = 0;
};

}  // namespace quillet
