#pragma once
// The text the tool screens show for device values, the same on every screen, with one mark
// for a missing value ("–", U+2013); and the readers of a JSON reply's integers, explicit nulls
// and non-empty texts. Pure functions of their input (and, for relative(), of the time now), in
// the current locale, calendar and time zone. A number that is not finite counts as missing.
#include "LarkspireKit/JSONValue.h"
#include "platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

struct ToolsFormat {
  static constexpr std::string_view missing = "\u2013";

  // A byte count, truncated to an integer, in decimal file units ("999 bytes", "1.5 MB").
  static std::string bytes(std::optional<double> count);
  // Milliseconds or seconds since 1970 as a moment; none for a moment at or before 1970 (what a
  // device sends for "never") or past the year 9999.
  static std::optional<platform::Date> dateMs(std::optional<double> ms);
  static std::optional<platform::Date> dateSeconds(std::optional<double> seconds);
  // An RFC 3339 date-time, with or without a fraction of a second; none for anything else.
  static std::optional<platform::Date> dateIso(std::optional<std::string> iso);
  // "yesterday", "in 2 hours", "5 minutes ago" against now.
  static std::string relative(std::optional<platform::Date> at);
  // An abbreviated date with a short time.
  static std::string stamp(std::optional<platform::Date> at);
  // A code word as words: "_" and "-" become spaces, the first character upper-cased, nothing
  // else changed; "" for none.
  static std::string humanize(std::optional<std::string> code);
  // A link's transport by its name ("usb_c": "USB-C", "wifi": "Wi-Fi"); another is humanized.
  static std::string transport(const std::string& code);
  // A camelCase key as words: each later capital starts a lower-case word ("batteryVoltage":
  // "Battery voltage").
  static std::string uncamel(std::string_view key);
  // Seconds as "1d 3h", "2h 5m" or "4m 10s" by their size.
  static std::string duration(std::optional<double> seconds);
  // A number with exactly `decimals` fraction digits and grouping; "–" beyond ±10^15, more than
  // any figure of a device can mean.
  static std::string number(std::optional<double> value, int decimals = 0);
  // A count of things as plain digits; "–" for none and for a count below zero.
  static std::string count(std::optional<std::int64_t> value);
  // `value` when it lies in [lower, upper], the values its field can mean (a share in percent
  // from 0 to 100, a free space from 0); none otherwise.
  static std::optional<double> within(std::optional<double> value, double lower, double upper);
  // `value` when it is a figure a device can mean: finite, at most 10^15 in size (as number()
  // takes it) and, unless 0, at least 10^-15, a figure's own last digits next to 1: a smaller
  // one is a device's garbage or a reckoning's dust, which written out is an exponent
  // ("1e-298%"). None otherwise.
  static std::optional<double> figure(std::optional<double> value);
  // The first 8 characters (a commit hash).
  static std::string shortText(std::optional<std::string> text);
};

// The value as a signed 64-bit integer, truncated: a number or a text read as one; none for
// anything else and for numbers that are not finite or out of range.
std::optional<std::int64_t> tInt(const JSONValue& value);
std::optional<std::int64_t> tInt(const std::optional<JSONValue>& value);
// Whether the value is the JSON null; none when the member is missing.
bool tNull(const JSONValue& value);
std::optional<bool> tNull(const std::optional<JSONValue>& value);
// The value's display text when not empty (numbers and booleans as their text); none for empty
// texts, objects, arrays and null.
std::optional<std::string> tText(const JSONValue& value);
std::optional<std::string> tText(const std::optional<JSONValue>& value);
// The value as a finite number, or none (the one way tool screens read numbers they sort or
// convert).
std::optional<double> tNumber(const std::optional<JSONValue>& value);

}  // namespace larkspire::car
