#include "TorvaneUI/Numbers.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>

namespace torvane::ui::numbers {
namespace {

namespace nf = icu::number;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string format(const nf::LocalizedNumberFormatter& formatter, double value) {
  if (!std::isfinite(value)) return "--";
  UErrorCode status = U_ZERO_ERROR;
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

std::string decimalHalfUp(double value, int fraction) { return format(fixed(fraction, UNUM_ROUND_HALFUP), value); }

std::string integer(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  auto text = nf::NumberFormatter::withLocale(icu::Locale::getDefault()).formatInt(value, status).toString(status);
  return U_SUCCESS(status) ? utf8(text) : std::to_string(value);
}

std::string percent(double fraction) {
  auto formatter = nf::NumberFormatter::withLocale(icu::Locale::getDefault())
                       .unit(icu::MeasureUnit::getPercent())
                       .scale(nf::Scale::powerOfTen(2))
                       .roundingMode(UNUM_ROUND_HALFEVEN)
                       .precision(nf::Precision::integer());
  return format(formatter, fraction);
}

}  // namespace torvane::ui::numbers
