/*
 * Holds JSON values, reads them from bytes and writes them back as text in the style of Python's
 * json module. parse() runs a recursive-descent Parser over the bytes and builds a JSON tree, and
 * serialized() walks such a tree and appends to one string. Objects keep their members in the
 * order of insertion, so reading and writing preserve that order. Integers and floating-point
 * numbers are separate kinds, and the writer keeps them apart by giving doubles a point or an
 * exponent. The python-named conversions follow Python's int(), str() and repr() instead of JSON's
 * rules.
 */
#include "TorvaneRegistry/JSON.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace torvane::registry {

// --- JSONObject

JSONObject::JSONObject(std::initializer_list<std::pair<std::string, JSON>> members) {
  // Going through set() means a repeated key keeps its first place and takes the last value.
  for (const auto& [key, value] : members) set(key, value);
}

JSONObject::JSONObject(std::vector<std::pair<std::string, JSON>> members) {
  for (auto& [key, value] : members) set(key, std::move(value));
}

const JSON* JSONObject::get(std::string_view key) const {
  auto found = index_.find(std::string(key));
  // The pointer refers into values_, so a later set() or remove() on this object can invalidate
  // it.
  return found == index_.end() ? nullptr : &values_[found->second];
}

// keys_ and values_ run in parallel, and index_ maps each key to its position in both. All three
// must change together.
void JSONObject::set(const std::string& key, JSON value) {
  auto found = index_.find(key);
  if (found != index_.end()) {
    // Replacing a value leaves the key at its old position, so the written order does not change.
    values_[found->second] = std::move(value);
    return;
  }
  // The size is taken before the push, which makes it the position the new key is about to get.
  index_.emplace(key, keys_.size());
  keys_.push_back(key);
  values_.push_back(std::move(value));
}

void JSONObject::remove(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  // Copied out because the entry it comes from is erased before the renumbering below.
  const std::size_t at = found->second;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(found);
  // Every member behind the gap moves up by one: removing position 1 of a, b, c turns c from 2
  // into 1. This makes removal linear in the number of members.
  for (auto& [name, i] : index_) {
    if (i > at) --i;
  }
}

const JSON& JSONObject::valueAt(std::size_t i) const { return values_.at(i); }

// Order does not matter: {"a":1,"b":2} equals {"b":2,"a":1}. Keys are unique, so equal counts and
// a match for each key here leave no room for extras on the other side.
bool JSONObject::operator==(const JSONObject& other) const {
  if (keys_.size() != other.keys_.size()) return false;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const JSON* theirs = other.get(keys_[i]);
    if (!theirs || !(*theirs == values_[i])) return false;
  }
  return true;
}

// --- JSON accessors and conversions

const JSON* JSON::operator[](std::string_view key) const {
  // A value that is not an object answers like an object without the key, so lookups need no kind
  // test first.
  const JSONObject* members = object();
  return members ? members->get(key) : nullptr;
}

bool JSON::operator==(const JSON& other) const {
  // Kinds must match before values are compared, so integer 1 and number 1.0 are unequal.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::boolean: return *boolean() == *other.boolean();
    case Kind::integer: return *integer() == *other.integer();
    // NaN differs from itself, so a tree that contains one does not equal its own copy.
    case Kind::number: return *number() == *other.number();
    case Kind::string: return *string() == *other.string();
    case Kind::array: return *array() == *other.array();
    case Kind::object: return *object() == *other.object();
    case Kind::null: return true;
  }
  return false;
}

bool JSON::truthy() const {
  switch (kind()) {
    case Kind::boolean: return *boolean();
    case Kind::integer: return *integer() != 0;
    case Kind::number: return *number() != 0.0;  // NaN is true
    case Kind::string: return !string()->empty();
    case Kind::array: return !array()->empty();
    case Kind::object: return !object()->isEmpty();
    case Kind::null: return false;
  }
  return false;
}

std::optional<std::int64_t> JSON::pythonInt() const {
  switch (kind()) {
    case Kind::boolean: return *boolean() ? 1 : 0;
    case Kind::integer: return *integer();
    case Kind::number: {
      // Truncation goes toward zero, as int() does: -2.9 becomes -2. The range is checked after
      // it, because converting an out-of-range double to an integer is undefined.
      const double value = std::trunc(*number());
      // [-2^63, 2^63): both bounds are exact doubles.
      if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(value);
    }
    // Text is accepted here, whereas pythonNumber() gives nothing for a string.
    case Kind::string: return parsePythonInt(*string());
    default: return std::nullopt;
  }
}

