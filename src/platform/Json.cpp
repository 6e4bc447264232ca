/*
 * Writes JSON values as text, parses text into values, and walks parsed values while tracking the
 * key path for error messages. Writing is one recursion that appends to a single string. Parsing
 * first scans the raw text for excess depth and NUL bytes, then hands it to the library and
 * rewords its exceptions. Reader lookups go through one `find`, and their failures carry the path
 * built up on the way down.
 */
#include "platform/JsonDecode.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace platform::json {

namespace {

void writeString(std::string& out, const std::string& text) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
    // the ASCII test below.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20) {
            out += "\\u00";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0f]);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence, copied when well formed, else one U+FFFD for the bad byte.
    if (const std::size_t length = utf8::sequenceAt(text, i)) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xef\xbf\xbd";
      // Only one byte is skipped, so a well-formed sequence right after a bad byte is still found
      // and kept.
      ++i;
    }
  }
  out.push_back('"');
}

void writeDouble(std::string& out, double value, const WriteOptions& options) {
  if (!std::isfinite(value)) throw std::invalid_argument("JSON cannot hold a non-finite number");
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and `ec` needs no check.
  char buffer[64];
  // Shortest text that reads back to the same double; switches to exponent form where shorter.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // With the option off, "1" becomes "1.0", while "1.5" and "1e+20" already show that they are
  // floats and stay as they are.
  if (!options.integralDoublesAsIntegers && text.find_first_of(".e") == std::string_view::npos) {
    out += ".0";
  }
}

// `depth` is that of the line about to begin: members pass their container's depth plus one, the
// closing bracket the container's own.
void newline(std::string& out, const WriteOptions& options, int depth) {
  if (!options.pretty) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Value& value, const WriteOptions& options, int depth) {
  // The top value has depth 0, so a number inside 512 nested arrays is at depth 512 and still
  // passes; anything at 513 throws. The text appended so far is lost with the local string in
  // `write`.
  if (depth > maximumDepth) throw std::invalid_argument("JSON document nested too deeply");
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: writeDouble(out, value.get<double>(), options); return;
    case nlohmann::json::value_t::string: writeString(out, value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array: {
      // Returning early keeps an empty container on one line even in pretty form.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, options, depth + 1);
        writeValue(out, element, options, depth + 1);
      }
      newline(out, options, depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Pointers into the document, so sorting copies no member and leaves the document's own
      // order untouched. They hold because nothing changes `value` during the write.
      std::vector<std::pair<const std::string*, const Value*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (options.sortedKeys) {
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, options, depth + 1);
        writeString(out, *key);
        out += options.pretty ? ": " : ":";
        writeValue(out, *member, options, depth + 1);
      }
      newline(out, options, depth);
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  throw std::invalid_argument("JSON value of a kind that cannot be written");
}

}  // namespace

DecodingError::DecodingError(std::string_view message) : std::runtime_error(utf8::excerpt(message)) {}

// Whether `text` opens an array or object inside maximumDepth others (brackets in strings do not
// count). Checked before the parse, which then needs no callback: the library's callback parser
// looks through the whole enclosing container at the end of every object, so a long array of
// objects would take time of the square of its length.
static bool nestedTooDeeply(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is passed over whatever it is, so the quote in "a\"[" does
      // not end the string and the bracket stays uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maximumDepth) return true;
    } else if (c == ']' || c == '}') {
      // Kinds of bracket are not matched here, and a stray closer can take the count below zero.
      // The parse stops at such a bracket, so openers after it are never reached.
      --depth;
    }
  }
  return false;
}

Value parse(std::string_view text) {
  if (nestedTooDeeply(text)) {
    throw DecodingError("invalid JSON: nested more than " + std::to_string(maximumDepth) + " levels");
  }
  // The parser takes a NUL byte for the end of the text: whatever followed it would pass
  // unread. JSON text never holds one raw (a string escapes it).
  if (text.find('\0') != std::string_view::npos) throw DecodingError("invalid JSON: a NUL byte in the text");
  // The library's own messages quote what it last read, which may be the whole text: they are
  // replaced by a short account of where the text went wrong.
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The library counts bytes from one and places the end of input one past the last: "[1" has 2
    // bytes and fails at byte 3.
    if (e.byte > text.size()) throw DecodingError("invalid JSON: the text ends early");
    throw DecodingError("invalid JSON at byte " + std::to_string(e.byte) + " of " + std::to_string(text.size()));
  } catch (const nlohmann::json::out_of_range&) {
    // Raised for a number too large for a double, such as 1e400.
    throw DecodingError("invalid JSON: a number out of range");
  } catch (const nlohmann::json::exception&) {
    // Base class of the two caught above, so this handler has to stay last or it would take their
    // cases.
    throw DecodingError("invalid JSON");
  }
}

std::string write(const Value& value, WriteOptions options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

std::string describeType(const Value& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

// The finite test matters for infinities, which equal their own truncation; NaN would fail the
// comparison anyway.
bool Reader::isWhole(double d) { return std::isfinite(d) && std::trunc(d) == d; }

void Reader::fail(std::string_view problem) const {
  if (path_.empty()) throw DecodingError(std::string(problem));
  throw DecodingError(path_ + ": " + std::string(problem));
}

void Reader::failExpected(std::string_view expected) const {
  fail("expected " + std::string(expected) + ", found " + describeType(*value_));
}

// The elements point into the document rather than owning a part of it, so the document must
// outlive them and stay unchanged. Under "items" the third gets the path "items[2]"; in a
// top-level array it is "[2]".
std::vector<Reader> Reader::asArray() const {
  if (!value_->is_array()) failExpected("an array");
  std::vector<Reader> elements;
  elements.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) {
    elements.emplace_back((*value_)[i], path_ + "[" + std::to_string(i) + "]");
  }
  return elements;
}

// A JSON null gives a pointer to the null value, and only an absent key gives nullptr; callers
// rely on this to tell the two apart. The object check comes first so that a wrong type fails with
// the path.
const Value* Reader::find(std::string_view key) const {
  expectObject();
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

bool Reader::contains(std::string_view key) const { return find(key) != nullptr; }

bool Reader::isNull(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr && v->is_null();
}

// A field of the top-level value gets no leading dot: "uptime" there, "status.uptime" one level
// down.
std::string Reader::childPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Reader Reader::field(std::string_view key) const {
  const Value* v = find(key);
  // Thrown directly because `fail` would name the enclosing object's path instead of the missing
  // field's.
  if (v == nullptr) throw DecodingError(childPath(key) + ": missing");
  return Reader(*v, childPath(key));
}

// Only absence and null are absorbed here. A value of the wrong type is returned like any other
// and fails when the caller converts it, for example with `asBool`.
std::optional<Reader> Reader::optionalField(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return Reader(*v, childPath(key));
}

}  // namespace platform::json
