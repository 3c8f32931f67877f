/*
 * Keeps TBandwidthCounters' byte totals under one mutex and maps the lifetime and trip sets onto
 * settings-store values through the kFields table. Each field is stored as "bw_life_" or
 * "bw_trip_" plus its suffix. The constructor loads both sets. Add and AddForServer raise every
 * set and, when a server is named, that server's entry, counting one change per call. Save writes
 * all twelve values back in one Apply; the session set and the per-server list are kept only in
 * memory.
 */
#include "engine/bandwidth_counters.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/settings_store.h"
#include "platform/tick.h"

namespace quillet {

namespace {

// The stored form of one set: its prefix and each field's name and width.
struct TField {
  const char* suffix;
  bool wide;  // 64-bit (QWORD) rather than 32-bit (DWORD)
  // In each kFields entry exactly one of counter and time is set, and wide says which one; ValueOf
  // and Load read only that one.
  uint64_t TBandwidthSet::*counter;
  uint32_t TBandwidthSet::*time;
};

constexpr std::array<TField, 6> kFields{{
    {"start", false, nullptr, &TBandwidthSet::start},
    {"stop", false, nullptr, &TBandwidthSet::stop},
    {"raw_out", true, &TBandwidthSet::rawOut, nullptr},
    {"raw_in", true, &TBandwidthSet::rawIn, nullptr},
    {"file_out", true, &TBandwidthSet::fileOut, nullptr},
    {"file_in", true, &TBandwidthSet::fileIn, nullptr},
}};

// Builds the value to store from the set's current field: a QWORD of the counter or a DWORD of the
// time, chosen by wide.
TSettingsValue ValueOf(const TField& f, const TBandwidthSet& set) {
  return f.wide ? TSettingsValue::Qword(set.*f.counter) : TSettingsValue::Dword(set.*f.time);
}

}  // namespace

TBandwidthCounters::TBandwidthCounters(TSettingsStore* store, std::string regKey, uint32_t (*now)())
    : store_(store), regKey_(std::move(regKey)), now_(now) {
  Load();
}

// A value that is absent, of another type or of another size leaves the set's field as it was
// (zero) and is queued to be written with that value.
void TBandwidthCounters::Load() {
  if (store_ == nullptr) return;
  std::vector<TSettingsChange> missing;
  std::lock_guard lock(mutex_);
  for (auto [prefix, set] : {std::pair{"bw_life_", &lifetime_}, std::pair{"bw_trip_", &trip_}}) {
    for (const TField& f : kFields) {
      const std::string name = std::string(prefix) + f.suffix;
      TSettingsValue v;
      const TValueType want = f.wide ? TValueType::kQword : TValueType::kDword;
      const size_t size = f.wide ? 8 : 4;
      // A stored value is used only if both its type and its byte size match; for example, a DWORD
      // found under bw_life_raw_in is ignored and rewritten as a QWORD.
      if (store_->GetValue(regKey_, name, &v) && v.type == want && v.data.size() == size) {
        if (f.wide) {
          set->*f.counter = v.Number();
        } else {
          set->*f.time = static_cast<uint32_t>(v.Number());
        }
      } else {
        missing.push_back({name, false, ValueOf(f, *set)});
      }
    }
  }
  // Only the missing or malformed names are written here; good values stay as stored.
  if (!missing.empty()) store_->Apply(regKey_, missing, true);
}

namespace {

// Maps a bandwidth_kind to its field. An unknown kind gives null, and AddForServer then ignores
// the call.
uint64_t TBandwidthSet::*CounterOf(int32_t kind) {
  switch (kind) {
    case bandwidth_kind::raw_out:
      return &TBandwidthSet::rawOut;
    case bandwidth_kind::raw_in:
      return &TBandwidthSet::rawIn;
    case bandwidth_kind::file_in:
      return &TBandwidthSet::fileIn;
    case bandwidth_kind::file_out:
      return &TBandwidthSet::fileOut;
    default:
      return nullptr;
  }
}

// start is taken by the first add after the set was zeroed, and stop by every add, so the two
// bound the span in which the set counted.
void AddTo(TBandwidthSet& set, uint64_t TBandwidthSet::*counter, uint64_t n, uint32_t now) {
  if (set.start == 0) set.start = now;
  set.stop = now;
  set.*counter += n;
}

}  // namespace

void TBandwidthCounters::Add(int32_t kind, uint64_t n) {
  AddForServer({}, kind, n);
}

void TBandwidthCounters::AddForServer(std::string_view server, int32_t kind, uint64_t n) {
  uint64_t TBandwidthSet::*const counter = CounterOf(kind);
  // Returns before the clock or the lock is touched, so a zero count or an unknown kind does not
  // raise the change count either.
  if (n == 0 || counter == nullptr) return;
  const uint32_t now = now_ != nullptr ? now_() : UnixTime32();
  std::lock_guard lock(mutex_);
  // The same n goes to all three sets; for example, Add(raw_in, 500) raises rawIn by 500 in
  // lifetime, trip and session alike.
  for (TBandwidthSet* set : {&lifetime_, &trip_, &session_}) AddTo(*set, counter, n, now);
  if (!server.empty()) {
    // A linear search keeps servers_ in first-seen order, which ServerSessions hands out
    // unchanged.
    auto it = std::find_if(servers_.begin(), servers_.end(), [server](const auto& p) { return p.first == server; });
    if (it == servers_.end()) it = servers_.insert(servers_.end(), {std::string(server), TBandwidthSet{}});
    AddTo(it->second, counter, n, now);
  }
  // Raised once per counted call, however many sets it touched.
  ++changes_;
}

std::vector<std::pair<std::string, TBandwidthSet>> TBandwidthCounters::ServerSessions() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller may read it while adds go on.
  return servers_;
}

TBandwidthSet TBandwidthCounters::Get(int32_t which) const {
  std::lock_guard lock(mutex_);
  switch (which) {
    case bandwidth_set::trip:
      return trip_;
    case bandwidth_set::lifetime:
      return lifetime_;
    case bandwidth_set::session:
      return session_;
    default:
      // An unknown set number gives an all-zero set.
      return {};
  }
}

void TBandwidthCounters::ResetTrip() {
  std::lock_guard lock(mutex_);
  // Zeroing start too makes the next add begin a new time span for the trip.
  trip_ = {};
  ++changes_;
}

// The twelve values are copied under the lock, and Apply runs after the lock is released, so adds
// do not wait on the store. Returns false with no store or when Apply returns anything but
// kSettingsOk.
bool TBandwidthCounters::Save() {
  if (store_ == nullptr) return false;
  std::vector<TSettingsChange> changes;
  {
    std::lock_guard lock(mutex_);
    for (auto [prefix, set] : {std::pair{"bw_life_", &lifetime_}, std::pair{"bw_trip_", &trip_}}) {
      for (const TField& f : kFields)
        changes.push_back({std::string(prefix) + f.suffix, false, ValueOf(f, *set)});
    }
  }
  return store_->Apply(regKey_, changes, true) == kSettingsOk;
}

int32_t TBandwidthCounters::ChangeCount() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace quillet
