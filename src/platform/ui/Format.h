#pragma once
// Text of values as the phone's formatters write them, in the current locale, calendar and time
// zone (ICU's defaults; tests pin them): relative dates, stamps, numbers, compact numbers,
// durations, and cuts of text that never split a character. Every function is total: a value a
// formatter cannot write (not finite, a date out of range) gives nullopt or the missing mark.
#include "platform/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::format {

enum class RelativeStyle {
  named,    // "yesterday", "tomorrow", "now" where the locale has a name, else as numeric
  numeric,  // "1 day ago", "in 3 hours", "in 0 seconds"
};

// The dates the formatters write: from the year 1 to the year 9999. A date outside (a device's
// garbage) shows as the missing mark, "\u2013".
bool writableDate(Date at);

// `at` relative to `now` with full unit words, in the largest unit of which the distance holds
// at least one (years, months, weeks, days, hours, minutes, seconds); "\u2013" when either date
// is not writable.
std::string relativeDate(Date at, Date now, RelativeStyle style = RelativeStyle::named);

// An abbreviated date with a short time ("Dec 17, 2026, 7:54 AM" in en-US); "\u2013" when the
// date is not writable.
std::string dateTime(Date at);

// The largest magnitude the number formatters write out in full. Beyond it (a device's garbage,
// whose digits would fill lines) a finite number is written short, in scientific notation with
// at most kScientificDigits significant digits ("1E300", "-1.8E308" in en-US).
inline constexpr double kMaxWrittenNumber = 1e15;
inline constexpr int kScientificDigits = 3;

// The number with grouping and exactly `fractionDigits` fraction digits, rounded half to even;
// the scientific form beyond ±kMaxWrittenNumber; nullopt when it is not finite.
std::optional<std::string> number(double value, int fractionDigits = 0);
// The number with grouping and as few fraction digits as it needs, at most `maxFractionDigits`
// (trailing zeros dropped), rounded half to even; the scientific form beyond ±kMaxWrittenNumber;
// nullopt when it is not finite.
std::optional<std::string> shortestNumber(double value, int maxFractionDigits = 6);

// The short compact form: "950", "1.2K", "3.4M" in en-US; the scientific form beyond
// ±kMaxWrittenNumber; nullopt when not finite.
std::optional<std::string> compactNumber(double value);

// Which units a duration is written in: days and hours, hours and minutes, minutes and seconds.
enum class DurationUnits { dayHour, hourMinute, minuteSecond };
// The units the size of `seconds` calls for: days from 86,400 s, hours from 3,600 s, else
// minutes (negative values too).
DurationUnits unitsFor(double seconds);
// Whole `seconds` written in narrow units, zero units left out ("2h 5m", "1d 3h", "45s",
// "0s"); truncated toward zero; nullopt when not finite or beyond 10^15 s.
std::optional<std::string> duration(double seconds, DurationUnits units);
inline std::optional<std::string> duration(double seconds) { return duration(seconds, unitsFor(seconds)); }

// `text` as valid UTF-8: each ill-formed sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);
// The first `count` user-perceived characters (grapheme clusters) of `text`, or all of it.
std::string prefixCharacters(std::string_view text, std::size_t count);
// The longest start of `text` of at most `maxBytes` bytes that ends at a character boundary
// (never inside a grapheme cluster); valid UTF-8 whatever `text` holds.
std::string cutBytes(std::string_view text, std::size_t maxBytes);

}  // namespace platform::ui::format
