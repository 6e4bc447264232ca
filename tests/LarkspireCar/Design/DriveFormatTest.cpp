/*
 * Pins the exact text that the drive formatter prints for distances, durations, percentages,
 * speeds, dates, sizes and records. Most tests are tables of calls and expected strings, compared
 * by `expectAll`. The fixture fixes the default locale and time zone around each test because the
 * texts depend on both, and the date tests also install a virtual clock so that "today" is known.
 * Missing or impossible input is expected to print a lone dash.
 */
#include "LarkspireCar/Design/DriveFormat.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace larkspire::car {
namespace {

// Declared inside the namespace, so that an unqualified `nan` finds this constant before the C
// library's function of that name.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Pins English (United States) and a fixed time zone for the duration of a test.
class DriveFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    // Both defaults belong to the whole process, so they are copied before being replaced.
    // `createDefault` returns a zone the caller owns, which `savedZone_` keeps; `adoptDefault`
    // takes ownership of the zone passed to it.
    savedLocale_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    savedZone_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    // `setDefault` copies the zone, so `savedZone_` still owns and frees its own.
    icu::TimeZone::setDefault(*savedZone_);
  }

 private:
  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

// Locale data puts a narrow no-break space before the day period; compare with plain spaces.
std::string plainSpaces(std::string s) {
  // U+202F takes three bytes in UTF-8, hence the length of 3. Each pass removes one of them, so
  // the loop ends.
  for (auto at = s.find("\u202F"); at != std::string::npos; at = s.find("\u202F")) s.replace(at, 3, " ");
  return s;
}

struct Case {
  std::string text;
  std::string expected;
};

// The texts are already formatted when the table is built, so the locale must be set before the
// call. `EXPECT_EQ` lets the rows after a mismatch still be checked.
void expectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// One decimal is printed below 100 and none from 100 on, and the choice is made before rounding.
// 99,960 m is 99.96 km, still below 100, so it prints "100.0 km", while 100,000 m prints "100 km".
// Miles use 1609.344 m, which makes 16,093.44 m exactly 10.0 mi.
TEST_F(DriveFormatTest, Distances) {
  expectAll({
      {DriveFormat::distance(std::nullopt, true), "\u2013"},
      {DriveFormat::distance(0, true), "0.0 km"},
      {DriveFormat::distance(12345, true), "12.3 km"},
      {DriveFormat::distance(99940, true), "99.9 km"},
      {DriveFormat::distance(99960, true), "100.0 km"},
      {DriveFormat::distance(100000, true), "100 km"},
      {DriveFormat::distance(1234567, true), "1,235 km"},
      {DriveFormat::distance(16093.44, false), "10.0 mi"},
      {DriveFormat::distance(-1500, true), "-1.5 km"},
      {DriveFormat::distanceUnit(false), "mi"},
  });
  EXPECT_DOUBLE_EQ(DriveFormat::distanceValue(1609.344, false), 1.0);
}

// Seconds are rounded first and larger units are then cut off: 59.5 becomes 60 and prints "1 min",
// but 119 is also "1 min". In the same way 3599.4 is "59 min" and 3599.5 is "1 h". Zero minutes
// are left out after hours, while zero hours are kept after days. 90,061 s is a day, an hour and
// 61 s, and the rest below the hour is dropped.
TEST_F(DriveFormatTest, Durations) {
  expectAll({
      {DriveFormat::duration(std::nullopt), "\u2013"},
      {DriveFormat::duration(-1), "\u2013"},
      {DriveFormat::duration(inf), "\u2013"},
      {DriveFormat::duration(nan), "\u2013"},
      {DriveFormat::duration(-0.0), "0 s"},
      {DriveFormat::duration(0), "0 s"},
      {DriveFormat::duration(59.4), "59 s"},
      {DriveFormat::duration(59.5), "1 min"},
      {DriveFormat::duration(119), "1 min"},
      {DriveFormat::duration(3600), "1 h"},
      {DriveFormat::duration(3660), "1 h 1 min"},
      {DriveFormat::duration(3599.4), "59 min"},
      {DriveFormat::duration(3599.5), "1 h"},
      {DriveFormat::duration(86399), "23 h 59 min"},
      {DriveFormat::duration(86400), "1 d 0 h"},
      {DriveFormat::duration(90061), "1 d 1 h"},
      {DriveFormat::duration(1e300), "\u2013"},
  });
}

// A whole number prints without decimals. Other values below 10 get one decimal, chosen before
// rounding, so 9.96 prints "10.0%" while 10 and 10.01 print "10%".
TEST_F(DriveFormatTest, Percents) {
  expectAll({
      {DriveFormat::percent(std::nullopt), "\u2013"},
      {DriveFormat::percent(nan), "\u2013"},
      {DriveFormat::percent(0), "0%"},
      {DriveFormat::percent(7), "7%"},
      {DriveFormat::percent(4.5), "4.5%"},
      {DriveFormat::percent(9.96), "10.0%"},
      {DriveFormat::percent(9.99), "10.0%"},
      {DriveFormat::percent(10), "10%"},
      {DriveFormat::percent(10.01), "10%"},
      {DriveFormat::percent(10.4), "10%"},
      {DriveFormat::percent(42.6), "43%"},
  });
}

