#pragma once
// Foundation's length measurement: a value in a unit, converted between metres, feet and miles,
// and the one way navigation writes a road distance and a travel time, on the phone and in the
// car alike.
#include <string>
#include <string_view>

namespace platform {

enum class UnitLength { meters, feet, miles };

// Metres in one unit.
constexpr double metresPerUnit(UnitLength unit) {
  switch (unit) {
    case UnitLength::meters: return 1.0;
    case UnitLength::feet: return 0.3048;
    case UnitLength::miles: return 1609.344;
  }
  return 1.0;
}

constexpr std::string_view symbol(UnitLength unit) {
  switch (unit) {
    case UnitLength::meters: return "m";
    case UnitLength::feet: return "ft";
    case UnitLength::miles: return "mi";
  }
  return "";
}

struct LengthMeasurement {
  double value = 0;
  UnitLength unit = UnitLength::meters;

  constexpr LengthMeasurement converted(UnitLength to) const {
    return {value * metresPerUnit(unit) / metresPerUnit(to), to};
  }
  friend bool operator==(const LengthMeasurement&, const LengthMeasurement&) = default;
};

// A road distance as navigation writes it: feet in steps of 50 ("350 ft"), miles with one
// decimal below ten ("2.4 mi") and whole beyond ("12 mi"), metres whole ("120 m"). Negative
// lengths count as 0; "\u2014" for a value that is not finite.
std::string roadDistanceText(const LengthMeasurement& length);

// A travel time as navigation writes it: the nearest whole minute, 30 s rounding up, never
// below one ("1 min", "59 min"), then hours ("1 hr", "1 hr 30 min"). "\u2014" for a negative
// or non-finite time.
std::string travelTimeText(double seconds);

}  // namespace platform
