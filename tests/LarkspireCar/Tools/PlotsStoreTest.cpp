// The live plots' data: the tracking grade on hand-made windows (bands, shares, the percentile
// arithmetic), and the store's polls of the fake device over loopback on the virtual clock:
// sessions and repeats, the 30 s window, pausing, failures, and samples stamped on the
// monotonic clock whatever the wall clock does.
#include "LarkspireCar/Tools/PlotsStore.h"

#include "LarkspireCar/Tools/SoftwareTestSupport.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceModels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::done;
using testing::orreryRoot;
using testing::ToolsTest;

// A window of samples 0.5 s apart: each requests its error and measures nothing, so the error
// is exactly the one given.
std::vector<PlotSample> window(const PlotGrade::Rule& rule, const std::vector<double>& errors, double speed = 10,
                               bool active = true) {
  std::vector<PlotSample> out;
  const auto start = std::chrono::steady_clock::time_point(100s);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    PlotSample s;
    s.id = static_cast<std::int64_t>(i);
    s.at = start + std::chrono::milliseconds(500 * i);
    s.values = {{rule.desired, errors[i]}, {rule.actual, 0.0}, {"speedMps", speed}};
    s.flags = {{rule.activeKey, active}};
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<double> repeat(double error, int n) { return std::vector<double>(static_cast<std::size_t>(n), error); }

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PlotGradeTable, BandsScoresAndShares) {
  const auto& lat = PlotGrade::lateral();
  const auto& lon = PlotGrade::longitudinal();
  struct Case {
    const PlotGrade::Rule* rule;
    std::vector<double> errors;
    const char* label;
    const char* detail;
    const char* what;
  };
  const Case cases[] = {
      {&lat, repeat(0.1, 8), "Great", "8 samples \u00b7 error 0.10 m/s\u00b2", "eight samples of 0.1"},
      {&lat, repeat(0.1, 7), "N/A", "7 of 8 driving samples", "seven are too few"},
      {&lat, repeat(0.15, 8), "Great", "8 samples \u00b7 error 0.15 m/s\u00b2", "a score equal to the limit passes"},
      {&lat, repeat(0.3, 8), "Good", "8 samples \u00b7 error 0.30 m/s\u00b2", "good"},
      {&lat, repeat(0.5, 8), "Fair", "8 samples \u00b7 error 0.50 m/s\u00b2", "fair"},
      {&lat, repeat(0.51, 8), "Poor", "8 samples \u00b7 error 0.51 m/s\u00b2", "poor"},
      // Sorted 1..8 tenths: P50 = 0.45, P90 = 0.7 + 0.3 × 0.1 = 0.73; 0.7 × 0.45 + 0.3 × 0.73 = 0.534.
      {&lat, {0.8, 0.1, 0.7, 0.2, 0.6, 0.3, 0.5, 0.4}, "Poor", "8 samples \u00b7 error 0.53 m/s\u00b2", "interpolated percentiles"},
      // Longitudinal: 16 of 0.1 and 4 of 0.6 is a warning share of 0.2 (> 0.18), score 0.7 × 0.1 + 0.3 × 0.6.
      {&lon, joined(repeat(0.1, 16), repeat(0.6, 4)), "Good", "20 samples \u00b7 error 0.25 m/s\u00b2", "a warning share above Great's"},
      {&lon, joined(repeat(0.1, 18), repeat(0.6, 2)), "Great", "20 samples \u00b7 error 0.12 m/s\u00b2", "a warning share of 0.1"},
      {&lon, joined(repeat(0.1, 16), repeat(0.52, 4)), "Great", "20 samples \u00b7 error 0.23 m/s\u00b2", "exactly 0.52 is not above it"},
      // Severe share 3 of 20 = 0.15 > 0.12: neither Great nor Good.
      {&lon, joined(repeat(0.1, 17), repeat(1.0, 3)), "Fair", "20 samples \u00b7 error 0.37 m/s\u00b2", "a severe share above Good's"},
      {&lon, joined(repeat(0.1, 14), repeat(1.0, 6)), "Poor", "20 samples \u00b7 error 0.37 m/s\u00b2", "a severe share above Fair's"},
  };
  for (const Case& c : cases) {
    const PlotGrade grade = PlotGrade::compute(window(*c.rule, c.errors), *c.rule);
    EXPECT_EQ(grade.label, c.label) << c.what;
    EXPECT_EQ(grade.detail, c.detail) << c.what;
  }
  EXPECT_EQ(PlotGrade::compute({}, lat), (PlotGrade{"N/A", "Waiting for data"}));
}

