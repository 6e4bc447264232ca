/*
 * Checks the background sampling of telemetry and the reading of system figures from proc and sys
 * files. A TelemetrySampler calls its source on a thread of its own; read() and json() return the
 * last stored sample at once, and ask for a new one when it is due. The tests control the clock
 * and wait for the thread by polling with eventually(), then sleep briefly where they must show
 * that nothing more happens. The SystemTelemetry tests build a small file tree in a temporary
 * folder and pass it as the root.
 */
#include "TorvaneServer/Host/TelemetrySampler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TorvaneServer/Base/NamedThread.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"

using namespace torvane::server;
using platform::json::Value;
using testing_support::eventually;

namespace {

// A source that counts its calls and gives {"n": count}; the clock moves only when told.
struct Fixture {
  std::atomic<double> now{1000};
  std::atomic<int> calls{0};
  std::atomic<double> sourceTakes{0};
  // Written on the sampler's thread without a lock. A test may read it once a sample has arrived
  // and while the clock stands, as no further call then writes to it.
  std::string threadName;

  // The functions hold `this`, so the fixture must outlive the sampler; declaring it first in each
  // test ensures that.
  TelemetrySampler::Source source() {
    return [this] {
      threadName = NamedThread::currentName();
      int n = ++calls;
      // Lets a sample take time on the test's clock. This is a separate load and store, so a test
      // must not move the clock while a sample is being taken, or one of the steps could be lost.
      now = now + sourceTakes.load();
      Value v = Value::object();
      v["n"] = n;
      return v;
    };
  }
  TelemetrySampler::Clock clock() {
    return [this] { return now.load(); };
  }
};

}  // namespace

TEST(TelemetrySampler, FirstSampleComesOnItsOwnThreadAndStaysFreshWhileTimeStands) {
  Fixture f;
  TelemetrySampler sampler(f.source(), f.clock());
  ASSERT_TRUE(eventually([&] { return sampler.json() == R"({"n":1})"; }));
  EXPECT_EQ(f.threadName, "torvane-telemetry");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sampler.read(), Value({{"n", 1}}));
  // Leaves the thread time to take a second sample, which would be wrong, before the calls are
  // counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.calls, 1);  // a clock that does not move never makes the sample due
}

TEST(TelemetrySampler, ReadsBeforeTheFirstSampleAreEmpty) {
  Fixture f;
  std::atomic<bool> release{false};
  TelemetrySampler sampler(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Value({{"n", 1}});
      },
      f.clock());
  EXPECT_EQ(sampler.read(), Value::object());
  EXPECT_EQ(sampler.json(), "{}");
  release = true;
  EXPECT_TRUE(eventually([&] { return sampler.json() == R"({"n":1})"; }));
}

TEST(TelemetrySampler, NewSampleOnlyOnceThePreviousIsDue) {
  Fixture f;
  TelemetrySampler sampler(f.source(), f.clock());
  ASSERT_TRUE(eventually([&] { return sampler.json() == R"({"n":1})"; }));
  // The first step leaves the sample 0.0625 s old, not yet due; the second brings it to 0.125 s,
  // past the 0.1 s limit.
  f.now = f.now + 0.0625;  // binary fractions keep the sums exact
  EXPECT_EQ(sampler.json(), R"({"n":1})");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.calls, 1);
  f.now = f.now + 0.0625;  // more than 0.1 s after the sample was stored: due
  EXPECT_EQ(sampler.json(), R"({"n":1})");  // the read does not wait for the sample it asks for
  ASSERT_TRUE(eventually([&] { return sampler.json() == R"({"n":2})"; }));
  // The polling above read the sampler many times, yet one due sample must lead to one call of the
  // source.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.calls, 2);
}

