/*
 * Checks number conversions at the very edges of their target types, where a plain cast would be
 * undefined or would wrap. The checked functions answer std::nullopt for a value that does not
 * fit, while the clamped one goes to the nearest bound. Each test stands alone and works on
 * literals.
 */
#include "platform/Checked.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using platform::checkedProduct;
using platform::checkedRound;
using platform::checkedTruncate;
using platform::clampedTruncate;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct TruncateCase {
  double value;
  std::optional<std::int32_t> expected;
};

TEST(Checked, TruncateRefusesWhatDoesNotFit) {
  // Fit is judged after the fraction is dropped: 2147483647.5 becomes 2147483647 and passes,
  // 2147483648.0 does not. The lowest value is written as -2147483647 - 1 because 2147483648 is
  // too large for an int literal.
  const TruncateCase cases[] = {
      {0.0, 0},           {-0.0, 0},          {1.9, 1},
      {-1.9, -1},         {2147483647.0, 2147483647},
      {2147483647.5, 2147483647},           {2147483648.0, std::nullopt},
      {-2147483648.0, -2147483647 - 1},     {-2147483648.9, -2147483647 - 1},
      {-2147483649.0, std::nullopt},        {inf, std::nullopt},
      {-inf, std::nullopt},                 {nan, std::nullopt},
      {1e300, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checkedTruncate<std::int32_t>(c.value), c.expected) << c.value;
}

TEST(Checked, Int64BoundsAreExact) {
  // This is 2^63, one more than the largest int64. That maximum has no exact double and converts
  // to 2^63 itself, so a test of `value <= double(max)` would let this through.
  EXPECT_EQ(checkedTruncate<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(checkedTruncate<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(checkedTruncate<std::uint64_t>(-0.5), 0u);
  EXPECT_EQ(checkedTruncate<std::uint64_t>(-1.0), std::nullopt);
  EXPECT_EQ(checkedTruncate<std::uint64_t>(18446744073709551616.0), std::nullopt);
}

TEST(Checked, RoundHalvesAwayFromZero) {
  EXPECT_EQ(checkedRound<int>(0.5), 1);
  EXPECT_EQ(checkedRound<int>(-0.5), -1);
  // Rounding halves to even would give 2 here.
  EXPECT_EQ(checkedRound<int>(2.5), 3);
  EXPECT_EQ(checkedRound<int>(2147483647.4), 2147483647);
  EXPECT_EQ(checkedRound<int>(2147483647.5), std::nullopt);
  EXPECT_EQ(checkedRound<int>(nan), std::nullopt);
}

TEST(Checked, ClampSaturates) {
  EXPECT_EQ(clampedTruncate<std::int16_t>(1e9), std::numeric_limits<std::int16_t>::max());
  EXPECT_EQ(clampedTruncate<std::int16_t>(-1e9), std::numeric_limits<std::int16_t>::min());
  // NaN has no nearest bound, so the second argument is the answer for it.
  EXPECT_EQ(clampedTruncate<std::int16_t>(nan, 7), 7);
  EXPECT_EQ(clampedTruncate<std::int16_t>(-inf), std::numeric_limits<std::int16_t>::min());
  EXPECT_EQ(clampedTruncate<std::int16_t>(12.7), 12);
}

TEST(Checked, ProductsOverflowAndNegatives) {
  EXPECT_EQ(checkedProduct<std::int64_t>(std::vector<std::int64_t>{1, 12, 128, 256}), 393216);
  // No factors give 1, the neutral start of a product.
  EXPECT_EQ(checkedProduct<std::int64_t>(std::vector<std::int64_t>{}), 1);
  // The first two factors make 2^60, which still fits; the third makes 2^90.
  EXPECT_EQ(checkedProduct<std::int64_t>(std::vector<std::int64_t>{1 << 30, 1 << 30, 1 << 30}), std::nullopt);
  // A negative factor is refused even though -4 would fit the type.
  EXPECT_EQ(checkedProduct<std::int64_t>(std::vector<std::int64_t>{4, -1}), std::nullopt);
  // Unsigned multiplication would wrap silently to 2^64 - 2, a plausible size, so the overflow has
  // to be caught.
  EXPECT_EQ(checkedProduct<std::size_t>(std::array<std::uint64_t, 2>{~0ull, 2}), std::nullopt);
  EXPECT_EQ(platform::checkedCast<std::uint8_t>(256), std::nullopt);
  EXPECT_EQ(platform::checkedCast<std::uint8_t>(255), 255);
}

}  // namespace
