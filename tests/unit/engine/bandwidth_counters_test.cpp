/*
 * Tests a byte counter that keeps raw and file traffic, in and out, in three sets (trip, lifetime,
 * session), each with a start and stop time. The counter reads its clock through a function
 * pointer, so the tests move time by changing g_now. Each test gets its own directory and a
 * TSettingsStore rooted in it, and the home and config environment variables point inside that
 * directory. The tests cover adding, per-server totals, Save followed by a second counter built on
 * the same store key, and the values a first start writes.
 */
#include "engine/bandwidth_counters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings_store.h"

namespace quillet {
namespace {

// Start value of the fake clock. SetUp puts it back, so every test begins at the same time however
// far an earlier test moved it.
uint32_t g_now = 1700000000;
uint32_t FakeNow() {
  return g_now;
}

class BandwidthCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QUILLET_TEST_TMP, when set, replaces gtest's temporary directory as the base.
    const char* base = std::getenv("QUILLET_TEST_TMP");
    // The test's own name goes into the directory name, so no two tests share files.
    dir_ = std::filesystem::path(base != nullptr ? base : ::testing::TempDir()) /
           ("bandwidth-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything an earlier, interrupted run of the same test left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("QUILLET_HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    store_ = std::make_unique<TSettingsStore>((dir_ / "config" / "corvane").string());
    g_now = 1700000000;
  }
  void TearDown() override {
    // The store is destroyed before its directory is removed.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<TSettingsStore> store_;
};

TEST_F(BandwidthCountersTest, AddCountsIntoEverySetAndMovesTheirTimes) {
  // The raw_in add at g_now sets start in every set. The adds made 60 s later move stop to start +
  // 60.
  TBandwidthCounters c(store_.get(), "qlt", &FakeNow);
  c.Add(bandwidth_kind::raw_in, 1000);
  g_now += 60;
  c.Add(bandwidth_kind::raw_out, 20);
  // 5,000,000,000 does not fit in 32 bits, so this checks that the counts are 64-bit wide.
  c.Add(bandwidth_kind::file_out, 5'000'000'000ull);
  for (int32_t which : {bandwidth_set::trip, bandwidth_set::lifetime, bandwidth_set::session}) {
    const TBandwidthSet s = c.Get(which);
    EXPECT_EQ(s.rawIn, 1000u);
    EXPECT_EQ(s.rawOut, 20u);
    EXPECT_EQ(s.fileOut, 5'000'000'000ull) << "counts are 64-bit";
    EXPECT_EQ(s.fileIn, 0u);
    EXPECT_EQ(s.start, 1700000000u);
    EXPECT_EQ(s.stop, 1700000060u);
  }
  // Three non-zero adds give three changes.
  EXPECT_EQ(c.ChangeCount(), 3);

  g_now += 60;
  // A zero-byte add and an add of the unknown kind 7 change neither the counts, the times nor
  // ChangeCount.
  c.Add(bandwidth_kind::raw_in, 0);
  c.Add(7, 10);  // no such counter
  EXPECT_EQ(c.Get(bandwidth_set::session).stop, 1700000060u) << "0 bytes change neither counts nor times";
  EXPECT_EQ(c.ChangeCount(), 3);
}

TEST_F(BandwidthCountersTest, ServerTotalsSitBesideTheWholeAndAreNotStored) {
  TBandwidthCounters c(store_.get(), "Software\\Bandwidth", &FakeNow);
  struct TAdd {
    const char* server;
    int32_t kind;
    uint64_t n;
  };
  // g_now rises by one before each add, so the adds happen at start + 1 through start + 7. "fill"
  // gets 700 in at +1 and 10 out at +7; its zero and unknown-kind adds at +5 and +6 leave no
  // trace. "main" gets 20 out at +2 and 5000 in at +3. The unnamed server's 3 bytes at +4 reach
  // only the whole.
  const TAdd adds[] = {
      {"fill", bandwidth_kind::raw_in, 700}, {"main", bandwidth_kind::raw_out, 20},
      {"main", bandwidth_kind::raw_in, 5000}, {"", bandwidth_kind::raw_in, 3},  // the whole only
      {"fill", bandwidth_kind::raw_out, 0},  // nothing
      {"fill", 9, 50},                       // no such kind: nothing
      {"fill", bandwidth_kind::raw_out, 10},
  };
  for (const TAdd& a : adds) {
    ++g_now;
    c.AddForServer(a.server, a.kind, a.n);
  }
  const auto servers = c.ServerSessions();
  ASSERT_EQ(servers.size(), 2U);
  EXPECT_EQ(servers[0].first, "fill") << "in the order first seen";
  // The initializer order, as the sums show, is rawOut, rawIn, fileOut, fileIn, start, stop.
  EXPECT_EQ(servers[0].second, (TBandwidthSet{10, 700, 0, 0, 1700000001, 1700000007}));
  EXPECT_EQ(servers[1].first, "main");
  EXPECT_EQ(servers[1].second, (TBandwidthSet{20, 5000, 0, 0, 1700000002, 1700000003}));
  const TBandwidthSet session = c.Get(bandwidth_set::session);
  // 700 + 5000 + 3 = 5703 bytes in, and 20 + 10 = 30 bytes out.
  EXPECT_EQ(session.rawIn, 5703U);
  EXPECT_EQ(session.rawOut, 30U);
  EXPECT_EQ(c.Get(bandwidth_set::lifetime).rawIn, 5703U);
  ASSERT_TRUE(c.Save());
  // A second counter on the same key loads the saved lifetime set but starts with no server list.
  TBandwidthCounters again(store_.get(), "Software\\Bandwidth", &FakeNow);
  EXPECT_TRUE(again.ServerSessions().empty()) << "a run's server totals are not kept";
  EXPECT_EQ(again.Get(bandwidth_set::lifetime).rawIn, 5703U);
}

TEST_F(BandwidthCountersTest, LifetimeAndTripSurviveARestartTheSessionDoesNot) {
  {
    TBandwidthCounters c(store_.get(), "qlt", &FakeNow);
    c.Add(bandwidth_kind::raw_in, 5'000'000'000ull);
    // ResetTrip runs after the 5,000,000,000-byte add, so the trip set holds only the later 77
    // bytes out. Its start is the unchanged clock value.
    c.ResetTrip();
    c.Add(bandwidth_kind::raw_out, 77);
    ASSERT_TRUE(c.Save());
  }
  TSettingsValue v;
  ASSERT_TRUE(store_->GetValue("qlt", "bw_life_raw_in", &v));
  // The lifetime count is stored as a 64-bit value, while times are stored as 32-bit values.
  EXPECT_EQ(v, TSettingsValue::Qword(5'000'000'000ull));
  ASSERT_TRUE(store_->GetValue("qlt", "bw_trip_start", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(1700000000u));

  // An hour later, lifetime keeps its first start time and the session set starts out empty.
  g_now += 3600;
  TBandwidthCounters again(store_.get(), "qlt", &FakeNow);
  const TBandwidthSet life = again.Get(bandwidth_set::lifetime);
  EXPECT_EQ(life.rawIn, 5'000'000'000ull);
  EXPECT_EQ(life.rawOut, 77u);
  EXPECT_EQ(life.start, 1700000000u);
  const TBandwidthSet trip = again.Get(bandwidth_set::trip);
  EXPECT_EQ(trip.rawIn, 0u) << "reset before the second add";
  EXPECT_EQ(trip.rawOut, 77u);
  EXPECT_EQ(again.Get(bandwidth_set::session), TBandwidthSet{});
}

TEST_F(BandwidthCountersTest, AFirstStartCreatesEveryValueWithItsCurrentValue) {
  TBandwidthCounters c(store_.get(), "qlt", &FakeNow);
  // Construction alone writes all twelve values: two prefixes times six suffixes.
  const auto names = store_->ValueNames("qlt");
  for (const char* prefix : {"bw_life_", "bw_trip_"}) {
    for (const char* suffix : {"start", "stop", "raw_out", "raw_in", "file_out", "file_in"}) {
      const std::string name = std::string(prefix) + suffix;
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
  }
  TSettingsValue v;
  ASSERT_TRUE(store_->GetValue("qlt", "bw_life_stop", &v));
  // Before any add, the stored lifetime stop is 0.
  EXPECT_EQ(v, TSettingsValue::Dword(0));
  // A damaged value (wrong type) is replaced rather than misread.
  ASSERT_EQ(store_->SetValue("qlt", "bw_life_raw_out", TSettingsValue::Text("garbage")), kSettingsOk);
  TBandwidthCounters again(store_.get(), "qlt", &FakeNow);
  EXPECT_EQ(again.Get(bandwidth_set::lifetime).rawOut, 0u);
  ASSERT_TRUE(store_->GetValue("qlt", "bw_life_raw_out", &v));
  EXPECT_EQ(v, TSettingsValue::Qword(0));
}

}  // namespace
}  // namespace quillet
