#pragma once
// The one way a number from outside (JSON, wire frames, files) becomes an integer, and the
// one way size products are computed: no undefined behaviour on NaN, infinities, huge values
// or overflow.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>
#include <optional>
#include <type_traits>

namespace platform {

// The integer value of `value` truncated toward zero, or nullopt when it is NaN, infinite or
// outside Int's range.
template <std::integral Int>
constexpr std::optional<Int> checkedTruncate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double t = std::trunc(value);
  // The bounds are exact powers of two, so the comparisons are exact.
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (t < lo || t >= hiExclusive) return std::nullopt;
  return static_cast<Int>(t);
}

// The integer nearest to `value` (halves away from zero), or nullopt as above.
template <std::integral Int>
constexpr std::optional<Int> checkedRound(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return checkedTruncate<Int>(std::round(value));
}

// `value` clamped into Int's range (NaN gives `nanValue`), truncated toward zero.
template <std::integral Int>
constexpr Int clampedTruncate(double value, Int nanValue = 0) {
  if (std::isnan(value)) return nanValue;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hiExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(std::trunc(value));
}

// An integer of one type converted to another, or nullopt when it does not fit.
template <std::integral To, std::integral From>
constexpr std::optional<To> checkedCast(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// a * b, or nullopt on overflow.
template <std::integral Int>
constexpr std::optional<Int> checkedMul(Int a, Int b) {
  Int r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// a + b, or nullopt on overflow.
template <std::integral Int>
constexpr std::optional<Int> checkedAdd(Int a, Int b) {
  Int r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The product of all values, or nullopt on overflow or when a value is negative.
template <std::integral Int, class Range>
constexpr std::optional<Int> checkedProduct(const Range& values) {
  Int total = 1;
  for (auto v : values) {
    if (v < 0) return std::nullopt;
    auto n = checkedCast<Int>(v);
    if (!n) return std::nullopt;
    auto p = checkedMul<Int>(total, *n);
    if (!p) return std::nullopt;
    total = *p;
  }
  return total;
}

}  // namespace platform