TEST(TelemetrySampler, SampleThatTookLongerThanMaxAgeIsNotHandedOut) {
  Fixture f;
  // The clock goes from 1000 to 1002 while the source runs. Age has to count from before the call:
  // counted from the moment of storing, the sample would look brand new.
  f.sourceTakes = 2.0;
  TelemetrySampler sampler(f.source(), f.clock());
  ASSERT_TRUE(eventually([&] { return f.calls == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sampler.read(), Value::object());
  EXPECT_EQ(sampler.json(), "{}");
}

TEST(TelemetrySampler, ClosedSamplerGivesEmptyResults) {
  Fixture f;
  TelemetrySampler sampler(f.source(), f.clock());
  ASSERT_TRUE(eventually([&] { return sampler.json() == R"({"n":1})"; }));
  sampler.close();
  // Closing again must do no harm. The stored sample is still fresh by the clock, so the empty
  // results below come from closing alone.
  sampler.close();
  EXPECT_EQ(sampler.read(), Value::object());
  EXPECT_EQ(sampler.json(), "{}");
  sampler.join();
}

TEST(TelemetrySampler, UnwritableSampleGivesEmptyJSONButKeepsTheObject) {
  Fixture f;
  // JSON has no NaN, and the library would write it as null. The sampler is expected to give up
  // the whole text instead, while read() still hands out the object.
  TelemetrySampler sampler([] { return Value({{"temp", std::nan("")}}); }, f.clock());
  ASSERT_TRUE(eventually([&] { return sampler.read().contains("temp"); }));
  EXPECT_EQ(sampler.json(), "{}");
}

TEST(TelemetrySampler, FailingSourceGivesEmptySample) {
  Fixture f;
  std::atomic<int> calls{0};
  TelemetrySampler sampler(
      [&]() -> Value {
        ++calls;
        // Thrown on the sampler's thread, where an exception that escaped would end the process,
        // so it has to be caught there.
        throw std::runtime_error("no telemetry");
      },
      f.clock());
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  EXPECT_EQ(sampler.json(), "{}");
}

namespace {

// Writes a file below a fixture root standing in for "/".
void put(const testing_support::TempFolder& root, const std::string& relative, const std::string& text) {
  auto path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

TEST(SystemTelemetry, ReadsProcAndSysFiles) {
  testing_support::TempFolder fx{"telemetry"};
  put(fx, "proc/meminfo",
           "MemTotal:       16318708 kB\nMemFree:         1203852 kB\nMemAvailable:    2441406 kB\n");
  // The mains supply has no capacity and must be passed over. BAT1 is written before BAT0, but the
  // figures expected below are those of BAT0.
  put(fx, "sys/class/power_supply/AC/type", "Mains\n");
  put(fx, "sys/class/power_supply/BAT1/type", "Battery\n");
  put(fx, "sys/class/power_supply/BAT1/capacity", "12\n");
  put(fx, "sys/class/power_supply/BAT1/status", "Discharging\n");
  put(fx, "sys/class/power_supply/BAT0/type", "Battery\n");
  put(fx, "sys/class/power_supply/BAT0/capacity", "87\n");
  put(fx, "sys/class/power_supply/BAT0/status", "Charging\n");
  // The kernel gives thousandths of a degree: 45 °C and 82 °C. The expected word fits the hotter
  // zone.
  put(fx, "sys/class/thermal/thermal_zone0/temp", "45000\n");
  put(fx, "sys/class/thermal/thermal_zone1/temp", "82000\n");

  Value v = SystemTelemetry::read(fx.path());
  EXPECT_EQ(v["thermal"], "serious");
  EXPECT_DOUBLE_EQ(v["battery_level"].get<double>(), 0.87);
  EXPECT_EQ(v["power"], "charging");
  // The file counts in kB. The LL keeps the product, 2499999744, from overflowing a 32-bit int.
  EXPECT_EQ(v["available_memory"], 2441406LL * 1024);
  EXPECT_TRUE(v["low_power_mode"].is_null());
}

TEST(SystemTelemetry, WhatCannotBeReadIsNullOrUnknown) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    Value expected;
  };
  // The result when nothing can be read: every key is present, with null or "unknown". The cases
  // below state only how they differ from it.
  const Value none = {{"thermal", "unknown"},
                      {"battery_level", nullptr},
                      {"power", "unknown"},
                      {"available_memory", nullptr},
                      {"low_power_mode", nullptr}};
  auto with = [&](std::initializer_list<std::pair<const char*, Value>> changes) {
    Value v = none;
    for (const auto& [k, x] : changes) v[k] = x;
    return v;
  };
  // The overflowing row fits in 64 bits as kB but not once multiplied by 1024, so it must give
  // null and not a wrapped number. A capacity of 140 loses the level while the status still
  // counts. "50" has no line end and still reads as 0.5, and "Not charging" is reported as
  // unplugged.
  const std::vector<Case> cases = {
      {"nothing", {}, none},
      {"meminfo without MemAvailable", {{"proc/meminfo", "MemTotal: 100 kB\n"}}, none},
      {"MemAvailable not a number", {{"proc/meminfo", "MemAvailable: lots kB\n"}}, none},
      {"MemAvailable negative", {{"proc/meminfo", "MemAvailable: -5 kB\n"}}, none},
      {"MemAvailable in another unit", {{"proc/meminfo", "MemAvailable: 5 MB\n"}}, none},
      {"MemAvailable overflowing", {{"proc/meminfo", "MemAvailable: 9223372036854775807 kB\n"}}, none},
      {"mains only", {{"sys/class/power_supply/AC/type", "Mains\n"}}, none},
      {"battery without figures",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"}},
       none},
      {"battery over 100 percent, full",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/capacity", "140\n"},
        {"sys/class/power_supply/BAT0/status", "Full\n"}},
       with({{"power", "full"}})},
      {"battery not charging",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/capacity", "50"},
        {"sys/class/power_supply/BAT0/status", "Not charging\n"}},
       with({{"power", "unplugged"}, {"battery_level", 0.5}})},
  };
  for (const auto& c : cases) {
    // A new root for each case, so files from one row can't supply a figure that the next expects
    // to be missing.
    testing_support::TempFolder fx{"telemetry"};
    for (const auto& [path, text] : c.files) put(fx, path, text);
    EXPECT_EQ(SystemTelemetry::read(fx.path()), c.expected) << c.name;
  }
}
