#pragma once
// The registry's JSON: values whose objects keep their insertion order, a byte-level reader
// that accepts what Python's json.loads accepts (with its error texts), a writer that writes
// what Python's json.dumps writes by default, and Python's conversions of such values.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace torvane::registry {

class JSON;

// An object whose members keep the order in which their keys were first inserted.
class JSONObject {
 public:
  JSONObject() = default;
  JSONObject(std::initializer_list<std::pair<std::string, JSON>> members);
  explicit JSONObject(std::vector<std::pair<std::string, JSON>> members);

  const std::vector<std::string>& keys() const { return keys_; }
  const JSON* get(std::string_view key) const;
  // A new key is appended; an existing key keeps its place and takes the value.
  void set(const std::string& key, JSON value);
  // Removes the member and its key; nothing happens for a missing key.
  void remove(const std::string& key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  bool isEmpty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  // The value of the i-th key.
  const JSON& valueAt(std::size_t i) const;

  // By content only: the order of keys does not matter.
  bool operator==(const JSONObject& other) const;

 private:
  std::vector<std::string> keys_;
  std::vector<JSON> values_;
  std::unordered_map<std::string, std::size_t> index_;
};

class JSONParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string description() const { return what(); }
};

class JSON {
 public:
  using Array = std::vector<JSON>;
  enum class Kind { boolean, integer, number, string, array, object, null };

  JSON() : value_(std::monostate{}) {}
  JSON(std::nullptr_t) : value_(std::monostate{}) {}
  JSON(bool flag) : value_(flag) {}
  JSON(int number) : value_(static_cast<std::int64_t>(number)) {}
  JSON(std::int64_t number) : value_(number) {}
  JSON(double number) : value_(number) {}
  JSON(std::string text) : value_(std::move(text)) {}
  JSON(const char* text) : value_(std::string(text)) {}
  JSON(Array items) : value_(std::move(items)) {}
  JSON(JSONObject object) : value_(std::move(object)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  const JSONObject* object() const { return std::get_if<JSONObject>(&value_); }
  const Array* array() const { return std::get_if<Array>(&value_); }
  const std::string* string() const { return std::get_if<std::string>(&value_); }
  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
  const double* number() const { return std::get_if<double>(&value_); }
  // The object's member of that key; null when this is no object or has no such member.
  const JSON* operator[](std::string_view key) const;

  // Python's bool(), int(), float() of numbers, str().
  bool truthy() const;
  std::optional<std::int64_t> pythonInt() const;
  std::optional<double> pythonNumber() const;
  std::string pythonString() const;

  static JSON parse(std::string_view bytes);
  std::string serialized() const;
  std::string data() const { return serialized(); }

  // Python's int() of a text.
  static std::optional<std::int64_t> parsePythonInt(std::string_view text);
  // Python's repr() of a float and of a str.
  static std::string pythonRepr(double value);
  static std::string pythonRepr(std::string_view text);

  // Numbers compare as numbers but never across kinds: integer 1 is not number 1.0.
  bool operator==(const JSON& other) const;

 private:
  // Order matches Kind.
  std::variant<bool, std::int64_t, double, std::string, Array, JSONObject, std::monostate> value_;
};

}  // namespace torvane::registry
