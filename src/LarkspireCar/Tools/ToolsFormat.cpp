/*
 * Turns optional device values into display text and reads typed values out of JSON. Numbers are
 * first filtered by finite(), within() or figure(), then given to the shared formatters, and what
 * is missing or refused ends as the missing mark or as nullopt. Code words and camelCase keys are
 * split into characters through ICU, so that changing case does not break text outside ASCII. No
 * function here keeps state between calls.
 */
#include "LarkspireCar/Tools/ToolsFormat.h"

#include <cctype>

#include "LarkspireCar/Design/DriveFormat.h"
#include "platform/Checked.h"
#include "platform/InternetDate.h"
#include "platform/ui/Format.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace larkspire::car {
namespace format = platform::ui::format;

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The user-perceived characters of `text`, in order.
std::vector<icu::UnicodeString> characters(std::string_view text) {
  // Lengths and offsets from here on count UTF-16 units, not the bytes of `text`.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the split independent of the user's language.
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without an iterator the text is split by code point: surrogate pairs stay whole, but a
    // combining mark becomes an entry of its own.
    for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.emplace_back(s, i, s.moveIndex32(i, 1) - i);
    return out;
  }
  it->setText(s);
  // Each pair of neighbouring boundaries a and b encloses one character. For an empty text the
  // first next() is already DONE, so the result is empty.
  for (std::int32_t a = it->first(), b = it->next(); b != icu::BreakIterator::DONE; a = b, b = it->next())
    out.emplace_back(s, a, b - a);
  return out;
}

// `text` with its first character upper-cased (its full mapping) and the rest unchanged.
std::string upperFirst(std::string_view text) {
  auto chars = characters(text);
  if (chars.empty()) return {};
  // The root locale turns "i" into "I" even for a Turkish user. The result may be longer than the
  // original: "ß" becomes "SS".
  chars[0].toUpper(icu::Locale::getRoot());
  std::string out;
  for (const auto& c : chars) out += utf8(c);
  return out;
}

std::optional<double> finite(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string ToolsFormat::bytes(std::optional<double> count) { return DriveFormat::bytes(finite(count)); }

std::optional<platform::Date> ToolsFormat::dateMs(std::optional<double> ms) {
  if (!finite(ms)) return std::nullopt;
  // 1500 ms becomes 1.5 s. The limits on the moment itself are applied by dateSeconds(), so 0 ms
  // gives none as well.
  return dateSeconds(*ms / 1000.0);
}

std::optional<platform::Date> ToolsFormat::dateSeconds(std::optional<double> seconds) {
  // A device's clock never reads 1970 or before (0 and -1 stand for "never"), nor a year past
  // the formatters' (1e300 ms).
  if (!finite(seconds) || !(*seconds > 0)) return std::nullopt;
  const auto at = platform::Date::fromSince1970(*seconds);
  if (!format::writableDate(at)) return std::nullopt;
  return at;
}

std::optional<platform::Date> ToolsFormat::dateIso(std::optional<std::string> iso) {
  if (!iso || iso->empty()) return std::nullopt;
  return platform::parseInternetDate(*iso);
}

std::string ToolsFormat::relative(std::optional<platform::Date> at) {
  if (!at) return std::string(missing);
  // The clock is read at each call, so a text already on screen ages until it is asked for again.
  return format::relativeDate(*at, platform::Date::now());
}

std::string ToolsFormat::stamp(std::optional<platform::Date> at) {
  if (!at) return std::string(missing);
  return format::dateTime(*at);
}

std::string ToolsFormat::humanize(std::optional<std::string> code) {
  if (!code || code->empty()) return {};
  std::string s = *code;
  // Replacing single bytes is sound in UTF-8, where an ASCII byte is never part of a longer
  // character.
  for (char& c : s)
    if (c == '_' || c == '-') c = ' ';
  return upperFirst(s);
}

std::string ToolsFormat::transport(const std::string& code) {
  // The names on the left must be lower case, since they are compared with the lowered code.
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"usb_c", "USB-C"}, {"usb-c", "USB-C"}, {"usbc", "USB-C"}, {"usb", "USB"},        {"wifi", "Wi-Fi"},
      {"wi_fi", "Wi-Fi"}, {"wi-fi", "Wi-Fi"}, {"lte", "LTE"},    {"can", "CAN"},        {"ethernet", "Ethernet"}};
  std::string lower = code;
  // tolower() is undefined for negative values, which a plain char above 127 may have, hence the
  // cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, shown] : names) {
    if (lower == name) return std::string(shown);
  }
  // The code goes on as it came, not lowered, so an unlisted "LoRa_mesh" shows as "LoRa mesh".
  return humanize(code);
}

