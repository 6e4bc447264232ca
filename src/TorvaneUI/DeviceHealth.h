#pragma once
// A snapshot of the machine's condition as the model server's status screens show it: thermal
// level, battery and power, Low Power Mode and the memory still available, with the texts,
// symbols and colours of the device tiles.
#include <cstdint>
#include <optional>
#include <string>

#include "TorvaneUI/ThermalLevel.h"
#include "platform/ui/Style.h"

namespace torvane::ui {

struct DeviceHealth {
  enum class Power { unknown, unplugged, charging, full };

  // Below this many bytes memory counts as low (1 GiB).
  static constexpr std::int64_t lowMemory = std::int64_t{1} << 30;

  ThermalLevel thermal = ThermalLevel::nominal;
  std::optional<double> batteryLevel;  // 0...1
  Power power = Power::unknown;
  bool lowPowerMode = false;
  std::optional<std::int64_t> availableMemory;  // bytes

  // Decimal gigabytes with one fraction digit ("2.5"), "--" when unknown.
  std::string memoryValue() const;
  // "Low", "Free", or none while unknown.
  std::optional<std::string> memoryNote() const;
  platform::ui::Color memoryTone() const;
  // Percent, halves away from zero ("13" for 0.125), "--" when unknown.
  std::string batteryValue() const;
  std::string powerText() const;
  std::string batterySymbol() const;
  platform::ui::Color batteryTone() const;

  bool operator==(const DeviceHealth&) const = default;
};

}  // namespace torvane::ui
