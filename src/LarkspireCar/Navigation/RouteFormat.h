#pragma once
// Distance and time texts of navigation, in feet and miles.
#include "platform/Measurement.h"

#include <chrono>
#include <string>

namespace larkspire::car {

namespace RouteFormat {

// "350 ft" (50 ft steps) below a tenth of a mile, "2.4 mi" below ten miles, "12 mi" beyond;
// "—" for a negative or non-finite length.
std::string distance(double metres);
// "350 feet", "a quarter mile", "half a mile", "three quarters of a mile", "0.4 miles",
// "1 mile", "13 miles"; empty for a negative or non-finite length.
std::string spokenDistance(double metres);
// "1 min" at least, "59 min", "1 hr", "1 hr 30 min"; "—" for a negative or non-finite time.
std::string duration(double seconds);
// The time of day in the current locale's short form (hours and minutes, no date).
std::string clock(std::chrono::system_clock::time_point date);
// The length in feet below a tenth of a mile, else in miles; negative lengths count as 0.
platform::LengthMeasurement measurement(double metres);

}  // namespace RouteFormat

}  // namespace larkspire::car