std::string ToolsFormat::uncamel(std::string_view key) {
  std::string out;
  // Taken by value because toLower() below changes the character in place.
  for (icu::UnicodeString c : characters(key)) {
    bool upper = u_hasBinaryProperty(c.char32At(0), UCHAR_UPPERCASE);
    // A capital at the very start opens no new word. Later capitals each do, even in a row:
    // "wifiSSID" ends as "Wifi s s i d".
    if (!upper || out.empty()) {
      out += utf8(c);
    } else {
      c.toLower(icu::Locale::getRoot());
      out += " " + utf8(c);
    }
  }
  return upperFirst(out);
}

std::string ToolsFormat::duration(std::optional<double> seconds) {
  if (!seconds) return std::string(missing);
  return format::duration(*seconds).value_or(std::string(missing));
}

std::string ToolsFormat::number(std::optional<double> value, int decimals) {
  if (!within(value, -format::kMaxWrittenNumber, format::kMaxWrittenNumber)) return std::string(missing);
  return format::number(*value, decimals).value_or(std::string(missing));
}

std::string ToolsFormat::count(std::optional<std::int64_t> value) {
  if (!value || *value < 0) return std::string(missing);
  return std::to_string(*value);
}

std::optional<double> ToolsFormat::within(std::optional<double> value, double lower, double upper) {
  // Both bounds are included: with 0 and 100, 100 passes and 100.5 does not. The finite check
  // still matters when a caller gives an infinite bound, which an infinite value would otherwise
  // meet.
  if (!value || !std::isfinite(*value) || !(*value >= lower && *value <= upper)) return std::nullopt;
  return value;
}

std::optional<double> ToolsFormat::figure(std::optional<double> value) {
  constexpr double least = 1 / format::kMaxWrittenNumber;
  if (!within(value, -format::kMaxWrittenNumber, format::kMaxWrittenNumber)) return std::nullopt;
  // Zero is exempt as a true reading, and the size is compared without its sign, so -1e-298 is
  // refused like 1e-298.
  if (*value != 0 && std::fabs(*value) < least) return std::nullopt;
  return value;
}

std::string ToolsFormat::shortText(std::optional<std::string> text) {
  if (!text || text->empty()) return std::string(missing);
  return format::prefixCharacters(*text, 8);
}

std::optional<std::int64_t> tInt(const JSONValue& value) {
  auto d = value.doubleValue();
  if (!d) return std::nullopt;
  // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2. The value passes through a double,
  // so whole numbers beyond 2^53 may arrive rounded.
  return platform::checkedTruncate<std::int64_t>(*d);
}
std::optional<std::int64_t> tInt(const std::optional<JSONValue>& value) {
  return value ? tInt(*value) : std::nullopt;
}

bool tNull(const JSONValue& value) { return value.kind() == JSONValue::Kind::null; }
// Three answers: nullopt for a missing member, true for an explicit null, false for another value.
// Callers must not treat the first two as one.
std::optional<bool> tNull(const std::optional<JSONValue>& value) {
  if (!value) return std::nullopt;
  return tNull(*value);
}

std::optional<std::string> tText(const JSONValue& value) {
  auto s = value.string();
  if (!s || s->empty()) return std::nullopt;
  return s;
}
std::optional<std::string> tText(const std::optional<JSONValue>& value) {
  return value ? tText(*value) : std::nullopt;
}

std::optional<double> tNumber(const std::optional<JSONValue>& value) {
  return value ? finite(value->doubleValue()) : std::nullopt;
}

}  // namespace larkspire::car
