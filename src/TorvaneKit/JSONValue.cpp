/*
 * Typed reads of the tree and its conversions to and from platform::json::Value. Each read asks
 * the variant for one alternative and gives nullopt when it holds another. toJson and fromJson
 * walk arrays and objects recursively, so the nesting of the value sets the depth of the calls.
 */
#include "TorvaneKit/JSONValue.h"

#include "TorvaneKit/JsonCoding.h"
#include "platform/Checked.h"

namespace torvane {

std::optional<std::int64_t> JSONValue::intValue() const {
  if (auto n = std::get_if<double>(&value_)) return platform::checkedTruncate<std::int64_t>(*n);
  return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
  if (auto b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const {
  if (auto s = std::get_if<std::string>(&value_)) return *s;
  return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
  if (auto n = std::get_if<double>(&value_)) return *n;
  return std::nullopt;
}

platform::json::Value JSONValue::toJson() const {
  using Value = platform::json::Value;
  // kind() is the variant's index, so each std::get below fits its case only while Kind and the
  // variant list their entries in the same order; otherwise it throws std::bad_variant_access.
  switch (kind()) {
    case Kind::string: return Value(std::get<std::string>(value_));
    // A nested number that is not finite throws out of the whole recursion, so no partial tree is
    // returned.
    case Kind::number: return coding::number(std::get<double>(value_), "a value");
    case Kind::boolean: return Value(std::get<bool>(value_));
    case Kind::array: {
      Value out = Value::array();
      for (const auto& element : std::get<Array>(value_)) out.push_back(element.toJson());
      return out;
    }
    case Kind::object: {
      Value out = Value::object();
      for (const auto& [key, member] : std::get<Object>(value_)) out[key] = member.toJson();
      return out;
    }
    case Kind::null: return Value(nullptr);
  }
  return Value(nullptr);
}

JSONValue JSONValue::fromJson(const platform::json::Value& value) {
  if (value.is_null()) return JSONValue();
  if (value.is_boolean()) return JSONValue(value.get<bool>());
  // Integers become doubles too, so one beyond 2^53 can be rounded: 9007199254740993 is kept as
  // 9007199254740992.
  if (value.is_number()) return JSONValue(value.get<double>());
  if (value.is_string()) return JSONValue(value.get<std::string>());
  if (value.is_array()) {
    Array out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(fromJson(element));
    return JSONValue(std::move(out));
  }
  if (value.is_object()) {
    Object out;
    for (const auto& [key, member] : value.items()) out[key] = fromJson(member);
    return JSONValue(std::move(out));
  }
  throw platform::json::DecodingError("unsupported JSON value");
}

}  // namespace torvane