TEST(PlotGradeTable, WhichSamplesCount) {
  const auto& lat = PlotGrade::lateral();
  const auto& lon = PlotGrade::longitudinal();
  auto counted = [](std::vector<PlotSample> samples, const PlotGrade::Rule& rule) { return PlotGrade::compute(samples, rule).detail; };
  EXPECT_EQ(counted(window(lat, repeat(0.1, 8), 0.4), lat), "0 of 8 driving samples") << "slower than 0.5 m/s";
  EXPECT_EQ(counted(window(lon, repeat(0.1, 8), 0.0), lon), "8 samples \u00b7 error 0.10 m/s\u00b2") << "any speed counts";
  EXPECT_EQ(counted(window(lat, repeat(0.1, 8), 10, false), lat), "0 of 8 driving samples") << "controller inactive";
  auto noSpeed = window(lat, repeat(0.1, 8));
  for (auto& s : noSpeed) s.values.erase("speedMps");
  EXPECT_EQ(counted(noSpeed, lat), "0 of 8 driving samples") << "no speed is 0 m/s";
  auto noFlag = window(lat, repeat(0.1, 8));
  for (auto& s : noFlag) s.flags.clear();
  EXPECT_EQ(counted(noFlag, lat), "0 of 8 driving samples") << "no flag";
  auto tiny = window(lat, repeat(0.0, 8));
  for (auto& s : tiny) s.values = {{lat.desired, 0.005}, {lat.actual, -0.0079}, {"speedMps", 10}};
  EXPECT_EQ(counted(tiny, lat), "0 of 8 driving samples") << "demand below 0.008";
  // Samples more than 30 s older than the newest are left out; exactly 30 s counts.
  auto spread = window(lat, repeat(0.1, 9));
  spread[0].at = spread.back().at - 30s - 1ms;
  spread[1].at = spread.back().at - 30s;
  EXPECT_EQ(counted(spread, lat), "8 samples \u00b7 error 0.10 m/s\u00b2");
  // Values no car has (a device's garbage) are not samples: the grade and its line stay short.
  auto hostile = window(lat, repeat(0.1, 12));
  const double garbage[] = {1e308, -1e308, std::numeric_limits<double>::infinity(), std::nan("")};
  for (std::size_t i = 0; i < std::size(garbage); ++i) hostile[i].values[i % 2 ? lat.actual : lat.desired] = garbage[i];
  EXPECT_EQ(counted(hostile, lat), "8 samples \u00b7 error 0.10 m/s\u00b2");
}

TEST(PlotGradeTable, Colours) {
  EXPECT_EQ(PlotGrade({"Great", ""}).color(), ToolsColor::engaged());
  EXPECT_EQ(PlotGrade({"Good", ""}).color(), ui::Color::teal);
  EXPECT_EQ(PlotGrade({"Fair", ""}).color(), ToolsColor::warning());
  EXPECT_EQ(PlotGrade({"Poor", ""}).color(), ToolsColor::critical());
  EXPECT_EQ(PlotGrade({"great", ""}).color(), ui::Color::secondary);
  EXPECT_EQ(PlotGrade({"N/A", ""}).color(), ui::Color::secondary);
}

class PlotsStoreTest : public ToolsTest {
 protected:
  void reply(const std::string& json) { device.script("GET", orreryRoot + "plots/live", testing::json(json)); }
  void poll() { value(settle(done(store.load()))); }
  static std::string sample(const std::string& session, int index, const std::string& values = R"({"speedMps":10})") {
    std::string s = R"({"state":"current",)";
    if (!session.empty()) s += R"("sessionId":")" + session + "\",";
    if (index >= 0) s += R"("sampleIndex":)" + std::to_string(index) + ",";
    return s + R"("values":)" + values + "}";
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    for (const PlotSample& s : store.history) out.push_back(s.id);
    return out;
  }
  std::size_t requests() const { return device.requestsFor(orreryRoot + "plots/live").size(); }

  fakes::FakeModels models{device};
  PlotsStore store;
};

