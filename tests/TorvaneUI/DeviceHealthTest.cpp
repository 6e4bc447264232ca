/*
 * Checks how a phone's battery and memory readings become symbols, tones and short texts. Each
 * test fills in a plain DeviceHealth and reads the derived values back, with cases on both sides
 * of the limits.
 */
#include <gtest/gtest.h>

#include "TorvaneUI/DeviceHealth.h"

namespace torvane::ui {
namespace {

using platform::ui::Color;
using Power = DeviceHealth::Power;

TEST(DeviceHealthTest, BatteryBandsTonesAndTexts) {
  struct Case {
    Power power;
    std::optional<double> level;
    bool lowPower;
    const char* symbol;
    Color tone;
    const char* value;
    const char* powerText;
  };
  // Icon and tone change at different levels: 0.2 and 0.19 share an icon, but below 0.2 an
  // unplugged battery turns red. Halves round up, so 0.125 reads 13 and 0.375 reads 38. Charging
  // or full shows the bolt whatever the level, and "Charging" wins over "Low Power Mode". An
  // unknown power state still shows its level.
  for (const Case& c : {
           Case{Power::unplugged, 0.76, false, "battery.100percent", Color::orange, "76", "Not Charging"},
           Case{Power::unplugged, 0.75, false, "battery.75percent", Color::orange, "75", "Not Charging"},
           Case{Power::unplugged, 0.5, false, "battery.50percent", Color::orange, "50", "Not Charging"},
           Case{Power::unplugged, 0.25, false, "battery.25percent", Color::orange, "25", "Not Charging"},
           Case{Power::unplugged, 0.2, false, "battery.25percent", Color::orange, "20", "Not Charging"},
           Case{Power::unplugged, 0.19, false, "battery.25percent", Color::red, "19", "Not Charging"},
           Case{Power::unplugged, 0.1, false, "battery.0percent", Color::red, "10", "Not Charging"},
           Case{Power::unplugged, std::nullopt, false, "battery.0percent", Color::orange, "--", "Not Charging"},
           Case{Power::unplugged, 0.5, true, "battery.50percent", Color::orange, "50", "Low Power Mode"},
           Case{Power::charging, 0.05, true, "battery.100percent.bolt", Color::secondary, "5", "Charging"},
           Case{Power::full, 1.0, false, "battery.100percent.bolt", Color::secondary, "100", "Charged"},
           Case{Power::unknown, 0.9, false, "battery.0percent", Color::secondary, "90", "Unknown"},
           Case{Power::unplugged, 0.125, false, "battery.25percent", Color::red, "13", "Not Charging"},
           Case{Power::unplugged, 0.375, false, "battery.50percent", Color::orange, "38", "Not Charging"},
       }) {
    DeviceHealth health;
    health.power = c.power;
    health.batteryLevel = c.level;
    health.lowPowerMode = c.lowPower;
    // A missing level is traced as -1, which no case uses as a real level.
    SCOPED_TRACE(c.level.value_or(-1));
    EXPECT_EQ(health.batterySymbol(), c.symbol);
    EXPECT_EQ(health.batteryTone(), c.tone);
    EXPECT_EQ(health.batteryValue(), c.value);
    EXPECT_EQ(health.powerText(), c.powerText);
  }
}

TEST(DeviceHealthTest, MemoryAgainstTheLowMark) {
  DeviceHealth health;
  EXPECT_EQ(health.memoryValue(), "--");
  EXPECT_FALSE(health.memoryNote());
  EXPECT_EQ(health.memoryTone(), Color::secondary);
  // One byte under the mark is low; the mark itself already counts as free.
  health.availableMemory = DeviceHealth::lowMemory - 1;
  EXPECT_EQ(health.memoryNote(), "Low");
  EXPECT_EQ(health.memoryTone(), Color::orange);
  health.availableMemory = DeviceHealth::lowMemory;
  EXPECT_EQ(health.memoryNote(), "Free");
  EXPECT_EQ(health.memoryTone(), Color::secondary);
  EXPECT_EQ(health.memoryValue(), "1.1");
  // Units are decimal: 2.5e9 bytes read 2.5, where binary gigabytes would give 2.3.
  health.availableMemory = 2'500'000'000;
  EXPECT_EQ(health.memoryValue(), "2.5");
}

}  // namespace
}  // namespace torvane::ui
