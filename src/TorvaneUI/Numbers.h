#pragma once
// Numbers as the kit writes them: the current ICU locale's separators and grouping. Values that
// are not finite read "--", never "NaN" or "∞"; beyond a quadrillion a number is written short
// ("1E300").
#include <cstdint>
#include <string>

namespace torvane::ui::numbers {

// `value` with exactly `fraction` fraction digits, rounded half to even.
std::string decimal(double value, int fraction);
// `value` with exactly `fraction` fraction digits, rounded half away from zero.
std::string decimalHalfUp(double value, int fraction);
// A whole number with the locale's grouping.
std::string integer(std::int64_t value);
// `fraction` × 100 as a whole percentage rounded half to even ("42%").
std::string percent(double fraction);

}  // namespace torvane::ui::numbers
