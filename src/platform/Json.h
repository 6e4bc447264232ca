#pragma once
// The JSON bridge (the platform's JSON coder). Documents are nlohmann::json; this header only
// forward-declares it, so include "platform/JsonDetail.h" in the .cpp files that decode.
#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::json {

// Objects keep their keys in insertion order; write() sorts them when asked.
using Value = nlohmann::ordered_json;

// A decoding failure; what() names the key path and the problem, e.g.
// "status.uptime: expected a number, found a string".
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WriteOptions {
  bool sortedKeys = false;
  bool pretty = false;  // two-space indentation
};

// Parses a whole document; throws DecodingError on malformed text or trailing content.
Value parse(std::string_view text);
// Writes a document: "/" is never escaped, non-ASCII is written as UTF-8, doubles in the
// shortest form that reads back to the same value.
std::string write(const Value& value, WriteOptions options = {});

}  // namespace platform::json