TEST_F(PlotsStoreTest, SessionsRepeatsAndStates) {
  struct Step {
    std::string reply;
    std::vector<std::int64_t> ids;
    std::string state;
    const char* what;
  };
  const Step steps[] = {
      {sample("a", 5), {5}, "current", "a first sample"},
      {sample("a", 5), {5}, "current", "a repeat adds nothing"},
      {sample("a", 9), {5, 9}, "current", "a new index"},
      {sample("a", 5), {5}, "current", "an index that goes back starts again"},
      {sample("b", 6), {6}, "current", "a new session starts again"},
      {sample("", 7), {7}, "current", "a session that goes away is a new one"},
      {sample("", -1), {0}, "current", "no index is 0, below 7: start again"},
      {sample("", -1), {0}, "current", "repeats"},
      {R"({"state":"offroad","values":{"speedMps":1}})", {0}, "offroad", "not current: no sample"},
      {R"({"state":"current","sessionId":"c","sampleIndex":1,"values":null})", {0}, "current", "null values: no sample"},
      {R"({"state":"current","sessionId":"c","sampleIndex":1})", {0}, "current", "no values: no sample"},
      {R"({"state":"CURRENT","sessionId":"c","sampleIndex":1,"values":{}})", {0}, "CURRENT", "the state is exact"},
      {R"({"state":"","sessionId":"c","values":{}})", {0}, "unknown", "an empty state"},
      {R"({"state":7})", {0}, "7", "a number as state"},
      {R"({"values":{}})", {0}, "unknown", "no state"},
  };
  for (const Step& s : steps) {
    reply(s.reply);
    poll();
    EXPECT_EQ(ids(), s.ids) << s.what;
    EXPECT_EQ(store.state, s.state) << s.what;
    EXPECT_EQ(store.error, std::nullopt) << s.what;
  }
}

TEST_F(PlotsStoreTest, ValuesFlagsAndLatest) {
  reply(sample("a", 1, R"({"speedMps":"12","desiredLateralAccel":0.4,"lateralControlActive":"yes","controlsActive":1,)"
                       R"("poseFresh":{},"controlsFresh":"no","note":"x","nested":{"a":1},"list":[1],"nothing":null,"flag":true})"));
  poll();
  ASSERT_EQ(store.history.size(), 1u);
  const PlotSample& s = store.history[0];
  EXPECT_EQ(s.values, (std::map<std::string, double, std::less<>>{{"desiredLateralAccel", 0.4}})) << "only JSON numbers";
  EXPECT_EQ(s.flags, (std::map<std::string, bool, std::less<>>{
                         {"lateralControlActive", true}, {"controlsActive", true}, {"poseFresh", false}, {"controlsFresh", false}}));
  EXPECT_EQ(s.value("speedMps"), std::nullopt);
  ASSERT_TRUE(store.latest);
  EXPECT_EQ(tText((*store.latest)["note"]), "x");
  // A repeat keeps the history but replaces the latest values.
  reply(sample("a", 1, R"({"lateralP":0.5})"));
  poll();
  EXPECT_EQ(store.history.size(), 1u);
  EXPECT_EQ((*store.latest)["lateralP"], JSONValue(0.5));
  // A reply without current values leaves the latest values alone.
  reply(R"({"state":"offroad","bootStabilizing":"yes"})");
  poll();
  EXPECT_EQ((*store.latest)["lateralP"], JSONValue(0.5));
  EXPECT_TRUE(store.bootStabilizing);
}

TEST_F(PlotsStoreTest, TheWindowKeepsThirtySecondsOfTheMonotonicClock) {
  for (int i = 0; i < 4; ++i) {
    reply(sample("a", i));
    poll();
    testLoop.clock().advance(10s);
  }
  EXPECT_THAT(ids(), ElementsAre(0, 1, 2, 3));
  reply(sample("a", 4));
  poll();
  EXPECT_THAT(ids(), ElementsAre(1, 2, 3, 4)) << "40 s old is gone; exactly 30 s stays";
  testLoop.clock().advance(1ms);
  reply(sample("a", 5));
  poll();
  EXPECT_THAT(ids(), ElementsAre(2, 3, 4, 5));
  // Polls that add nothing trim nothing, however long they wait.
  testLoop.clock().advance(5min);
  reply(R"({"state":"offroad"})");
  poll();
  EXPECT_THAT(ids(), ElementsAre(2, 3, 4, 5));
  const auto stamp = store.history.back().at;
  EXPECT_EQ(stamp, testLoop.clock().monotonic() - 5min);
}

