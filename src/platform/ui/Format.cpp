/*
 * Writes dates, numbers and durations through ICU in the default locale, and cuts text at grapheme
 * boundaries. Values are checked against a range before they are formatted, and an ICU failure
 * becomes nullopt or an en dash instead of an exception. number() and shortestNumber() differ only
 * in the precision they give formatNumber(), which falls back to scientific form for values out of
 * range. The text functions convert to UTF-16 and back, which also replaces ill-formed input.
 */
#include "platform/ui/Format.h"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace platform::ui::format {
namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// The offset of every grapheme boundary of `s`, in UTF-16 units, in order (0 and the length
// included).
std::vector<std::int32_t> boundaries(const icu::UnicodeString& s) {
  // Text of n clusters gives n + 1 offsets, so cluster i lies between entries i and i + 1; empty
  // text gives the single offset 0.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
  std::vector<std::int32_t> out;
  if (U_FAILURE(status) || !it) {  // no break data: code points, which at least keep UTF-8 whole
    // moveIndex32 steps over a surrogate pair as one, so no offset falls inside it.
    for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(i);
    out.push_back(s.length());
    return out;
  }
  it->setText(s);
  for (std::int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) out.push_back(at);
  return out;
}

}  // namespace

bool writableDate(Date at) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr double first = -62135596800, last = 253402300799;
  const double t = at.since1970();
  // NaN fails both comparisons and so is not writable either.
  return t >= first && t <= last;
}

std::string relativeDate(Date at, Date now, RelativeStyle style) {
  if (!writableDate(at) || !writableDate(now)) return "\u2013";
  const double d = at.since1970() - now.since1970();
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
  if (U_FAILURE(status)) return "\u2013";
  struct Step {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  // Largest unit first, because the loop stops at the first that fits. The year and month are
  // Gregorian averages, so a distance of 365 days is just short of a year and counts as 11 months.
  static constexpr Step steps[] = {
      {365.2425 * 86400, UDAT_REL_UNIT_YEAR}, {30.436875 * 86400, UDAT_REL_UNIT_MONTH},
      {7 * 86400, UDAT_REL_UNIT_WEEK},        {86400, UDAT_REL_UNIT_DAY},
      {3600, UDAT_REL_UNIT_HOUR},             {60, UDAT_REL_UNIT_MINUTE},
  };
  // Seconds are the fallback when the distance is under a minute.
  double offset = std::trunc(d);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Step& s : steps) {
    if (std::fabs(d) >= s.seconds) {
      // Truncation counts completed units on either side of now: 5400 s gives 1 hour, and -129600
      // s gives -1 day.
      offset = std::trunc(d / s.seconds);
      unit = s.unit;
      break;
    }
  }
  // -0.4 s truncates to -0.0, which compares equal to 0, so the assignment swaps it for plain
  // zero.
  if (offset == 0) offset = 0;  // no "-0"
  icu::UnicodeString out;
  if (style == RelativeStyle::named) formatter.format(offset, unit, out, status);
  else formatter.formatNumeric(offset, unit, out, status);
  return U_SUCCESS(status) ? utf8(out) : "\u2013";
}

std::string dateTime(Date at) {
  std::unique_ptr<icu::DateFormat> f(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!f || !writableDate(at)) return "\u2013";
  icu::UnicodeString out;
  // ICU counts milliseconds since 1970, while since1970() is in seconds.
  f->format(at.since1970() * 1000.0, out);
  return utf8(out);
}

namespace {

// False for NaN and both infinities too, which sends them to scientific(), where they become
// nullopt.
bool writableNumber(double value) { return value >= -kMaxWrittenNumber && value <= kMaxWrittenNumber; }

std::optional<std::string> formatWith(const icu::number::LocalizedNumberFormatter& formatter, double value) {
  // One status runs through both calls, so a failure in either is caught by the single check
  // below.
  UErrorCode status = U_ZERO_ERROR;
  auto text = formatter.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8(text);
}

// A finite number too large to write out, in the short scientific form ("1.8E308"); nullopt
// when it is not finite.
std::optional<std::string> scientific(double value) {
  namespace nf = icu::number;
  if (!std::isfinite(value)) return std::nullopt;
  return formatWith(nf::NumberFormatter::withLocale(icu::Locale::getDefault())
                        .notation(nf::Notation::scientific())
                        .roundingMode(UNUM_ROUND_HALFEVEN)
                        .precision(nf::Precision::maxSignificantDigits(kScientificDigits)),
                    value);
}

std::optional<std::string> formatNumber(double value, icu::number::Precision precision) {
  if (!writableNumber(value)) return scientific(value);
  return formatWith(icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                        .roundingMode(UNUM_ROUND_HALFEVEN)
                        .precision(precision),
                    value);
}

}  // namespace