// Speed takes metres and seconds: 16,093.44 m is 10 miles, and in half an hour that makes 20 mph.
// A duration of zero or NaN gives the dash instead of a division. Temperatures come in as Celsius:
// 21.6 × 1.8 + 32 is 70.88, printed as 71.
TEST_F(DriveFormatTest, SpeedsAndTemperatures) {
  expectAll({
      {DriveFormat::speed(50000, 3600, true), "50 km/h"},
      {DriveFormat::speed(16093.44, 1800, false), "20 mph"},
      {DriveFormat::speed(1000, 0, true), "\u2013"},
      {DriveFormat::speed(1000, nan, true), "\u2013"},
      {DriveFormat::speed(std::nullopt, 60, true), "\u2013"},
      {DriveFormat::speed(1000, std::nullopt, true), "\u2013"},
      {DriveFormat::speed(-5000, 3600, true), "-5 km/h"},
      {DriveFormat::temperature(21.6, true), "22\u00B0C"},
      {DriveFormat::temperature(21.6, false), "71\u00B0F"},
      {DriveFormat::temperature(-40, false), "-40\u00B0F"},
  });
}

TEST_F(DriveFormatTest, DatesNeedAPositiveTime) {
  EXPECT_FALSE(DriveFormat::date(std::nullopt));
  EXPECT_FALSE(DriveFormat::date(0));
  EXPECT_FALSE(DriveFormat::date(-5));
  EXPECT_FALSE(DriveFormat::date(nan));
  ASSERT_TRUE(DriveFormat::date(1.5));
  EXPECT_DOUBLE_EQ(DriveFormat::date(1.5)->since1970(), 1.5);
}

TEST_F(DriveFormatTest, WhenNamesTodayAndYesterdayInTheLocalZone) {
  // 2026-01-07 12:00 in New York (17:00 UTC).
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767805200)));
  platform::ScopedClock scoped(clock);
  // The base 1767225600 is midnight UTC on 1 January 2026. `local(7, 12, 0)` adds 6 days and 17
  // hours, which gives 1767805200, the same instant as the clock above.
  auto local = [](int day, int hour, int minute) {
    // Seconds since 1970 of 2026-01-<day> hour:minute in New York (UTC-5 in January).
    return platform::Date::fromSince1970(1767225600.0 + (day - 1) * 86400.0 + (hour + 5) * 3600.0 + minute * 60.0);
  };
  EXPECT_EQ(DriveFormat::when(std::nullopt), "Unknown date");
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(7, 15, 41))), "Today 3:41 PM");
  // Midnight already belongs to today, and 23:59 the evening before is yesterday although it lies
  // only about twelve hours back. What counts is the calendar day in New York, not the hours
  // elapsed.
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(7, 0, 0))), "Today 12:00 AM");
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(6, 8, 5))), "Yesterday 8:05 AM");
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(6, 23, 59))), "Yesterday 11:59 PM");
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(5, 15, 41))), "Mon, Jan 5, 3:41 PM");
  // A future date is not "today" once the day has changed.
  EXPECT_EQ(plainSpaces(DriveFormat::when(local(8, 9, 0))), "Thu, Jan 8, 9:00 AM");
}

// Units step by 1000, not 1024. A fraction of a byte is cut off, so 999.9 is 999 bytes. 999,999
// rounds up into the next unit as "1 MB" instead of showing 1000 KB. Megabytes carry up to one
// decimal and gigabytes up to two.
TEST_F(DriveFormatTest, Bytes) {
  expectAll({
      {DriveFormat::bytes(std::nullopt), "\u2013"},
      {DriveFormat::bytes(0), "Zero KB"},
      {DriveFormat::bytes(1), "1 byte"},
      {DriveFormat::bytes(999.9), "999 bytes"},
      {DriveFormat::bytes(1000), "1 KB"},
      {DriveFormat::bytes(1500000), "1.5 MB"},
      {DriveFormat::bytes(2000000), "2 MB"},
      {DriveFormat::bytes(999999), "1 MB"},
      {DriveFormat::bytes(1234567890), "1.23 GB"},
      {DriveFormat::bytes(inf), "\u2013"},
      {DriveFormat::bytes(nan), "\u2013"},
  });
}

// What a transfer has brought: the size it comes to only while that is no less than what came.
TEST_F(DriveFormatTest, Arrived) {
  expectAll({
      {DriveFormat::arrived(1500000, 73400000), "1.5 MB of 73.4 MB"},
      {DriveFormat::arrived(1500000, std::nullopt), "1.5 MB"},
      {DriveFormat::arrived(2000000, 1000000), "2 MB"},
      {DriveFormat::arrived(2000000, 2000000), "2 MB of 2 MB"},
  });
}

