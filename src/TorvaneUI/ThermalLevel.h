#pragma once
// The phone's thermal condition in four steps, with the words, symbol and colour the screens
// show it in.
#include <optional>
#include <string_view>

#include "platform/ui/Style.h"

namespace torvane::ui {

enum class ThermalLevel { nominal, fair, serious, critical };

namespace thermalLevel {
// From a thermal word, as the platform's thermal state or a benchmark report writes it:
// "nominal", "serious" and "critical" name their level exactly (case-sensitive); "fair",
// "unknown", an empty or any other word give fair.
ThermalLevel fromLabel(std::string_view word);
// "Normal", "Warm", "Hot", "Critical".
std::string_view title(ThermalLevel level);
// "Throttling" for the two hot levels, none otherwise.
std::optional<std::string_view> note(ThermalLevel level);
// "thermometer.low", "thermometer.medium", "thermometer.high", "flame.fill".
std::string_view symbol(ThermalLevel level);
// Secondary for the two cool levels, orange when serious, red when critical.
platform::ui::Color tone(ThermalLevel level);
}  // namespace thermalLevel

}  // namespace torvane::ui
