/*
 * Checks that pythonRound and formatFixed decide by the exact binary value of a double, with true
 * ties going to the even digit. Fixed cases cover ties, near-ties, signed zero and non-finite
 * input; a sweep then compares pythonRound with the C library's own formatting, and one test
 * repeats a few cases under a comma-decimal locale.
 */
#include "TorvaneKit/PythonRound.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace torvane {
namespace {

struct Case {
  double value;
  int places;
  double expected;
};

// 0.125 is stored exactly, so it is a true tie and goes to the even 0.12; 2.675 is stored slightly
// below the half and gives 2.67.
TEST(PythonRound, MatchesPythonOnHalvesAndBinaryNeighbours) {
  const Case cases[] = {
      {0.125, 2, 0.12},  {0.375, 2, 0.38},   {2.5, 0, 2.0},     {3.5, 0, 4.0},    {2.675, 2, 2.67},
      {0.015, 2, 0.01},  {0.12345, 4, 0.1235}, {0.00005, 4, 0.0001}, {-0.06, 1, -0.1}, {60.0, 1, 60.0},
      {0.105, 2, 0.1},   {0.135, 2, 0.14},   {0.12344, 4, 0.1234}, {1e300, 2, 1e300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pythonRound(c.value, c.places), c.expected) << c.value << " to " << c.places;
  }
}

TEST(PythonRound, ZeroKeepsTheSign) {
  // Negative zero compares equal to 0.0, so only the sign bit shows that the sign was kept.
  double r = pythonRound(-0.04, 1);
  EXPECT_EQ(r, 0.0);
  EXPECT_TRUE(std::signbit(r));
}

TEST(PythonRound, NonFiniteComesBackUnchanged) {
  EXPECT_TRUE(std::isnan(pythonRound(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(pythonRound(std::numeric_limits<double>::infinity(), 4), std::numeric_limits<double>::infinity());
  EXPECT_EQ(pythonRound(-std::numeric_limits<double>::infinity(), 0), -std::numeric_limits<double>::infinity());
}

TEST(PythonRound, EveryThousandthIsTheNearestDoubleOfItsTwoPlaceText) {
  for (int i = 1; i <= 99999; ++i) {
    double x = i / 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", x);  // C locale in the test process
    double expected = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), expected);
    ASSERT_EQ(pythonRound(x, 2), expected) << x;
  }
}

TEST(PythonRound, DoesNotDependOnTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the string the pointer refers to.
  std::string saved = previous ? previous : "C";
  bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  EXPECT_EQ(pythonRound(2.675, 2), 2.67);
  EXPECT_EQ(formatFixed(12.25, 1), "12.2");
  // Restored before the skip, which returns from the test and would leave the locale changed for
  // later ones.
  std::setlocale(LC_ALL, saved.c_str());
  if (!switched) GTEST_SKIP() << "no comma-decimal locale installed";
}

TEST(FormatFixed, RoundsTheExactBinaryValue) {
  EXPECT_EQ(formatFixed(12.25, 1), "12.2");
  EXPECT_EQ(formatFixed(12.75, 1), "12.8");
  // 0.35 is stored just below the half and goes down, 0.05 just above it and goes up.
  EXPECT_EQ(formatFixed(0.35, 1), "0.3");
  EXPECT_EQ(formatFixed(0.05, 1), "0.1");
  EXPECT_EQ(formatFixed(-0.0, 1), "-0.0");
  EXPECT_EQ(formatFixed(1234567.0, 1), "1234567.0");
}

}  // namespace
}  // namespace torvane
