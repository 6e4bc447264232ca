#pragma once
// The device client's generic JSON tree, for Orrery replies that have no record of their own,
// with lenient accessors. Read from JSON only; immutable once made, so copies share their
// members.
#include "platform/Json.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire {

class JSONValue {
 public:
  // The cases, in this order (the position is fed to hashing).
  enum class Kind { string, number, boolean, object, array, null };
  using Object = std::map<std::string, JSONValue, std::less<>>;
  using Array = std::vector<JSONValue>;

  JSONValue() = default;  // null
  JSONValue(std::nullptr_t) {}
  JSONValue(std::string text);
  JSONValue(const char* text) : JSONValue(std::string(text)) {}
  JSONValue(double number);
  JSONValue(int number) : JSONValue(static_cast<double>(number)) {}
  JSONValue(bool flag);
  JSONValue(Object members);
  JSONValue(Array elements);

  // Reads one JSON value: null, a boolean, a number (always held as a double), a string, an
  // array or an object, recursively. Throws platform::json::DecodingError for a number that
  // does not fit a double.
  static JSONValue fromJson(const platform::json::Value& value);
  // Parses a whole JSON document; throws platform::json::DecodingError.
  static JSONValue parse(std::string_view text);

  Kind kind() const { return kind_; }

  // The member under `key` of an object (a member that is JSON null gives null); nullopt for
  // any other case or a missing key.
  std::optional<JSONValue> operator[](std::string_view key) const;
  // The element at `index` of an array; nullopt for any other case or an index out of range.
  std::optional<JSONValue> operator[](long index) const;
  std::optional<JSONValue> operator[](int index) const { return (*this)[static_cast<long>(index)]; }

  // Display text: a string as is; a whole number below 1e15 in magnitude as an integer ("3",
  // "-7"), any other number in its shortest form ("2.5"); a boolean "Yes" or "No"; nullopt for
  // objects, arrays and null.
  std::optional<std::string> string() const;
  // A number as is; a string read whole as a floating-point literal in the C locale; nullopt
  // otherwise (a boolean is not a number).
  std::optional<double> doubleValue() const;
  // A boolean as is; a number is true when not zero; a string is true when, lower-cased, it is
  // "true", "on", "yes" or "1", and false otherwise; nullopt for objects, arrays and null.
  std::optional<bool> boolValue() const;
  // The elements of an array; empty for every other case.
  const Array& array() const;
  // The members of an object; empty for every other case.
  const Object& object() const;

  bool operator==(const JSONValue& other) const;
  std::size_t hash() const;

 private:
  Kind kind_ = Kind::null;
  std::string string_;
  double number_ = 0;
  bool bool_ = false;
  std::shared_ptr<const Object> object_;
  std::shared_ptr<const Array> array_;
};

}  // namespace larkspire

template <>
struct std::hash<larkspire::JSONValue> {
  std::size_t operator()(const larkspire::JSONValue& value) const { return value.hash(); }
};
