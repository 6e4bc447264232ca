/*
 * Trims UTF-8 text, reads and prints numbers whatever the process locale, escapes URL paths and
 * quotes text for messages. Both public trims run one template and differ only in the predicate
 * they pass, and encodePath builds its result through appendSegment. numberText prints whole
 * numbers itself and leaves the rest to doubleDescription. The functions return new values; the
 * only state made at run time is the C locale object, created on first use.
 */
#include "LarkspireKit/Text.h"

#include "platform/Checked.h"
#include "platform/Hex.h"
#include "platform/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace larkspire::text {

namespace {

using platform::utf8::decodeAt;

bool isSpaceSeparator(char32_t c) {
  return c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

bool isSpace(char32_t c) { return c == '\t' || isSpaceSeparator(c); }

bool isSpaceOrLineBreak(char32_t c) {
  return isSpace(c) || (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <class Pred>
std::string trim(std::string_view s, Pred pred) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto cp = decodeAt(s, begin);
    // A length of 0 would leave begin in place and the loop would never end, so it stops the trim.
    if (cp.length == 0 || !pred(cp.value)) break;
    begin += cp.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back over continuation bytes (10xxxxxx) to the lead byte, three steps at most: for E2
    // 80 A8 at the end, start goes from A8 to E2, and the decoded length 3 then equals end -
    // start.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    auto cp = decodeAt(s, start);
    if (cp.length != end - start || !pred(cp.value)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

locale_t cLocale() {
  // Made once and kept for the life of the process, so strtod_l takes "." as the decimal point
  // whatever locale the process has set.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ':': case '=': case '_': case '~': case '@':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[byte >> 4]);
  out.push_back(hex[byte & 0x0f]);
}

void appendSegment(std::string& out, std::string_view segment) {
  // The dot is a path character and would pass through as it is, so these two segments are caught
  // first; "..." is not special and stays.
  if (segment == "." || segment == "..") {
    for (std::size_t i = 0; i < segment.size(); ++i) appendEscaped(out, '.');
    return;
  }
  for (char ch : segment) {
    auto byte = static_cast<unsigned char>(ch);
    if (isPathCharacter(byte)) {
      out.push_back(ch);
    } else {
      appendEscaped(out, byte);
    }
  }
}

}  // namespace

std::string trimSpaces(std::string_view text) { return trim(text, isSpace); }

std::string trimSpacesAndLineBreaks(std::string_view text) { return trim(text, isSpaceOrLineBreak); }

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod skips leading white space; the whole text must be the literal.
  auto first = static_cast<unsigned char>(text.front());
  if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9') ||
        (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return std::nullopt;
  }
  std::string copy(text);  // NUL-terminated; an embedded NUL stops strtod short and is refused
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, cLocale());
  // "12px" stops at the "p", short of the end, and is refused. A literal too large for a double is
  // read to its end and gives infinity.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::string doubleDescription(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form, or it would print as "0e+00" instead of "0.0".
  bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e15);
  auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string out(buffer, result.ptr);
  if (!exponent && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string numberText(double value) {
  if (std::fabs(value) < 1e15 && std::round(value) == value) {
    if (auto whole = platform::checkedTruncate<std::int64_t>(value)) return std::to_string(*whole);
  }
  return doubleDescription(value);
}

std::string encodePath(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  if (!keepSlash) {
    appendSegment(out, text);  // "/" is outside the path set, so it is escaped
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    // An empty segment adds nothing, so "a//b" keeps both slashes, while "/../x" becomes
    // "/%2E%2E/x".
    appendSegment(out, text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string percentDecode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      int high = platform::hexDigitValue(bytes[i + 1]);
      int low = platform::hexDigitValue(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0x0f]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace larkspire::text