std::optional<double> JSON::pythonNumber() const {
  switch (kind()) {
    case Kind::boolean: return *boolean() ? 1.0 : 0.0;
    case Kind::integer: return static_cast<double>(*integer());
    case Kind::number: return *number();
    default: return std::nullopt;
  }
}

std::string JSON::pythonString() const {
  switch (kind()) {
    case Kind::boolean: return *boolean() ? "True" : "False";
    case Kind::integer: return std::to_string(*integer());
    case Kind::number: return pythonRepr(*number());
    case Kind::string: return *string();
    case Kind::null: return "None";
    // Arrays and objects come out as JSON text with double quotes, not as Python's repr of a list
    // or dict.
    default: return serialized();
  }
}

namespace {

// Just the four characters that JSON allows between tokens; the wider Unicode set below serves
// only parsePythonInt.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Python's str.strip() of white space and line breaks, for the ASCII and the common Unicode ones.
std::string_view trimUnicodeSpace(std::string_view text) {
  // Returns how many bytes the space at the front occupies, 0 if there is none, which ends the
  // trimming loop.
  auto leading = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    // C2 85 is U+0085 and C2 A0 is the no-break space U+00A0.
    if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0)) return 2;
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80) {
      const auto d = static_cast<unsigned char>(t[2]);
      // After E2 80 these last bytes stand for U+2000 to U+200A, U+2028, U+2029 and U+202F. The
      // next test, E3 80 80, is the ideographic space U+3000.
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (t.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(t[1]) == 0x80 && static_cast<unsigned char>(t[2]) == 0x80) return 3;
    return 0;
  };
  // The same set seen from the end. The lead bytes are checked as well, because a final byte such
  // as 0x85 also ends characters that are not spaces.
  auto trailing = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const auto c = static_cast<unsigned char>(t.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    if (t.size() >= 2 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    if (t.size() >= 3 && static_cast<unsigned char>(t[t.size() - 3]) == 0xE2 && static_cast<unsigned char>(t[t.size() - 2]) == 0x80 &&
        ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
      return 3;
    if (t.size() >= 3 && static_cast<unsigned char>(t[t.size() - 3]) == 0xE3 && static_cast<unsigned char>(t[t.size() - 2]) == 0x80 && c == 0x80) return 3;
    return 0;
  };
  while (std::size_t n = leading(text)) text.remove_prefix(n);
  while (std::size_t n = trailing(text)) text.remove_suffix(n);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> JSON::parsePythonInt(std::string_view text) {
  // Traced for " -1_000 ": trimming leaves "-1_000", the sign is taken off, the digits collect to
  // "1000" and the result is -1000.
  text = trimUnicodeSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Refuses empty text, a lone sign, a second sign and an underscore at either end.
  if (text.empty() || !isDigit(text[0]) || text.back() == '_') return std::nullopt;
  std::string digits;
  char previous = 0;
  for (char c : text) {
    if (isDigit(c)) {
      // Underscores are dropped because from_chars would stop at them. One must follow a digit, so
      // "1__2" fails at the second.
      digits.push_back(c);
    } else if (c == '_' && isDigit(previous)) {
      // allowed between digits
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too many digits for 64 bits gives nothing, not a clipped value.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string JSON::pythonRepr(double value) {
  // Handled apart from the rest because serialized() would spell these NaN and Infinity.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return JSON(value).serialized();
}

std::string JSON::pythonRepr(std::string_view text) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  // Follows Python's choice: text with an apostrophe and no double quote is wrapped in double
  // quotes, all other text in single ones. If both occur, the apostrophes are escaped.
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, quote);
  static const char* hex = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == quote) {
      out += '\\';
      out += quote;
    } else if (c < 0x20 || c == 0x7F) {
      // Control bytes become two hex digits, so 0x1B gives \x1b. Bytes from 0x80 up are copied as
      // they are, which keeps UTF-8 sequences whole.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

// --- Writing

namespace {

void appendCodeUnit(std::string& out, unsigned unit) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  out += hex[(unit >> 12) & 15];
  out += hex[(unit >> 8) & 15];
  out += hex[(unit >> 4) & 15];
  out += hex[unit & 15];
}

// Decodes one scalar of well-formed UTF-8 (the values hold only such text); a malformed byte
// is taken as U+FFFD.
char32_t nextScalar(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The length is read from the leading bits: 110 means two bytes, 1110 three and 11110 four. A
  // continuation byte in first place gives 0 and is treated as malformed.
  int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t scalar = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
  for (int k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += static_cast<std::size_t>(length);
  return scalar;
}

void writeString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = nextScalar(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default:
        // Everything outside printable ASCII is escaped, so the output is pure ASCII whatever the
        // text holds.
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
          // Scalars above U+FFFF need two surrogate escapes. For U+1F600 the offset is 0xF600; its
          // upper ten bits give D83D and its lower ten DE00.
          const char32_t v = c - 0x10000;
          appendCodeUnit(out, 0xD800 + static_cast<unsigned>(v >> 10));
          appendCodeUnit(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
          appendCodeUnit(out, static_cast<unsigned>(c));
        }
    }
  }
  out += '"';
}

// Python's repr() of a finite double: the shortest round-trip digits, positional from 1e-4 up
// to 1e16, exponential otherwise.
void writeDouble(std::string& out, double value) {
  // Standard JSON has no such words, but Python writes them and the Parser below reads them back.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buffer[64];
  // Without a precision, to_chars yields the shortest digits that read back as the same double.
  // The scientific form always has one digit before the point and an exponent, which the steps
  // below rely on; 64 bytes are ample for it.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  // from_chars does not accept a leading plus sign, so it has to go first.
  if (!exponentText.empty() && exponentText[0] == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out += '-';
  // The exponent belongs to the first digit: 0.0001 has -4 and stays positional, while 1e16 has 16
  // and is written "1e+16".
  if (exponent >= -4 && exponent < 16) {
    const int count = static_cast<int>(digits.size());
    if (exponent < 0) {
      out += "0.";
      // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the point.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= count) {
      // 1500 arrives as digits "15" with exponent 3, and 3 + 1 - 2 = 2 zeros are added. The ".0"
      // makes the text read back as a number and not as an integer; zero becomes "0.0".
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // 12.5 has digits "125" and exponent 1, so the point goes after two digits.
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Python writes at least two exponent digits, as in 1e-05.
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

// Calls itself for nested values, so stack use grows with the depth of the tree. The separators ",
// " and ": " are the defaults of Python's json.dumps.
void write(std::string& out, const JSON& value) {
  switch (value.kind()) {
    case JSON::Kind::boolean: out += *value.boolean() ? "true" : "false"; break;
    case JSON::Kind::integer: out += std::to_string(*value.integer()); break;
    case JSON::Kind::number: writeDouble(out, *value.number()); break;
    case JSON::Kind::string: writeString(out, *value.string()); break;
    case JSON::Kind::null: out += "null"; break;
    case JSON::Kind::array: {
      out += '[';
      bool first = true;
      for (const JSON& item : *value.array()) {
        if (!first) out += ", ";
        first = false;
        write(out, item);
      }
      out += ']';
      break;
    }
    case JSON::Kind::object: {
      const JSONObject& members = *value.object();
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ", ";
        // Keys pass through the same escaping as string values.
        writeString(out, members.keys()[i]);
        out += ": ";
        write(out, members.valueAt(i));
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string JSON::serialized() const {
  std::string out;
  write(out, *this);
  return out;
}

// --- Reading

namespace {

// Bounds the recursion between readValue, readObject and readArray, so deeply nested input fails
// with an error and does not exhaust the stack. The outermost value has depth 0: 512 nested empty
// arrays are read, 513 are not.
constexpr int maxDepth = 512;

// The inverse of nextScalar: U+00E9 becomes C3 A9. The caller must have replaced surrogates
// already, since nothing here rejects them.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Tests one continuation byte, including that it exists. The narrower bounds matter only for
    // the second byte of a sequence.
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return k < n && at(k) >= lo && at(k) <= hi; };
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // encode a surrogate.
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
      // U+10FFFF.
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Each reader starts with index_ on the first character of its value and leaves it just behind the
// last. The parser only views the bytes, so the buffer must outlive it, and one instance reads one
// document.
class Parser {
 public:
  explicit Parser(std::string_view bytes) : bytes_(bytes) {}

  JSON document() {
    skipSpace();
    JSON value = readValue(0);
    skipSpace();
    // Exactly one value may be present, so "1 2" fails here. Empty input has already failed in
    // readValue.
    if (index_ != bytes_.size()) fail("Extra data");
    return value;
  }

 private:
  [[noreturn]] void fail(std::string_view what) { fail(what, index_); }
  [[noreturn]] void fail(std::string_view what, std::size_t at) {
    throw JSONParseError(std::string(what) + " at byte " + std::to_string(at));
  }

  bool atEnd() const { return index_ >= bytes_.size(); }
  char peek() const { return bytes_[index_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(static_cast<unsigned char>(peek()))) ++index_;
  }

  // The position moves only on a full match. What follows the word is not looked at: "truex"
  // matches here and then fails in the caller on the "x".
  bool literal(std::string_view word) {
    if (bytes_.substr(index_, word.size()) != word) return false;
    index_ += word.size();
    return true;
  }

  JSON readValue(int depth) {
    if (depth >= maxDepth) fail("Nesting too deep");
    if (atEnd()) fail("Expecting value");
    switch (peek()) {
      case '{': return readObject(depth);
      case '[': return readArray(depth);
      case '"': return JSON(readString());
      case 't':
        if (literal("true")) return JSON(true);
        break;
      case 'f':
        if (literal("false")) return JSON(false);
        break;
      case 'n':
        if (literal("null")) return JSON();
        break;
      case 'N':
        if (literal("NaN")) return JSON(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (literal("Infinity")) return JSON(std::numeric_limits<double>::infinity());
        break;
      case '-':
        if (index_ + 1 < bytes_.size() && bytes_[index_ + 1] == 'I') {
          // The minus is stepped over by hand because literal() compares from the current
          // position. Any other minus begins an ordinary number.
          ++index_;
          if (literal("Infinity")) return JSON(-std::numeric_limits<double>::infinity());
          break;
        }
        return readNumber();
      default:
        if (isDigit(peek())) return readNumber();
    }
    // Reached when a case broke off because its word did not match, or when no case applied.
    fail("Expecting value");
  }

  JSON readObject(int depth) {
    ++index_;
    JSONObject members;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++index_;
      return JSON(std::move(members));
    }
    while (true) {
      skipSpace();
      if (atEnd() || peek() != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = readString();
      skipSpace();
      if (atEnd() || peek() != ':') fail("Expecting ':' delimiter");
      ++index_;
      skipSpace();
      // For a repeated key the last value wins, though the key stays where it first appeared.
      members.set(key, readValue(depth + 1));
      skipSpace();
      if (atEnd()) fail("Unterminated object");
      if (peek() == ',') {
        ++index_;
        // The loop now demands a key, so a trailing comma as in {"a":1,} is an error.
        continue;
      }
      if (peek() == '}') {
        ++index_;
        return JSON(std::move(members));
      }
      fail("Expecting ',' delimiter");
    }
  }

  JSON readArray(int depth) {
    ++index_;
    JSON::Array items;
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++index_;
      return JSON(std::move(items));
    }
    while (true) {
      skipSpace();
      items.push_back(readValue(depth + 1));
      skipSpace();
      if (atEnd()) fail("Unterminated array");
      if (peek() == ',') {
        // After a comma a value must follow, so "[1,]" fails in readValue with "Expecting value".
        ++index_;
        continue;
      }
      if (peek() == ']') {
        ++index_;
        return JSON(std::move(items));
      }
      fail("Expecting ',' delimiter");
    }
  }

  unsigned readHex4() {
    // index_ never passes the end, so the subtraction cannot wrap around.
    if (bytes_.size() - index_ < 4) fail("Invalid \\uXXXX escape");
    unsigned value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = bytes_[index_ + k];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else fail("Invalid \\uXXXX escape");
      value = value * 16 + digit;
    }
    // Moves only once all four digits are accepted, so an error names the place where the digits
    // begin.
    index_ += 4;
    return value;
  }

  // Copies the stretch between two escapes in one piece after checking it as UTF-8. An error gives
  // the start of the stretch, not the offending byte.
  void flushRun(std::string& out, std::size_t runStart) {
    if (index_ == runStart) return;
    const std::string_view run = bytes_.substr(runStart, index_ - runStart);
    if (!isWellFormedUtf8(run)) fail("Invalid UTF-8", runStart);
    out.append(run);
  }

  std::string readString() {
    ++index_;
    std::string out;
    std::size_t runStart = index_;
    while (true) {
      if (atEnd()) fail("Unterminated string", bytes_.size());
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        flushRun(out, runStart);
        ++index_;
        return out;
      }
      // Bytes from 0x80 up pass here too; flushRun judges them when the run ends.
      if (c >= 0x20 && c != '\\') {
        ++index_;
        continue;
      }
      if (c < 0x20) fail("Invalid control character");
      // The text before the backslash must go out first, or it would land behind the escaped
      // character.
      flushRun(out, runStart);
      ++index_;
      if (atEnd()) fail("Unterminated string", bytes_.size());
      const char escape = peek();
      ++index_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const unsigned unit = readHex4();
          char32_t scalar = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF && bytes_.size() - index_ >= 2 && bytes_[index_] == '\\' && bytes_[index_ + 1] == 'u') {
            const std::size_t remembered = index_;
            index_ += 2;
            const unsigned low = readHex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              scalar = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
            } else {
              index_ = remembered;
            }
          }
          // A surrogate without its partner has no UTF-8 form and is replaced.
          if (scalar >= 0xD800 && scalar <= 0xDFFF) scalar = 0xFFFD;
          appendUtf8(out, scalar);
          break;
        }
        default: fail("Invalid \\escape");
      }
      // The next raw run begins behind the escape; otherwise the escape's own characters would be
      // copied as well.
      runStart = index_;
    }
  }

  JSON readNumber() {
    const std::size_t start = index_;
    if (peek() == '-') ++index_;
    if (atEnd() || !isDigit(peek())) fail("Expecting value");
    // A leading zero ends the integer part, so "01" reads as 0 and the "1" left over is an error
    // for the caller.
    if (peek() == '0') {
      ++index_;
    } else {
      while (!atEnd() && isDigit(peek())) ++index_;
    }
    bool integral = true;
    // The point is taken only with a digit behind it. "1." therefore reads as 1 and leaves the
    // point for the caller to refuse.
    if (index_ + 1 < bytes_.size() && peek() == '.' && isDigit(bytes_[index_ + 1])) {
      integral = false;
      index_ += 2;
      while (!atEnd() && isDigit(peek())) ++index_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      // Looks ahead with k and commits to index_ only if a digit follows, so "1e+" leaves the "e"
      // unread.
      std::size_t k = index_ + 1;
      if (k < bytes_.size() && (bytes_[k] == '+' || bytes_[k] == '-')) ++k;
      if (k < bytes_.size() && isDigit(bytes_[k])) {
        integral = false;
        index_ = k;
        while (!atEnd() && isDigit(peek())) ++index_;
      }
    }
    const char* first = bytes_.data() + start;
    const char* last = bytes_.data() + index_;
    // Integers that do not fit in 64 bits fall through and are read as doubles:
    // 9223372036854775808 becomes a number of about 9.22e18.
    if (integral) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && end == last) return JSON(value);
    }
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (end != last) fail("Bad number");
    if (ec == std::errc::result_out_of_range) {
      // As Python: beyond the range reads as an infinity, below it as zero.
      const std::string_view text(first, static_cast<std::size_t>(last - first));
      const bool negative = text[0] == '-';
      const std::size_t e = text.find_first_of("eE");
      // The sign of the exponent tells the two cases apart: 1e-400 gives zero and 1e400 an
      // infinity. Reading text[e + 1] is in range because an exponent is only taken with a digit
      // in it.
      const bool tiny = e != std::string_view::npos && text[e + 1] == '-';
      if (tiny) return JSON(negative ? -0.0 : 0.0);
      return JSON(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    if (ec != std::errc()) fail("Bad number");
    return JSON(value);
  }

  std::string_view bytes_;
  std::size_t index_ = 0;
};

}  // namespace

JSON JSON::parse(std::string_view bytes) { return Parser(bytes).document(); }

}  // namespace torvane::registry
