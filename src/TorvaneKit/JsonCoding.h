#pragma once
// Writers and readers behind the records' JSON forms. For this module's .cpp files only: it
// brings in the whole of nlohmann.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TorvaneKit/JsonForm.h"
#include "platform/Json.h"

namespace torvane::coding {

using Value = platform::json::Value;

// A JSON number, refusing values that cannot be written.
Value number(double value, std::string_view key);

class ObjectWriter {
 public:
  explicit ObjectWriter(KeyStyle style) : style_(style) {}

  KeyStyle style() const { return style_; }
  void text(std::string_view key, const std::string& value) { set(key, Value(value)); }
  void optText(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void number(std::string_view key, double value) { set(key, coding::number(value, key)); }
  void optNumber(std::string_view key, const std::optional<double>& value) {
    if (value) number(key, *value);
  }
  void integer(std::string_view key, std::int64_t value) { set(key, Value(value)); }
  void optInteger(std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) integer(key, *value);
  }
  void flag(std::string_view key, bool value) { set(key, Value(value)); }
  void value(std::string_view key, Value value) { set(key, std::move(value)); }

  Value take() { return std::move(object_); }

 private:
  void set(std::string_view key, Value value);

  KeyStyle style_;
  Value object_ = Value::object();
};

// Reads members of one JSON object; failures name the member's key path.
class ObjectReader {
 public:
  // Throws DecodingError when `value` is not an object.
  ObjectReader(const Value& value, std::string path);

  std::string text(const char* key) const;
  std::optional<std::string> optText(const char* key) const;
  double number(const char* key) const;
  std::optional<double> optNumber(const char* key) const;
  std::int64_t integer(const char* key) const;
  std::optional<std::int64_t> optInteger(const char* key) const;
  bool flag(const char* key) const;
  // The member as an object reader; required, or optional (nullopt when missing or null).
  ObjectReader object(const char* key) const;
  std::optional<ObjectReader> optObject(const char* key) const;
  // Each element of an array member as an object.
  template <class T>
  std::vector<T> array(const char* key, const std::function<T(const ObjectReader&)>& read) const {
    const Value& list = required(key, "an array", &Value::is_array);
    std::vector<T> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      out.push_back(read(ObjectReader(list[i], pathOf(key) + "[" + std::to_string(i) + "]")));
    }
    return out;
  }

  // A required member of any kind but null.
  const Value& raw(const char* key) const;
  // A required member read by `parse`, whose DecodingError gets this member's key path.
  template <class T>
  T parsed(const char* key, T (*parse)(const Value&)) const {
    const Value& member = raw(key);
    try {
      return parse(member);
    } catch (const platform::json::DecodingError& e) {
      throw platform::json::DecodingError(pathOf(key) + ": " + e.what());
    }
  }

  std::string pathOf(const char* key) const;
  const std::string& path() const { return path_; }
  const Value& value() const { return *value_; }

 private:
  const Value* member(const char* key) const;  // nullptr when missing or null
  const Value& required(const char* key, const char* kind, bool (Value::*is)() const noexcept) const;
  [[noreturn]] void fail(const char* key, const std::string& problem) const;

  const Value* value_;
  std::string path_;
};

// A whole number within the signed 64-bit range, from any JSON number kind.
std::optional<std::int64_t> wholeNumber(const Value& value);

}  // namespace torvane::coding

namespace torvane::coding {

// The toJson/fromJson pair of a record that has write() and read().
#define TORVANE_JSON_FORM_WRAPPERS(Record)                                                            \
  platform::json::Value Record::toJson(KeyStyle style) const { return coding::write(*this, style); } \
  Record Record::fromJson(const platform::json::Value& value) { return coding::read<Record>(value); }

template <class T>
Value write(const T& record, KeyStyle style) {
  ObjectWriter writer(style);
  record.write(writer);
  return writer.take();
}

template <class T>
T read(const Value& value) {
  return T::read(ObjectReader(value, ""));
}

template <class T>
std::function<T(const ObjectReader&)> reader() {
  return [](const ObjectReader& r) { return T::read(r); };
}

template <class T>
Value writeList(const std::vector<T>& list, KeyStyle style) {
  Value array = Value::array();
  for (const auto& element : list) array.push_back(write(element, style));
  return array;
}

}  // namespace torvane::coding
