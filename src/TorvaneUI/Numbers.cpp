/*
 * Turns doubles and whole numbers into text for the current ICU locale. Both decimal forms build a
 * formatter with fixed() and pass it to format(), which handles non-finite, oversized and failed
 * values; percent() joins that path after a size check of its own. integer() goes to ICU directly
 * and applies no size limit.
 */
#include "TorvaneUI/Numbers.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>

#include "platform/ui/Format.h"

namespace torvane::ui::numbers {
namespace {

namespace nf = icu::number;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A number too large to write out, short ("1E300"), as every formatter of the app writes it.
std::string large(double value) { return platform::ui::format::number(value).value_or("--"); }

std::string format(const nf::LocalizedNumberFormatter& formatter, double value) {
  if (!std::isfinite(value)) return "--";
  if (std::fabs(value) > platform::ui::format::kMaxWrittenNumber) return large(value);
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls return at once when status already holds an error, so one check after both steps
  // covers either failing.
  auto text = formatter.formatDouble(value, status).toString(status);
  return U_SUCCESS(status) ? utf8(text) : std::string("--");
}

nf::LocalizedNumberFormatter fixed(int fraction, UNumberFormatRoundingMode mode) {
  return nf::NumberFormatter::withLocale(icu::Locale::getDefault())
      .roundingMode(mode)
      .precision(nf::Precision::fixedFraction(fraction));
}

}  // namespace

std::string decimal(double value, int fraction) { return format(fixed(fraction, UNUM_ROUND_HALFEVEN), value); }

// In an English locale with two digits, 0.125 gives 0.13 here and 0.12 from decimal().
std::string decimalHalfUp(double value, int fraction) { return format(fixed(fraction, UNUM_ROUND_HALFUP), value); }

std::string integer(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  auto text = nf::NumberFormatter::withLocale(icu::Locale::getDefault()).formatInt(value, status).toString(status);
  return U_SUCCESS(status) ? utf8(text) : std::to_string(value);
}

std::string percent(double fraction) {
  const double shown = fraction * 100;
  if (!std::isfinite(shown)) return "--";
  // format() tests the unscaled fraction, so the scaled value is tested here: 1e14 would pass
  // there although it stands for 1e16 percent.
  if (std::fabs(shown) > platform::ui::format::kMaxWrittenNumber) return large(shown) + "%";
  auto formatter = nf::NumberFormatter::withLocale(icu::Locale::getDefault())
                       .unit(icu::MeasureUnit::getPercent())
                       .scale(nf::Scale::powerOfTen(2))
                       .roundingMode(UNUM_ROUND_HALFEVEN)
                       .precision(nf::Precision::integer());
  return format(formatter, fraction);
}

}  // namespace torvane::ui::numbers