std::optional<std::string> number(double value, int fractionDigits) {
  // Trailing zeros stay: in en-US 2.5 is "2.50" with two digits, and "2" with none, as the tie
  // goes to the even digit. A negative count is taken as 0.
  return formatNumber(value, icu::number::Precision::fixedFraction(std::clamp(fractionDigits, 0, 15)));
}

std::optional<std::string> shortestNumber(double value, int maxFractionDigits) {
  // Only an upper bound on digits, so 2.5 stays "2.5" and 2.0 becomes "2".
  return formatNumber(value, icu::number::Precision::maxFraction(std::clamp(maxFractionDigits, 0, 15)));
}

std::optional<std::string> compactNumber(double value) {
  namespace nf = icu::number;
  if (!writableNumber(value)) return scientific(value);
  return formatWith(nf::NumberFormatter::withLocale(icu::Locale::getDefault()).notation(nf::Notation::compactShort()), value);
}

DurationUnits unitsFor(double seconds) {
  if (seconds >= 86400) return DurationUnits::dayHour;
  if (seconds >= 3600) return DurationUnits::hourMinute;
  // Negative values land here whatever their size: -7200 s is written as 120 minutes with a minus.
  return DurationUnits::minuteSecond;
}

std::optional<std::string> duration(double seconds, DurationUnits units) {
  // The bound also keeps the cast to int64 below within range.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e15) return std::nullopt;
  const bool negative = seconds < 0;
  // The sign is set aside so that division and remainder work on a magnitude; it is put back in
  // front of the finished text.
  const auto whole = static_cast<std::int64_t>(std::trunc(std::fabs(seconds)));
  std::int64_t big = 0, small = 0;
  icu::MeasureUnit* (*bigUnit)(UErrorCode&) = nullptr;
  icu::MeasureUnit* (*smallUnit)(UErrorCode&) = nullptr;
  switch (units) {
    case DurationUnits::dayHour:
      big = whole / 86400, small = (whole % 86400) / 3600;
      bigUnit = icu::MeasureUnit::createDay, smallUnit = icu::MeasureUnit::createHour;
      break;
    case DurationUnits::hourMinute:
      // 7530 s gives 2 hours, and the remaining 330 s give 5 minutes; the last 30 s are dropped.
      big = whole / 3600, small = (whole % 3600) / 60;
      bigUnit = icu::MeasureUnit::createHour, smallUnit = icu::MeasureUnit::createMinute;
      break;
    case DurationUnits::minuteSecond:
      big = whole / 60, small = whole % 60;
      bigUnit = icu::MeasureUnit::createMinute, smallUnit = icu::MeasureUnit::createSecond;
      break;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat formatter(icu::Locale::getDefault(), UMEASFMT_WIDTH_NARROW, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Zero units are left out; nothing at all shows as zero of the small unit.
  std::vector<icu::Measure> parts;
  auto add = [&](std::int64_t n, icu::MeasureUnit* (*make)(UErrorCode&)) {
    // make() returns a new unit that the Measure takes ownership of, so nothing is deleted here.
    parts.emplace_back(icu::Formattable(static_cast<double>(n)), make(status), status);
  };
  if (big != 0) add(big, bigUnit);
  if (small != 0 || big == 0) add(small, smallUnit);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out;
  icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
  formatter.formatMeasures(parts.data(), static_cast<std::int32_t>(parts.size()), out, pos, status);
  if (U_FAILURE(status)) return std::nullopt;
  // -0.4 s has no whole second, so it is written as zero without a minus.
  return (negative && whole != 0 ? "-" : "") + utf8(out);
}

std::string validUtf8(std::string_view text) { return utf8(unicode(text)); }

std::string prefixCharacters(std::string_view text, std::size_t count) {
  icu::UnicodeString s = unicode(text);
  auto cuts = boundaries(s);
  // Three characters have four cuts, so a count of 3 returns everything, while a count of 2 ends
  // at cuts[2].
  if (count + 1 >= cuts.size()) return utf8(s);
  return utf8(icu::UnicodeString(s, 0, cuts[count]));
}

std::string cutBytes(std::string_view text, std::size_t maxBytes) {
  icu::UnicodeString s = unicode(text);
  std::string whole = utf8(s);
  // Measured after ill-formed input was replaced, since U+FFFD takes three bytes and the text may
  // have grown.
  if (whole.size() <= maxBytes) return whole;
  auto cuts = boundaries(s);
  std::string out;
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    std::string part;
    s.tempSubStringBetween(cuts[i - 1], cuts[i]).toUTF8String(part);
    // Stops at the first cluster that does not fit, rather than trying shorter ones after it, so
    // the result stays a prefix. With 2 bytes allowed, "a" followed by a two-byte letter gives
    // "a"; a first cluster that is too long gives an empty string.
    if (out.size() + part.size() > maxBytes) break;
    out += part;
  }
  return out;
}

}  // namespace platform::ui::format
