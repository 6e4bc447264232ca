#pragma once
// The texts of the exit sign at a maneuver.
#include "platform/Json.h"

#include <string>
#include <vector>

namespace larkspire::car {

struct ManeuverSign {
  std::vector<std::string> exitNumbers;   // as printed on the sign, e.g. 12A
  std::vector<std::string> exitBranches;  // the roads the exit branches onto
  std::vector<std::string> exitTowards;   // the places the exit leads towards

  // Reads the object a Valhalla maneuver carries under "sign". Throws
  // platform::json::DecodingError only when `value` is not an object; a list whose elements
  // do not decode is left empty without affecting the others.
  static ManeuverSign fromJson(const platform::json::Value& value, const std::string& path = "sign");

  bool isEmpty() const { return exitNumbers.empty() && exitBranches.empty() && exitTowards.empty(); }

  // One line for the sign: "Exit " and the first exit number, then at most `maxBranches`
  // branches and `maxTowards` towards, joined with " · ".
  std::string summary(int maxBranches = 2, int maxTowards = 2) const;

  friend bool operator==(const ManeuverSign&, const ManeuverSign&) = default;
};

}  // namespace larkspire::car
