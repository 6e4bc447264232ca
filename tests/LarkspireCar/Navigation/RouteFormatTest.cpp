/*
 * Pins the texts and units made from metres, seconds and points in time, mostly through tables of
 * input and expected text. Distances switch from feet to miles at a tenth of a mile, and the
 * tables also fix the answer for negative and non-finite input. The clock test sets the
 * process-wide ICU locale and time zone before it formats.
 */
#include "LarkspireCar/Navigation/RouteFormat.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <limits>

namespace larkspire::car {
namespace {

constexpr double mile = 1609.344;
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct TextCase {
  double input;
  std::string text;
};

TEST(RouteFormat, DisplayDistance) {
  // Feet go to the nearest 50: 160 m is 524.9 ft and gives 500, while 7 m is 23 ft and gives 0.
  // The form is chosen before rounding, so 9.99 miles keeps its decimal as 10.0, and whole miles
  // start at 10.
  const TextCase cases[] = {
      {0, "0 ft"},
      {7, "0 ft"},
      {100, "350 ft"},
      {160, "500 ft"},
      {160.9, "550 ft"},  // 528 ft rounds up to 550
      {0.1 * mile, "0.1 mi"},
      {mile, "1.0 mi"},
      {2.46 * mile, "2.5 mi"},
      {9.99 * mile, "10.0 mi"},
      {10 * mile, "10 mi"},
      {12.5 * mile, "13 mi"},  // halves away from zero
      {250.4 * mile, "250 mi"},
      {-1, "\u2014"},
      {inf, "\u2014"},
      {-inf, "\u2014"},
      {nan, "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteFormat::distance(c.input), c.text) << c.input;
}

TEST(RouteFormat, OneDecimalTextsUsePrintfRounding) {
  // 1.25 mi is a tie at one decimal; printf rounds the binary value half to even.
  const double metres = 1.25 * mile;
  // Were the quotient not exactly 1.25 there would be no tie for the next check to settle.
  ASSERT_EQ(metres / mile, 1.25);
  EXPECT_EQ(RouteFormat::distance(metres), "1.2 mi");
}

TEST(RouteFormat, SpokenDistance) {
  // Near a quarter, a half and three quarters, words replace the figure: 0.27 is still a quarter,
  // 0.29 already 0.3 miles. Whole figures lose their decimal, so 1.04 gives 1 mile.
  const TextCase cases[] = {
      {0, "0 feet"},
      {100, "350 feet"},
      {160.9, "550 feet"},
      {0.1 * mile, "0.1 miles"},
      {0.2 * mile, "0.2 miles"},
      {0.23 * mile, "a quarter mile"},
      {0.25 * mile, "a quarter mile"},
      {0.27 * mile, "a quarter mile"},
      {0.29 * mile, "0.3 miles"},
      {0.4 * mile, "0.4 miles"},
      {0.46 * mile, "half a mile"},
      {0.5 * mile, "half a mile"},
      {0.54 * mile, "half a mile"},
      {0.71 * mile, "three quarters of a mile"},
      {0.75 * mile, "three quarters of a mile"},
      {0.79 * mile, "three quarters of a mile"},
      {0.9 * mile, "0.9 miles"},
      {0.95 * mile, "1 mile"},
      {mile, "1 mile"},
      {1.04 * mile, "1 mile"},
      {1.96 * mile, "2 miles"},
      {2 * mile, "2 miles"},
      {9.95 * mile, "10 miles"},
      {12.5 * mile, "13 miles"},
      {-1, ""},
      {inf, ""},
      {nan, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteFormat::spokenDistance(c.input), c.text) << c.input / mile << " mi";
}

TEST(RouteFormat, Duration) {
  // Seconds are rounded before minutes: 89.5 s becomes 90 s, then 1.5 minutes, then 2, whereas 89
  // s stays at 1. Rounding also comes before the split into hours, so 3570 s is 1 hr, not 60 min.
  const TextCase cases[] = {
      {0, "1 min"},       {29.4, "1 min"},     {89, "1 min"},        {89.5, "2 min"},   {90, "2 min"},
      {3569, "59 min"},   {3570, "1 hr"},      {5370, "1 hr 30 min"}, {7170, "2 hr"},   {90000, "25 hr"},
      {-1, "\u2014"},     {inf, "\u2014"},     {nan, "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteFormat::duration(c.input), c.text) << c.input;
  // Far beyond any route: still a text, never undefined behaviour.
  EXPECT_FALSE(RouteFormat::duration(1e300).empty());
  EXPECT_FALSE(RouteFormat::distance(1e300).empty());
  EXPECT_FALSE(RouteFormat::spokenDistance(1e300).empty());
}

// The value is not rounded to 50 ft as the text is; exactly a tenth of a mile already counts as
// miles, and a negative length becomes zero.
TEST(RouteFormat, MeasurementInFeetOrMiles) {
  auto short_ = RouteFormat::measurement(100);
  EXPECT_EQ(short_.unit, platform::UnitLength::feet);
  EXPECT_NEAR(short_.value, 328.084, 0.001);

  auto longer = RouteFormat::measurement(200);
  EXPECT_EQ(longer.unit, platform::UnitLength::miles);
  EXPECT_NEAR(longer.value, 0.124274, 1e-6);

  auto negative = RouteFormat::measurement(-5);
  EXPECT_EQ(negative.unit, platform::UnitLength::feet);
  EXPECT_EQ(negative.value, 0);

  EXPECT_EQ(RouteFormat::measurement(0.1 * mile).unit, platform::UnitLength::miles);
}

TEST(RouteFormat, ClockShowsTheShortTimeOfDay) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Los_Angeles"));
  // 2023-11-14 22:13:20 UTC is 14:13 in Los Angeles.
  const std::chrono::system_clock::time_point date{std::chrono::seconds(1'700'000'000)};
  // The space before PM is U+202F, a narrow no-break space; an ordinary one would not compare
  // equal.
  EXPECT_EQ(RouteFormat::clock(date), "2:13\u202FPM");

  // The time zone stays as set above, so only the locale changes the text for the same instant.
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  EXPECT_EQ(RouteFormat::clock(date), "14:13");
}

}  // namespace
}  // namespace larkspire::car