// A clock whose wall time can jump while its monotonic time runs on with the test loop's.
class SteppedWallClock final : public platform::Clock {
 public:
  explicit SteppedWallClock(platform::Clock& base) : base_(base) {}
  std::chrono::system_clock::time_point now() const override { return base_.now() + step; }
  std::chrono::steady_clock::time_point monotonic() const override { return base_.monotonic(); }
  platform::Duration continuous() const override { return base_.continuous(); }
  platform::TimerHandle schedule(platform::Duration after, std::function<void()> fire) override {
    return base_.schedule(after, std::move(fire));
  }
  platform::Duration step{};

 private:
  platform::Clock& base_;
};

TEST_F(PlotsStoreTest, AStepOfTheWallClockNeitherEmptiesTheWindowNorDatesASampleAhead) {
  SteppedWallClock clock(testLoop.clock());
  platform::Clock::setCurrent(&clock);
  struct Restore {
    platform::Clock& clock;
    ~Restore() { platform::Clock::setCurrent(&clock); }
  } restore{testLoop.clock()};
  const std::string values = R"({"speedMps":10,"desiredLateralAccel":1,"actualLateralAccel":0.9,"lateralControlActive":true})";
  for (int i = 0; i < 8; ++i) {
    reply(sample("a", i, values));
    poll();
    testLoop.clock().advance(1s);
    clock.step += (i % 2 ? 1 : -1) * std::chrono::hours(2);  // the wall clock jumps back and forth
  }
  EXPECT_EQ(store.history.size(), 8u);
  EXPECT_EQ(store.lateralGrade().label, "Great");
  for (std::size_t i = 1; i < store.history.size(); ++i) EXPECT_EQ(store.history[i].at - store.history[i - 1].at, 1s);
}

TEST_F(PlotsStoreTest, PausedPollsSendNothingAndFailuresKeepTheWindow) {
  reply(sample("a", 1));
  poll();
  store.paused = true;
  reply(sample("a", 2));
  poll();
  poll();
  EXPECT_EQ(requests(), 1u);
  EXPECT_THAT(ids(), ElementsAre(1));
  store.paused = false;
  device.script("GET", orreryRoot + "plots/live", testing::json(R"({"error":"Sampler stopped"})", 503));
  poll();
  EXPECT_EQ(store.error, "Sampler stopped");
  EXPECT_THAT(ids(), ElementsAre(1));
  EXPECT_EQ(store.state, "current");
  store.paused = true;
  poll();
  EXPECT_EQ(requests(), 2u) << "paused with an error still sends nothing";
  store.paused = false;
  reply(sample("a", 2));
  poll();
  EXPECT_EQ(store.error, std::nullopt);
  EXPECT_THAT(ids(), ElementsAre(1, 2));
}

TEST_F(PlotsStoreTest, ASampleAlreadyOnItsWayWhenPausedIsPlotted) {
  reply(sample("a", 1));
  poll();
  fakes::Reply late = testing::json(sample("a", 2));
  late.gate = fakes::ReplyGate::make();
  auto gate = late.gate;
  device.script("GET", orreryRoot + "plots/live", std::move(late));
  bool finished = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await store.load();
    finished = true;
  });
  waitFor([&] { return requests() == 2; });
  store.paused = true;
  gate->open();
  waitFor([&] { return finished; });
  EXPECT_THAT(ids(), ElementsAre(1, 2)) << "the person paused while the poll was on its way";
  poll();
  EXPECT_EQ(requests(), 2u) << "the next poll sends nothing";
}

TEST_F(PlotsStoreTest, TheFakesMovingSignalGradesBothDirections) {
  for (int i = 0; i < 12; ++i) {
    poll();
    loop.runFor(120ms);  // the fake's signal moves in real time
    testLoop.clock().advance(750ms);
  }
  EXPECT_GE(store.history.size(), 8u);
  EXPECT_NE(store.lateralGrade().label, "N/A") << store.lateralGrade().detail;
  EXPECT_NE(store.longitudinalGrade().label, "N/A") << store.longitudinalGrade().detail;
}

}  // namespace
}  // namespace larkspire::car
