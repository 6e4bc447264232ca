/*
 * Turns date-time text into a moment by a strict left-to-right scan followed by calendar
 * arithmetic. The helpers share one position, `at`, and move it only past what they accept, so an
 * optional part can be tried without undoing anything. Both public functions run the same scan and
 * differ only in the type they return.
 */
#include "platform/InternetDate.h"

#include <cstdint>

namespace platform {

namespace {

// `nanos` counts forward in time even before 1970: 1969-12-31T23:59:59.5Z is -1 seconds and
// 500,000,000 nanos.
struct Moment {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
  std::int64_t nanos = 0;    // 0 to 999,999,999
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at` and moves past them.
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

bool expectLetter(std::string_view text, std::size_t& at, char upper) {
  return expect(text, at, upper) || expect(text, at, static_cast<char>(upper - 'A' + 'a'));
}

std::optional<Moment> parse(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !expectLetter(text, at, 'T')) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (expect(text, at, '.')) {
    const std::size_t start = at;
    // Worth of the next fraction digit in nanoseconds: ".25" gives 2 * 100,000,000 + 5 *
    // 10,000,000 = 250,000,000. After nine digits it is 0, so further digits are read but add
    // nothing.
    std::int64_t scale = 100'000'000;
    for (; at < text.size() && isDigit(text[at]); ++at) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (at == start) return std::nullopt;
  }

  std::int64_t offset = 0;
  if (expectLetter(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
    const auto offsetMinutes = digits(text, at, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Second 60 (a leap second) is accepted and runs into the next minute: 23:59:60 becomes 00:00:00
  // of the following day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Month and day ranges are checked only here, before the day count relies on them: month 13 or
  // 30 February stops at this line.
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The text holds local time, so the offset is subtracted: 10:00:00+02:00 is 36,000 - 7,200 =
  // 28,800 seconds into the day, 08:00 UTC.
  return Moment{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset, nanos};
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseInternetTime(std::string_view text) {
  const auto moment = parse(text);
  if (!moment) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(moment->seconds) + std::chrono::nanoseconds(moment->nanos)));
}

// Near 1.7e9 seconds, neighbouring doubles lie about 0.24 microseconds apart, so finer fraction
// digits are rounded here.
std::optional<Date> parseInternetDate(std::string_view text) {
  const auto moment = parse(text);
  if (!moment) return std::nullopt;
  return Date::fromSince1970(static_cast<double>(moment->seconds) + static_cast<double>(moment->nanos) * 1e-9);
}

}  // namespace platform
