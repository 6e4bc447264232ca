#pragma once
// How the control vocabulary's records are written as JSON: keys are the field names, or the
// same names in snake case for the JSON-lines form.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace torvane {

enum class KeyStyle { fieldNames, snakeCase };

// "runtimeVersion" -> "runtime_version"; a run of capitals is a word of its own ("someURLText"
// -> "some_url_text"); digits never cut ("over35", "sha256").
std::string snakeCase(std::string_view key);

// A record that cannot be written as JSON (a number that is not finite).
class JSONWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace coding {
class ObjectReader;
class ObjectWriter;
}  // namespace coding

// Declares the JSON form of a record: toJson writes it (throws JSONWriteError on a number that
// is not finite); fromJson reads it (throws platform::json::DecodingError naming the key path).
#define TORVANE_JSON_FORM(Record)                                                         \
  platform::json::Value toJson(KeyStyle style = KeyStyle::fieldNames) const;             \
  static Record fromJson(const platform::json::Value& value);                            \
  void write(coding::ObjectWriter& writer) const;                                        \
  static Record read(const coding::ObjectReader& reader)

}  // namespace torvane
