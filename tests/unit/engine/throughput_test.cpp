#include "engine/throughput.h"

#include <gtest/gtest.h>

#include <array>

namespace quillet {
namespace {

// A tick clock the test moves by hand.
struct TFakeTicks {
  uint32_t now = 1000;
  TTickClock Clock() {
    return {[](void* c) { return static_cast<TFakeTicks*>(c)->now; }, this};
  }
};

uint32_t g_sampleTime = 0;
uint32_t FakeUnixNow() {
  return ++g_sampleTime;
}

TEST(ThroughputTest, RateRules) {
  // Each step adds bytes after some milliseconds; the expected rate is the
  // average over the task so far once more than 32768 bytes came, refreshed
  // every time more than 10240 bytes came since the last computation.
  struct TStep {
    uint32_t afterMs;
    double bytes;
    bool valid;
    double rate;
  };
  constexpr std::array<TStep, 6> kSteps{{
      {100, 16384, false, 0},        // 16 KB: nothing yet
      {100, 13616, false, 0},        // 30000 bytes: still no rate
      {100, 10000, true, 133333.3},  // 40000 in 300 ms
      {100, 5000, true, 133333.3},   // only 5000 since: not refreshed
      {100, 5241, true, 100482.0},   // 10241 since: 50241 in 500 ms
      {500, 10241, true, 60482.0},   // 60482 in 1000 ms
  }};
  TFakeTicks ticks;
  TThroughput meter(0, nullptr, ticks.Clock());
  for (const auto& [afterMs, bytes, valid, rate] : kSteps) {
    ticks.now += afterMs;
    meter.AddDown(bytes);
    const TThroughputView v = meter.View();
    EXPECT_EQ(v.downValid, valid) << v.downTotal;
    if (valid) {
      EXPECT_NEAR(v.downRate, rate, 0.1) << v.downTotal;
    }
    EXPECT_FALSE(v.upValid) << "the other direction is untouched";
  }
}

TEST(ThroughputTest, NoTimeElapsedGivesNoRateAndTicksMayWrap) {
  TFakeTicks ticks;
  TThroughput meter(0, nullptr, ticks.Clock());
  meter.AddUp(50000);  // all at the same tick
  EXPECT_FALSE(meter.View().upValid);

  ticks.now = 0xFFFFFF00u;
  meter.ResetUp();
  ticks.now = 0x00000100u;  // 512 ms later, across the wrap-around
  meter.AddUp(51200);
  const TThroughputView v = meter.View();
  ASSERT_TRUE(v.upValid);
  EXPECT_NEAR(v.upRate, 100000.0, 0.1);
}

TEST(ThroughputTest, ResetsAndClearValidFollowTheirOwnRules) {
  TFakeTicks ticks;
  TThroughput meter(0, nullptr, ticks.Clock());
  ticks.now += 1000;
  meter.AddDown(40000);
  meter.AddUp(40000);
  ASSERT_TRUE(meter.View().downValid);
  meter.ResetDown();
  meter.ResetUp();
  TThroughputView v = meter.View();
  EXPECT_EQ(v.downTotal, 0);
  EXPECT_NEAR(v.downRate, 40000.0, 0.1) << "a new task shows the previous rate until it has its own";
  EXPECT_TRUE(v.downValid);
  EXPECT_EQ(v.upRate, 0) << "the upstream reset clears the rate";
  EXPECT_EQ(v.downStart, ticks.now);
  meter.ClearValid();
  v = meter.View();
  EXPECT_FALSE(v.downValid);
  EXPECT_FALSE(v.upValid);
  EXPECT_EQ(meter.DownRateShown(), 0);
}

TEST(ThroughputManagerTest, KeepsTheLast50SamplesOldestFirst) {
  g_sampleTime = 0;
  TThroughputManager manager(&FakeUnixNow);
  for (int i = 0; i < 60; ++i) manager.TakeSample();
  const auto samples = manager.Samples();
  ASSERT_EQ(samples.size(), 50u);
  EXPECT_EQ(samples.front().time, 11u) << "samples 1..10 were dropped";
  EXPECT_EQ(samples.back().time, 60u);
  for (size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].time, samples[i - 1].time + 1);
}

TEST(ThroughputManagerTest, SamplesShowAbsentIdleAndMeasuredWorkers) {
  g_sampleTime = 0;
  TThroughputManager manager(&FakeUnixNow);
  TFakeTicks ticks;
  TThroughput w0(0, &manager, ticks.Clock());
  TThroughput w2(2, &manager, ticks.Clock());
  TThroughput outside(kMeterSlots, &manager, ticks.Clock());  // no slot: ignored
  ticks.now += 1000;
  w0.AddDown(102400);  // 100 KB/s
  w2.AddDown(204800);  // 200 KB/s
  w2.AddUp(20480);     // too little for a rate
  manager.TakeSample();
  w2.ClearValid();  // worker 2 goes idle
  manager.TakeSample();
  { TThroughput gone(5, &manager, ticks.Clock()); }  // a destroyed meter leaves its slot
  manager.TakeSample();

  const auto s = manager.Samples();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].down[0], 102400);
  EXPECT_EQ(s[0].down[2], 204800);
  EXPECT_EQ(s[0].up[2], 0) << "no rate formed: 0";
  EXPECT_EQ(s[0].down[1], -1) << "no meter: -1";
  EXPECT_EQ(s[0].totalDown, 307200);
  EXPECT_EQ(s[1].down[2], 0) << "an idle worker drops to 0 at the next sample";
  EXPECT_EQ(s[1].totalDown, 102400);
  EXPECT_EQ(s[2].down[5], -1);
  EXPECT_EQ(manager.MaxDown(), 307200) << "the highest total ever sampled";

  const auto series = manager.ChartSeries(false);
  ASSERT_EQ(series.size(), 11u);
  EXPECT_EQ(series[0].name, "Total");
  EXPECT_EQ(series[3].name, "Worker2");
  ASSERT_EQ(series[0].points.size(), 3u);
  EXPECT_EQ(series[0].points[0].second, 300.0) << "KB/s";
  EXPECT_EQ(series[1].points.size(), 3u);
  EXPECT_EQ(series[2].points.size(), 0u) << "an absent worker is not drawn";

  const TGaugeValue g = manager.UpdateGauge(false);
  EXPECT_EQ(g.currentKBs, 100.0);
  EXPECT_EQ(g.maxKBs, 300.0);
  EXPECT_EQ(g.label, "max: 300 KB/s");
  EXPECT_EQ(manager.SampleCount(), 3) << "the gauge's sample is not stored";
  for (const auto& sample : s) EXPECT_TRUE(sample.servers.empty()) << "one server: no server rates";
}

