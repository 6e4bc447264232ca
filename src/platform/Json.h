#pragma once
// The JSON bridge (the platform's JSON coder). Documents are nlohmann::json; this header only
// forward-declares it; .cpp files that build or decode documents include "platform/JsonDecode.h".
#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::json {

// Objects keep their keys in insertion order; write() sorts them when asked.
using Value = nlohmann::ordered_json;

// Deeper documents are refused, so no reader or writer recursion can exhaust the stack.
inline constexpr int maximumDepth = 512;

// A decoding failure; what() names the key path and the problem, e.g.
// "status.uptime: expected a number, found a string", in this code's own words. The message
// is kept as a short excerpt of valid UTF-8 (utf8::excerpt), whatever it was made from, so it
// can always be logged or shown.
class DecodingError : public std::runtime_error {
 public:
  explicit DecodingError(std::string_view message);
};

struct WriteOptions {
  bool sortedKeys = false;  // keys in byte order, at every level
  bool pretty = false;      // two-space indentation, "key": value
  // A double with an integral value is written without a fraction ("1", not "1.0"), as the
  // platform's coder does. Turn off where a reader tells integers from floats by the text.
  bool integralDoublesAsIntegers = true;
};

// Parses a whole document; throws DecodingError on malformed text or trailing content, saying
// where the text went wrong (never quoting it).
Value parse(std::string_view text);
// Writes a document: "/" is never escaped, non-ASCII is written as UTF-8 (malformed UTF-8 as
// U+FFFD), doubles in the shortest form that reads back to the same value (exponent form
// where shorter, e.g. "1e+20"). Throws std::invalid_argument for NaN or an infinity, which
// JSON cannot hold.
std::string write(const Value& value, WriteOptions options = {});

}  // namespace platform::json
