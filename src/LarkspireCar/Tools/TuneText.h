#pragma once
// One suggestion of the device's steering Auto Learn, and the words the tune screen shows for
// the report's codes: status codes, reason codes, parameter keys, and fractions as percentages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace larkspire::car {

struct TuneFinding {
  std::string parameter;  // never empty
  std::optional<double> baseline;
  std::optional<double> target;
  std::optional<double> delta;
  std::optional<std::int64_t> windows;
  std::string reason;  // "" when the report gives none
  std::optional<std::string> assessment;
  std::optional<std::string> sourceRoute;

  // Lists identify findings by their parameter alone.
  const std::string& id() const { return parameter; }
  // Whether it may be sent to the device: a target the screen can show (TuneText::percent gives
  // more than the missing mark) and an assessment of exactly 64 lower-case hexadecimal ASCII
  // digits.
  bool acceptable() const;

  bool operator==(const TuneFinding&) const = default;
};

struct TuneText {
  static const std::map<std::string, std::string, std::less<>>& status();
  static const std::map<std::string, std::string, std::less<>>& reasons();
  static const std::map<std::string, std::string, std::less<>>& headings();

  // The sentence for a reason code; "" for none; an unknown code humanized.
  static std::string reason(const std::optional<std::string>& code);
  // The heading of a parameter key.
  static std::string heading(const std::string& key);
  // A number in the locale's format with at most `maxFraction` fraction digits (no trailing
  // zeros); "–" when not finite.
  static std::string decimal(double value, int maxFraction);
  // A fraction as a percentage ("12.35%"); "–" when missing, or when the percentage is no
  // figure a device can mean (ToolsFormat::figure).
  static std::string percent(std::optional<double> fraction);
};

}  // namespace larkspire::car

template <>
struct std::hash<larkspire::car::TuneFinding> {
  std::size_t operator()(const larkspire::car::TuneFinding& f) const;
};
