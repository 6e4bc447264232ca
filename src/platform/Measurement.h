#pragma once
// Foundation's length measurement: a value in a unit, converted between metres, feet and miles.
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

}  // namespace platform
