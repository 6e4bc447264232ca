#pragma once
// The machine's thermal condition in four steps, or unknown where nothing reads it (a machine
// without thermal sensors), with the words, symbol and colour the screens show it in.
#include <optional>
#include <string_view>

#include "platform/ui/Style.h"

namespace torvane::ui {

// Ordered by heat: the hotter of two levels is their maximum, and any reading is hotter than
// none.
enum class ThermalLevel { unknown, nominal, fair, serious, critical };

namespace thermalLevel {
// From a thermal word, as the platform's thermal state or a benchmark report writes it:
// "nominal", "serious", "critical" and "unknown" name their level exactly (case-sensitive);
// "fair", an empty or any other word give fair.
ThermalLevel fromLabel(std::string_view word);
// "Unknown", "Normal", "Warm", "Hot", "Critical".
std::string_view title(ThermalLevel level);
// "Throttling" for the two hot levels, none otherwise.
std::optional<std::string_view> note(ThermalLevel level);
// "thermometer", "thermometer.low", "thermometer.medium", "thermometer.high", "flame.fill".
std::string_view symbol(ThermalLevel level);
// Secondary for unknown and the two cool levels, orange when serious, red when critical.
platform::ui::Color tone(ThermalLevel level);
}  // namespace thermalLevel

}  // namespace torvane::ui
