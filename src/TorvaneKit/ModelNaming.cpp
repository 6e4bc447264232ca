/*
 * Makes the texts a model row is shown with: its name without a trailing date, and its build time
 * as a short local date. Input that does not fit gives the name unchanged, or an empty date text.
 */
#include <array>
#include <charconv>
#include <ctime>

#include "TorvaneKit/ModelRow.h"
#include "platform/InternetDate.h"

namespace torvane {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string ModelRow::displayName() const {
  // " (" letters " " 1-2 digits ", " 4 digits ")" at the very end.
  const std::string_view text = name;
  if (text.empty() || text.back() != ')') return name;
  const auto open = text.rfind(" (");
  if (open == std::string_view::npos) return name;
  // Drops the two opening characters and the closing bracket: "Abc (May 1, 2026)" has 17
  // characters and open is 3, so 11 are taken, "May 1, 2026".
  const std::string_view inside = text.substr(open + 2, text.size() - open - 3);
  std::size_t at = 0;
  while (at < inside.size() && isLetter(inside[at])) ++at;
  // Any run of letters passes as the month; it is not compared with month names.
  if (at == 0 || at >= inside.size() || inside[at] != ' ') return name;
  ++at;
  std::size_t dayDigits = 0;
  while (at < inside.size() && isDigit(inside[at])) ++at, ++dayDigits;
  if (dayDigits < 1 || dayDigits > 2) return name;
  if (inside.substr(at, 2) != ", ") return name;
  at += 2;
  std::size_t yearDigits = 0;
  while (at < inside.size() && isDigit(inside[at])) ++at, ++yearDigits;
  if (yearDigits != 4 || at != inside.size()) return name;
  return std::string(text.substr(0, open));
}

std::optional<std::chrono::system_clock::time_point> BuildTime::date(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return platform::parseInternetTime(*text);
}

std::string BuildTime::text(const std::optional<std::string>& text) {
  const auto when = date(text);
  if (!when) return "";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*when);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return "";
  std::array<char, 32> buffer{};
  // "%-d" leaves the day unpadded, an extension of the C library. A text too long for the buffer
  // gives 0, hence an empty string.
  const auto written = std::strftime(buffer.data(), buffer.size(), "%b %-d, %Y", &local);
  return std::string(buffer.data(), written);
}

}  // namespace torvane
