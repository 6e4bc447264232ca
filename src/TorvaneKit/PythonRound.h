#pragma once
// Decimal rounding of every figure the model server reports: the result of Python's
// round(x, n) for a float, whatever the process locale.
#include <cstdint>
#include <string>

namespace torvane {

// `value` written with `places` decimals (correctly rounded from its exact binary value,
// exact ties to even) and read back. Non-finite values come back unchanged.
double pythonRound(double value, std::int64_t places);

// pythonRound with 2 places.
inline double round2(double value) { return pythonRound(value, 2); }

// printf's "%.<places>f" without the locale: "." as decimal point, no grouping, a minus sign
// for negative values (negative zero included). Non-finite values print as "nan", "inf", "-inf".
std::string formatFixed(double value, int places);

}  // namespace torvane
