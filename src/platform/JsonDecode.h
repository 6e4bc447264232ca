#pragma once
// Reading records out of JSON documents. Include only from .cpp files: it pulls in nlohmann.
//
// Every failure is a DecodingError naming the key path ("status.items[2].uptime: ...").
// Three kinds of field readers:
//   strict    boolean(key), integer<Int>(key), number(key), string(key), field(key):
//             fail when the key is absent, null, or of another type;
//   optional  optionalBoolean(key), ...: absent or null gives nullopt, another type fails;
//   lenient   lenientBoolean(key), ...: anything but the expected type gives nullopt.
// Integers: a JSON number is an Int only when its value is a whole number that fits Int
// (1.5 and 1e300 are not); 2.0 reads as 2. Doubles accept every JSON number. Booleans are
// never numbers and numbers never booleans.
#include "platform/Checked.h"
#include "platform/Json.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string describeType(const Value& value);

class Reader {
 public:
  explicit Reader(const Value& value, std::string path = {}) : value_(&value), path_(std::move(path)) {}

  const Value& value() const { return *value_; }
  const std::string& path() const { return path_; }

  // This value.
  bool isNull() const { return value_->is_null(); }
  bool asBool() const {
    if (!value_->is_boolean()) failExpected("a boolean");
    return value_->get<bool>();
  }
  template <std::integral Int = std::int64_t>
  Int asInteger() const {
    if (auto n = integerOf<Int>(*value_)) return *n;
    if (!value_->is_number()) failExpected("an integer");
    if (value_->is_number_float() && !isWhole(value_->get<double>())) {
      fail("expected an integer, found " + write(*value_));
    }
    fail(write(*value_) + " is out of range");
  }
  double asNumber() const {
    if (!value_->is_number()) failExpected("a number");
    return value_->get<double>();
  }
  std::string asString() const {
    if (!value_->is_string()) failExpected("a string");
    return value_->get<std::string>();
  }
  // The elements of this array, each with its index in the path.
  std::vector<Reader> asArray() const;
  // Fails unless this value is an object.
  const Reader& expectObject() const {
    if (!value_->is_object()) failExpected("an object");
    return *this;
  }

  // Fields of this object (each fails when this value is not an object).
  bool contains(std::string_view key) const;          // present, even when null
  bool isNull(std::string_view key) const;            // present and null
  Reader field(std::string_view key) const;           // fails when absent (null is returned)
  std::optional<Reader> optionalField(std::string_view key) const;  // absent or null: nullopt

  bool boolean(std::string_view key) const { return field(key).asBool(); }
  template <std::integral Int = std::int64_t>
  Int integer(std::string_view key) const { return field(key).asInteger<Int>(); }
  double number(std::string_view key) const { return field(key).asNumber(); }
  std::string string(std::string_view key) const { return field(key).asString(); }

  std::optional<bool> optionalBoolean(std::string_view key) const {
    auto f = optionalField(key);
    return f ? std::optional(f->asBool()) : std::nullopt;
  }
  template <std::integral Int = std::int64_t>
  std::optional<Int> optionalInteger(std::string_view key) const {
    auto f = optionalField(key);
    return f ? std::optional(f->asInteger<Int>()) : std::nullopt;
  }
  std::optional<double> optionalNumber(std::string_view key) const {
    auto f = optionalField(key);
    return f ? std::optional(f->asNumber()) : std::nullopt;
  }
  std::optional<std::string> optionalString(std::string_view key) const {
    auto f = optionalField(key);
    return f ? std::optional(f->asString()) : std::nullopt;
  }

  std::optional<bool> lenientBoolean(std::string_view key) const {
    const Value* v = find(key);
    return v != nullptr && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
  }
  template <std::integral Int = std::int64_t>
  std::optional<Int> lenientInteger(std::string_view key) const {
    const Value* v = find(key);
    return v != nullptr ? integerOf<Int>(*v) : std::nullopt;
  }
  std::optional<double> lenientNumber(std::string_view key) const {
    const Value* v = find(key);
    return v != nullptr && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
  }
  std::optional<std::string> lenientString(std::string_view key) const {
    const Value* v = find(key);
    return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
  }

  // Throws DecodingError "path: problem".
  [[noreturn]] void fail(std::string_view problem) const;

  // The integer value of a JSON number, or nullopt when it is not a whole number that fits.
  template <std::integral Int>
  static std::optional<Int> integerOf(const Value& v) {
    if (v.is_number_unsigned()) return checkedCast<Int>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return checkedCast<Int>(v.get<std::int64_t>());
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (!isWhole(d)) return std::nullopt;
      return checkedTruncate<Int>(d);
    }
    return std::nullopt;
  }

 private:
  static bool isWhole(double d);
  [[noreturn]] void failExpected(std::string_view expected) const;
  // The field's value, or nullptr when absent (fails when this is not an object).
  const Value* find(std::string_view key) const;
  std::string childPath(std::string_view key) const;

  const Value* value_;
  std::string path_;
};

}  // namespace platform::json
