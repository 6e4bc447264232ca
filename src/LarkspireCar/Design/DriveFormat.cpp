#include "LarkspireCar/Design/DriveFormat.h"
#include "platform/ui/Format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace larkspire::car {
namespace {

constexpr double metersPerKilometer = 1000;
constexpr double metersPerMile = 1609.344;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The locale number style: grouping and separators of the current locale, half-to-even
// rounding, `fraction` fixed fraction digits (or up to six, trailing zeros dropped). None for a
// value that is not finite or beyond what any figure of a drive can mean (±10^15).
std::optional<std::string> localeNumber(double value, std::optional<int> fraction) {
  if (!(std::fabs(value) <= platform::ui::format::kMaxWrittenNumber)) return std::nullopt;
  return fraction ? platform::ui::format::number(value, *fraction) : platform::ui::format::shortestNumber(value);
}

// The number and its unit, or the missing mark alone: never a unit without its number.
std::string withUnit(std::optional<std::string> number, std::string_view unit) {
  return number ? *number + std::string(unit) : std::string(DriveFormat::missing);
}

// A distance's number: whole from 100 on, else with one fraction digit.
std::optional<std::string> distanceNumber(double value) { return localeNumber(value, value >= 100 ? 0 : 1); }

// The years a drive can start in: a date outside them (a device's garbage), written without its
// year, would read as one of this year.
constexpr double earliestDrive = 946684800;   // 2000-01-01 00:00 UTC
constexpr double endOfDrives = 4102444800;    // 2100-01-01 00:00 UTC

// Whole seconds rounded half away from zero, when they fit a signed 64-bit integer.
std::optional<std::int64_t> wholeSeconds(double seconds) {
  double r = std::round(seconds);
  if (!(r >= -9.2e18 && r <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

icu::UnicodeString formatDate(const icu::DateFormat& format, UDate at) {
  icu::UnicodeString out;
  format.format(at, out);
  return out;
}

}  // namespace

double DriveFormat::distanceValue(double meters, bool metric) {
  return metric ? meters / metersPerKilometer : meters / metersPerMile;
}

std::string DriveFormat::distanceUnit(bool metric) { return metric ? "km" : "mi"; }

std::string DriveFormat::number(double value) {
  return distanceNumber(value).value_or(std::string(missing));
}

std::string DriveFormat::distance(std::optional<double> meters, bool metric) {
  if (!meters) return std::string(missing);
  return withUnit(distanceNumber(distanceValue(*meters, metric)), " " + distanceUnit(metric));
}

std::string DriveFormat::duration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::string(missing);
  auto whole = wholeSeconds(*seconds);
  if (!whole) return std::string(missing);
  std::int64_t s = *whole;
  std::int64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
  if (d >= 1) return std::to_string(d) + " d " + std::to_string(h) + " h";
  if (h >= 1 && m >= 1) return std::to_string(h) + " h " + std::to_string(m) + " min";
  if (h >= 1) return std::to_string(h) + " h";
  if (m >= 1) return std::to_string(m) + " min";
  return std::to_string(s) + " s";
}

std::string DriveFormat::percent(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::string(missing);
  int digits = (*value < 10 && *value != std::round(*value)) ? 1 : 0;
  return withUnit(localeNumber(*value, digits), "%");
}

std::string DriveFormat::speed(std::optional<double> meters, std::optional<double> seconds, bool metric) {
  if (!meters || !seconds || !(*seconds > 0)) return std::string(missing);
  double v = distanceValue(*meters, metric) / (*seconds / 3600);
  return withUnit(localeNumber(v, 0), metric ? " km/h" : " mph");
}

std::string DriveFormat::temperature(double celsius, bool metric) {
  double t = metric ? celsius : celsius * 9 / 5 + 32;
  return withUnit(localeNumber(t, 0), metric ? "\u00B0C" : "\u00B0F");
}

std::optional<platform::Date> DriveFormat::date(std::optional<double> secondsSince1970) {
  if (!secondsSince1970 || !(*secondsSince1970 > 0)) return std::nullopt;
  return platform::Date::fromSince1970(*secondsSince1970);
}

namespace {

// The formatters a drive's date is written with, made once for the current locale and time zone
// (making them costs far more than writing a date: a list writes one per row) and again when
// either changes. One set per thread, as ICU's formatters are not shared between threads.
struct WhenFormatters {
  std::string locale, zone;
  std::unique_ptr<icu::DateFormat> time;
  std::unique_ptr<icu::Calendar> calendar;
  std::unique_ptr<icu::SimpleDateFormat> day;  // weekday, month, day and time

  static WhenFormatters* current() {
    thread_local WhenFormatters kept;
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString zoneId;
    if (zone) zone->getID(zoneId);
    std::string zoneName = utf8(zoneId);
    if (kept.calendar && kept.locale == locale.getName() && kept.zone == zoneName) return &kept;
    kept = {};
    UErrorCode status = U_ZERO_ERROR;
    kept.time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    kept.calendar.reset(icu::Calendar::createInstance(locale, status));
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status) && generator) {
      icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"EEEMMMdjmm"), status);
      kept.day = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    }
    if (U_FAILURE(status) || !kept.time || !kept.calendar || !kept.day) {
      kept = {};
      return nullptr;
    }
    kept.locale = locale.getName();
    kept.zone = std::move(zoneName);
    return &kept;
  }
};

}  // namespace

