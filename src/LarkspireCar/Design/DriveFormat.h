#pragma once
// The short texts of drive statistics and recordings: distances, durations, shares, speeds,
// temperatures, dates, file sizes, the device's named records and its snake-case words.
// Numbers follow the user's current locale; unit words and fixed phrases are English. Every
// function is total: a missing value, and one outside what its figure can mean (no number,
// beyond ±10^15, a size below nothing), prints as "–" alone, never a unit without its number.
#include "platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

struct DriveFormat {
  // The missing-value mark, U+2013.
  static constexpr std::string_view missing = "\u2013";

  static double distanceValue(double meters, bool metric);
  static std::string distanceUnit(bool metric);
  static std::string number(double value);
  static std::string distance(std::optional<double> meters, bool metric);
  static std::string duration(std::optional<double> seconds);
  static std::string percent(std::optional<double> value);
  static std::string speed(std::optional<double> meters, std::optional<double> seconds, bool metric);
  static std::string temperature(double celsius, bool metric);
  static std::optional<platform::Date> date(std::optional<double> secondsSince1970);
  static std::string when(std::optional<platform::Date> date);
  static std::string bytes(std::optional<double> count);
  // How much of a transfer has arrived: "12.3 MB of 73.4 MB", or "12.3 MB" while its size is
  // not known (or is less than what came).
  static std::string arrived(std::uint64_t received, std::optional<std::uint64_t> expected);
  static std::string record(std::optional<double> value, std::optional<std::string> unit, bool metric);
  static std::string titleCase(std::string_view text);
};

}  // namespace larkspire::car
