#include <array>
#include <charconv>
#include <ctime>

#include "TorvaneKit/ModelRow.h"

namespace torvane {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads exactly `count` digits at `at`; advances past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = text[at + k];
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)"; fractions only when `withFraction`.
std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text, bool withFraction) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
  ++at;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  static constexpr std::array<int, 12> monthDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1 || *day > monthDays[*month - 1] || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    if (!withFraction) return std::nullopt;
    ++at;
    const std::size_t start = at;
    std::int64_t nanos = 0;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && isDigit(text[at])) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
    fraction = std::chrono::nanoseconds(nanos);
  } else if (withFraction) {
    return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offsetSeconds = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto oh = digits(text, at, 2);
    if (!oh || !expect(text, at, ':')) return std::nullopt;
    const auto om = digits(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offsetSeconds = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                               *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) + fraction));
}

}  // namespace

std::string ModelRow::displayName() const {
  // " (" letters " " 1-2 digits ", " 4 digits ")" at the very end.
  const std::string_view text = name;
  if (text.empty() || text.back() != ')') return name;
  const auto open = text.rfind(" (");
  if (open == std::string_view::npos) return name;
  const std::string_view inside = text.substr(open + 2, text.size() - open - 3);
  std::size_t at = 0;
  while (at < inside.size() && isLetter(inside[at])) ++at;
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
  if (auto withFraction = parseInternetDate(*text, true)) return withFraction;
  return parseInternetDate(*text, false);
}

std::string BuildTime::text(const std::optional<std::string>& text) {
  const auto when = date(text);
  if (!when) return "";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*when);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return "";
  std::array<char, 32> buffer{};
  const auto written = std::strftime(buffer.data(), buffer.size(), "%b %-d, %Y", &local);
  return std::string(buffer.data(), written);
}

}  // namespace torvane