TEST(ThroughputManagerTest, SeveralServersGetTheirOwnRateAndChartLine) {
  g_sampleTime = 0;
  TThroughputManager manager(&FakeUnixNow);
  TFakeTicks ticks;
  // Server 1's workers at 0 and 1, a backup's far beyond the ten drawn
  // workers (the last worker number there is): all count in the total.
  TThroughput w0(0, &manager, ticks.Clock());
  TThroughput w1(1, &manager, ticks.Clock());
  TThroughput fill(kMeterSlots - 1, &manager, ticks.Clock());
  ticks.now += 1000;
  w0.AddDown(102400);
  w1.AddDown(204800);
  fill.AddDown(51200 * 2);
  manager.TakeSample();  // no names yet: one server as far as the meter knows
  w0.SetServer("main");
  w1.SetServer("main");
  fill.SetServer("fill");
  manager.TakeSample();
  fill.ClearValid();
  manager.TakeSample();

  const auto s = manager.Samples();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].totalDown, 409600);
  EXPECT_TRUE(s[0].servers.empty());
  EXPECT_EQ(s[1].servers, (std::vector<TServerRate>{{"main", 0, 307200}, {"fill", 0, 102400}}));
  EXPECT_EQ(s[2].servers, (std::vector<TServerRate>{{"main", 0, 307200}, {"fill", 0, 0}}));

  const auto series = manager.ChartSeries(false);
  ASSERT_EQ(series.size(), 13u);
  EXPECT_EQ(series[11].name, "Server main");
  EXPECT_EQ(series[12].name, "Server fill");
  using TPoints = std::vector<std::pair<uint32_t, double>>;
  EXPECT_EQ(series[11].points, (TPoints{{2, 300.0}, {3, 300.0}})) << "only the samples that name it";
  EXPECT_EQ(series[12].points, (TPoints{{2, 100.0}, {3, 0.0}}));
  EXPECT_EQ(series[0].points[0].second, 400.0);

  // Only one server named: no server lines (nothing changes for one server).
  TThroughputManager alone(&FakeUnixNow);
  TThroughput only(0, &alone, ticks.Clock());
  only.SetServer("main");
  alone.TakeSample();
  EXPECT_EQ(alone.ChartSeries(false).size(), 11u);
}

}  // namespace
}  // namespace quillet