// The units `m`, `s` and `%` go to the distance, duration and percent formats, and other units
// follow a rounded whole number. The match is case-sensitive: `M` is not metres. No unit keeps the
// decimals, while an empty unit still counts as one and leaves its joining space.
TEST_F(DriveFormatTest, Records) {
  expectAll({
      {DriveFormat::record(std::nullopt, "m", true), "\u2013"},
      {DriveFormat::record(1234, "m", true), "1.2 km"},
      {DriveFormat::record(3700, "s", true), "1 h 1 min"},
      {DriveFormat::record(87.5, "%", true), "88%"},
      {DriveFormat::record(12.6, "kWh", true), "13 kWh"},
      {DriveFormat::record(3.25, std::nullopt, true), "3.25"},
      {DriveFormat::record(1234567.5, std::nullopt, true), "1,234,567.5"},
      {DriveFormat::record(5, "M", true), "5 M"},
      {DriveFormat::record(5, "", true), "5 "},
  });
}

// A device's garbage: what no figure of a drive can mean (no number, beyond ±10^15 of its unit,
// a size below nothing) prints the missing mark alone, never a unit without its number; a large
// figure short of that prints whole.
TEST_F(DriveFormatTest, ValuesOutOfRangePrintTheMarkNeverAUnitAlone) {
  // The limit applies after conversion: 1e17 m is 1e14 km and prints, 1e19 m is 1e16 km and does
  // not. Some rows overflow along the way: 1e308 m in one second, scaled to an hour, becomes
  // infinity, and so does 1e308 °C times 1.8.
  expectAll({
      {DriveFormat::distance(1e300, true), "\u2013"},
      {DriveFormat::distance(1e308, false), "\u2013"},
      {DriveFormat::distance(inf, true), "\u2013"},
      {DriveFormat::distance(nan, false), "\u2013"},
      {DriveFormat::distance(1e17, true), "100,000,000,000,000 km"},
      {DriveFormat::distance(1e19, true), "\u2013"},
      {DriveFormat::number(-inf), "\u2013"},
      {DriveFormat::percent(1e300), "\u2013"},
      {DriveFormat::percent(inf), "\u2013"},
      {DriveFormat::speed(1e308, 1, true), "\u2013"},  // beyond a double once per hour
      {DriveFormat::speed(1e300, 3600, true), "\u2013"},
      {DriveFormat::temperature(1e300, false), "\u2013"},
      {DriveFormat::temperature(1e308, false), "\u2013"},
      {DriveFormat::temperature(nan, true), "\u2013"},
      {DriveFormat::temperature(-40, false), "-40\u00B0F"},
      {DriveFormat::record(inf, "kWh", true), "\u2013"},
      {DriveFormat::record(nan, std::nullopt, true), "\u2013"},
      {DriveFormat::record(1e20, std::nullopt, true), "\u2013"},
      {DriveFormat::record(-1e16, "kWh", true), "\u2013"},
      {DriveFormat::bytes(-1), "\u2013"},
      {DriveFormat::bytes(-5), "\u2013"},
      {DriveFormat::bytes(-1e18), "\u2013"},
  });
}

// Without its year a date outside the years a drive can have would read as one of this year:
// before 2000 or from 2100 on it shows the missing mark.
TEST_F(DriveFormatTest, WhenShowsTheMarkForADateNoDriveHas) {
  // 2026-01-07 12:00 in New York.
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767805200)));
  platform::ScopedClock scoped(clock);
  // 4102444800 is the first second of 2100 in UTC, and 946684799 the last one of 1999.
  for (double garbage : {1e11 /* the year 5138 */, 4102444800.0, 946684799.0, 3600.0, 1e300})
    EXPECT_EQ(DriveFormat::when(platform::Date::fromSince1970(garbage)), "\u2013") << garbage;
  // The bounds are taken in UTC, not local time. The first second of 2000 in UTC is still 31
  // December 1999 in New York, and it prints.
  EXPECT_EQ(plainSpaces(DriveFormat::when(platform::Date::fromSince1970(946684800))), "Fri, Dec 31, 7:00 PM");
  EXPECT_EQ(plainSpaces(DriveFormat::when(platform::Date::fromSince1970(4102444799))), "Thu, Dec 31, 6:59 PM");
}

// Each underscore or hyphen becomes one space, so a double one leaves two. The rest of a word is
// lowercased, and a capital inside it does not start a new word.
TEST_F(DriveFormatTest, TitleCase) {
  expectAll({
      {DriveFormat::titleCase("longest_drive"), "Longest Drive"},
      {DriveFormat::titleCase("not-ready"), "Not Ready"},
      {DriveFormat::titleCase("ONROAD"), "Onroad"},
      {DriveFormat::titleCase("mostEngagedDay"), "Mostengagedday"},
      {DriveFormat::titleCase("a__b"), "A  B"},
  });
}

TEST_F(DriveFormatTest, NumbersFollowTheLocale) {
  UErrorCode status = U_ZERO_ERROR;
  // The formatter must follow the default locale at the time of the call, not one kept from
  // earlier. The separators change, the unit texts don't, and `TearDown` puts the old default
  // back.
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  EXPECT_EQ(DriveFormat::distance(1234567, true), "1.235 km");
  EXPECT_EQ(DriveFormat::percent(4.5), "4,5%");
}

}  // namespace
}  // namespace larkspire::car
