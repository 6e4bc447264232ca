/*
 * Holds a JSON value as a kind and the one payload that belongs to it, with forgiving accessors on
 * top. parse() and fromJson() copy a parsed document into this form recursively; after that, each
 * accessor checks the kind first and either converts the payload or answers with nothing. Objects
 * and arrays sit behind shared pointers to const data, so copies of a value share them. Equality
 * and hash() must change together, as equal values have to hash alike.
 */
#include "LarkspireKit/JSONValue.h"

#include "LarkspireKit/Text.h"

#include "platform/JsonDecode.h"

#include <cctype>
#include <cmath>
#include <functional>

namespace larkspire {

JSONValue::JSONValue(std::string text) : kind_(Kind::string), string_(std::move(text)) {}
JSONValue::JSONValue(double number) : kind_(Kind::number), number_(number) {}
JSONValue::JSONValue(bool flag) : kind_(Kind::boolean), bool_(flag) {}
// The members are moved into shared, immutable storage; copying the value later copies a pointer,
// not the tree.
JSONValue::JSONValue(Object members)
    : kind_(Kind::object), object_(std::make_shared<const Object>(std::move(members))) {}
JSONValue::JSONValue(Array elements)
    : kind_(Kind::array), array_(std::make_shared<const Array>(std::move(elements))) {}

// Recurses once per nesting level. Every number becomes a double, so integers beyond 2^53 can be
// rounded: 9007199254740993 is kept as 9007199254740992.
JSONValue JSONValue::fromJson(const platform::json::Value& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return {};
    case nlohmann::json::value_t::boolean:
      return JSONValue(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      double number = value.get<double>();
      // Keeps infinities and NaN out of converted documents; a NaN would not even equal itself.
      if (!std::isfinite(number)) throw platform::json::DecodingError("number does not fit a double");
      return JSONValue(number);
    }
    case nlohmann::json::value_t::string:
      return JSONValue(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array elements;
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(fromJson(element));
      return JSONValue(std::move(elements));
    }
    case nlohmann::json::value_t::object: {
      Object members;
      // A repeated key keeps its last value.
      for (auto it = value.begin(); it != value.end(); ++it) members.insert_or_assign(it.key(), fromJson(it.value()));
      return JSONValue(std::move(members));
    }
    // Reached by the library's types that JSON text has no form for, such as binary.
    default:
      throw platform::json::DecodingError("unsupported JSON value");
  }
}

JSONValue JSONValue::parse(std::string_view text) { return fromJson(platform::json::parse(text)); }

// Nothing comes back both for a missing key and for a value that is no object. A member that is
// present but null comes back as a null value instead.
std::optional<JSONValue> JSONValue::operator[](std::string_view key) const {
  if (kind_ != Kind::object) return std::nullopt;
  auto it = object_->find(key);
  if (it == object_->end()) return std::nullopt;
  return it->second;
}

// The kind is tested first because array_ is set only for arrays, and the sign before the cast to
// an unsigned size.
std::optional<JSONValue> JSONValue::operator[](long index) const {
  if (kind_ != Kind::array || index < 0 || static_cast<std::size_t>(index) >= array_->size()) return std::nullopt;
  return (*array_)[static_cast<std::size_t>(index)];
}

// Text for display: numbers are formatted and flags become "Yes" or "No", while null, objects and
// arrays have none.
std::optional<std::string> JSONValue::string() const {
  switch (kind_) {
    case Kind::string: return string_;
    case Kind::number: return text::numberText(number_);
    case Kind::boolean: return std::string(bool_ ? "Yes" : "No");
    default: return std::nullopt;
  }
}

// Numeric text is parsed, but a flag is not taken as 1 or 0.
std::optional<double> JSONValue::doubleValue() const {
  switch (kind_) {
    case Kind::number: return number_;
    case Kind::string: return text::parseNumber(string_);
    default: return std::nullopt;
  }
}

// Any string gives an answer: "ON" and "Yes" are true, and everything outside the four words, such
// as "maybe" or an empty string, is false rather than nothing.
std::optional<bool> JSONValue::boolValue() const {
  switch (kind_) {
    case Kind::boolean: return bool_;
    case Kind::number: return number_ != 0;
    case Kind::string: {
      std::string lower;
      // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
      // to unsigned char.
      for (char c : string_) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      return lower == "true" || lower == "on" || lower == "yes" || lower == "1";
    }
    default: return std::nullopt;
  }
}

// Other kinds give one shared empty array, so callers can loop without checking the kind and the
// reference stays valid.
const JSONValue::Array& JSONValue::array() const {
  static const Array empty;
  return kind_ == Kind::array ? *array_ : empty;
}

const JSONValue::Object& JSONValue::object() const {
  static const Object empty;
  return kind_ == Kind::object ? *object_ : empty;
}

// Kinds must match, so the number 1 and the string "1" differ. For containers the pointers are
// compared first, which spares copies of one value the walk through the tree.
bool JSONValue::operator==(const JSONValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::string: return string_ == other.string_;
    case Kind::number: return number_ == other.number_;
    case Kind::boolean: return bool_ == other.bool_;
    case Kind::object: return object_ == other.object_ || *object_ == *other.object_;
    case Kind::array: return array_ == other.array_ || *array_ == *other.array_;
    case Kind::null: return true;
  }
  return false;
}

namespace {
// The result depends on the seed so far, so the order of the calls matters: [1,2] and [2,1] are
// mixed differently.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }
}  // namespace

std::size_t JSONValue::hash() const {
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::string: combine(seed, std::hash<std::string>{}(string_)); break;
    // Zero and negative zero compare equal, so both are hashed as 0.0.
    case Kind::number: combine(seed, std::hash<double>{}(number_ == 0 ? 0.0 : number_)); break;
    case Kind::boolean: combine(seed, std::hash<bool>{}(bool_)); break;
    case Kind::object:
      // Members are mixed in iteration order, so equal objects need to iterate alike to get equal
      // hashes.
      for (const auto& [key, member] : *object_) {
        combine(seed, std::hash<std::string>{}(key));
        combine(seed, member.hash());
      }
      break;
    case Kind::array:
      for (const auto& element : *array_) combine(seed, element.hash());
      break;
    case Kind::null: break;
  }
  return seed;
}

}  // namespace larkspire
