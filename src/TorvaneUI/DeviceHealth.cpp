/*
 * Derives tile texts, symbols and colours from the snapshot's fields on each call, keeping no
 * state of its own. Missing readings get a placeholder text, no note or a default level, depending
 * on the method.
 */
#include "TorvaneUI/DeviceHealth.h"

#include <cmath>

#include <fmt/format.h>

namespace torvane::ui {

using platform::ui::Color;

std::string DeviceHealth::memoryValue() const {
  if (!availableMemory) return "--";
  return fmt::format("{:.1f}", static_cast<double>(*availableMemory) / 1e9);
}

std::optional<std::string> DeviceHealth::memoryNote() const {
  if (!availableMemory) return std::nullopt;
  // The limit is binary but memoryValue shows decimal gigabytes, so equal figures can differ here:
  // 1,070,000,000 bytes read "1.1" and "Low", while 1,100,000,000 read "1.1" and "Free".
  return *availableMemory < lowMemory ? "Low" : "Free";
}

Color DeviceHealth::memoryTone() const {
  return availableMemory && *availableMemory < lowMemory ? Color::orange : Color::secondary;
}

std::string DeviceHealth::batteryValue() const {
  if (!batteryLevel || !std::isfinite(*batteryLevel)) return "--";
  return fmt::format("{}", std::llround(*batteryLevel * 100));
}

std::string DeviceHealth::powerText() const {
  switch (power) {
    case Power::unknown: return "Unknown";
    case Power::unplugged: return lowPowerMode ? "Low Power Mode" : "Not Charging";
    case Power::charging: return "Charging";
    case Power::full: return "Charged";
  }
  return "Unknown";
}

std::string DeviceHealth::batterySymbol() const {
  switch (power) {
    case Power::unknown: return "battery.0percent";
    case Power::charging:
    case Power::full: return "battery.100percent.bolt";
    case Power::unplugged: break;
  }
  const double level = batteryLevel.value_or(0);
  if (level > 0.75) return "battery.100percent";
  if (level > 0.5) return "battery.75percent";
  if (level > 0.25) return "battery.50percent";
  if (level > 0.1) return "battery.25percent";
  return "battery.0percent";
}

Color DeviceHealth::batteryTone() const {
  if (power != Power::unplugged) return Color::secondary;
  // Red needs a known level below 0.2 while unplugged; an unknown level counts as 1.0 and stays
  // orange.
  return batteryLevel.value_or(1.0) < 0.2 ? Color::red : Color::orange;
}

}  // namespace torvane::ui
