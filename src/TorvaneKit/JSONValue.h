#pragma once
// The control vocabulary's own JSON tree, for the free values of a reply. Accessors never
// convert between kinds. Not the device client's JSON value: the two are never mixed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Json.h"

namespace torvane {

class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  enum class Kind { string, number, boolean, array, object, null };

  JSONValue() : value_(std::monostate{}) {}
  JSONValue(std::nullptr_t) : value_(std::monostate{}) {}
  JSONValue(std::string text) : value_(std::move(text)) {}
  JSONValue(const char* text) : value_(std::string(text)) {}
  JSONValue(double number) : value_(number) {}
  JSONValue(int number) : value_(static_cast<double>(number)) {}
  JSONValue(std::int64_t number) : value_(static_cast<double>(number)) {}
  JSONValue(bool flag) : value_(flag) {}
  JSONValue(Array array) : value_(std::move(array)) {}
  JSONValue(Object object) : value_(std::move(object)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // A number truncated toward zero; nullopt for other kinds and for numbers outside the signed
  // 64-bit range.
  std::optional<std::int64_t> intValue() const;
  std::optional<bool> boolValue() const;
  std::optional<std::string> stringValue() const;
  std::optional<double> numberValue() const;
  bool isNull() const { return kind() == Kind::null; }
  const Array* arrayValue() const { return std::get_if<Array>(&value_); }
  const Object* objectValue() const { return std::get_if<Object>(&value_); }

  bool operator==(const JSONValue&) const = default;

  // Writing throws JSONWriteError for a number that is not finite; object keys are written as
  // held. Reading throws platform::json::DecodingError("unsupported JSON value") for a value of
  // no JSON kind.
  platform::json::Value toJson() const;
  static JSONValue fromJson(const platform::json::Value& value);

 private:
  // Order matches Kind.
  std::variant<std::string, double, bool, Array, Object, std::monostate> value_;
};

}  // namespace torvane