std::string DriveFormat::when(std::optional<platform::Date> date) {
  if (!date) return "Unknown date";
  const double since1970 = date->since1970();
  if (!(since1970 >= earliestDrive && since1970 < endOfDrives)) return std::string(missing);
  WhenFormatters* f = WhenFormatters::current();
  if (!f) return "Unknown date";
  const UDate at = date->since1970() * 1000.0;
  UErrorCode status = U_ZERO_ERROR;
  icu::Calendar& calendar = *f->calendar;

  // The day a point in time falls on, in the current calendar and time zone.
  auto dayOf = [&](UDate t) {
    calendar.setTime(t, status);
    return std::tuple(calendar.get(UCAL_ERA, status), calendar.get(UCAL_YEAR, status), calendar.get(UCAL_DAY_OF_YEAR, status));
  };
  const UDate now = platform::Date::now().since1970() * 1000.0;
  const auto day = dayOf(at);
  const auto today = dayOf(now);
  calendar.setTime(now, status);
  calendar.add(UCAL_DATE, -1, status);
  const auto yesterday = dayOf(calendar.getTime(status));
  if (U_FAILURE(status)) return "Unknown date";
  if (day == today) return "Today " + utf8(formatDate(*f->time, at));
  if (day == yesterday) return "Yesterday " + utf8(formatDate(*f->time, at));
  return utf8(formatDate(*f->day, at));
}

std::string DriveFormat::bytes(std::optional<double> count) {
  if (!count) return std::string(missing);
  const double truncated = std::trunc(*count);
  if (!(truncated > -9.2e18 && truncated < 9.2e18)) return std::string(missing);
  const auto n = static_cast<std::int64_t>(truncated);
  if (n < 0) return std::string(missing);  // no file is smaller than nothing
  if (n == 0) return "Zero KB";
  if (n == 1) return withUnit(localeNumber(static_cast<double>(n), 0), " byte");
  if (n < 1000) return withUnit(localeNumber(static_cast<double>(n), 0), " bytes");
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int digits[] = {0, 1, 2, 2, 2, 2};
  std::size_t unit = 0;
  double scaled = static_cast<double>(n) / 1000;
  // Move up a unit when the shown value would round to 1000 of the current one.
  while (unit + 1 < std::size(units) &&
         std::fabs(std::round(scaled * std::pow(10, digits[unit])) / std::pow(10, digits[unit])) >= 1000) {
    scaled /= 1000;
    ++unit;
  }
  namespace nf = icu::number;
  UErrorCode status = U_ZERO_ERROR;
  auto text = nf::NumberFormatter::withLocale(icu::Locale::getDefault())
                  .roundingMode(UNUM_ROUND_HALFEVEN)
                  .precision(nf::Precision::maxFraction(digits[unit]))
                  .formatDouble(scaled, status)
                  .toString(status);
  return utf8(text) + " " + units[unit];
}

std::string DriveFormat::arrived(std::uint64_t received, std::optional<std::uint64_t> expected) {
  std::string text = bytes(static_cast<double>(received));
  if (expected && *expected >= received) text += " of " + bytes(static_cast<double>(*expected));
  return text;
}

std::string DriveFormat::record(std::optional<double> value, std::optional<std::string> unit, bool metric) {
  if (!value) return std::string(missing);
  if (!unit) return localeNumber(*value, std::nullopt).value_or(std::string(missing));
  if (*unit == "m") return distance(value, metric);
  if (*unit == "s") return duration(value);
  if (*unit == "%") return percent(value);
  return withUnit(localeNumber(*value, 0), " " + *unit);
}

std::string DriveFormat::titleCase(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.findAndReplace(u"_", u" ");
  s.findAndReplace(u"-", u" ");
  icu::UnicodeString out;
  bool wordStart = true;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (u_isWhitespace(c)) {
      out.append(c);
      wordStart = true;
      continue;
    }
    out.append(wordStart ? u_toupper(c) : u_tolower(c));
    wordStart = false;
  }
  return utf8(out);
}

}  // namespace larkspire::car
