#pragma once
// Helpers for coding this module's records (include from .cpp files only).
#include "platform/Date.h"
#include "platform/JsonDecode.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace larkspire::shared::coding {

using platform::json::Reader;
using platform::json::Value;

// Writes `key` only when the value is present: an absent field leaves no key, never a null.
template <class T>
void putOptional(Value& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

inline void putDate(Value& object, std::string_view key, platform::Date date) {
  object[std::string(key)] = date.sinceReferenceDate;
}
inline void putOptionalDate(Value& object, std::string_view key, const std::optional<platform::Date>& date) {
  if (date) putDate(object, key, *date);
}

inline platform::Date date(const Reader& reader, std::string_view key) {
  return platform::Date{reader.number(key)};
}
inline std::optional<platform::Date> optionalDate(const Reader& reader, std::string_view key) {
  auto seconds = reader.optionalNumber(key);
  return seconds ? std::optional(platform::Date{*seconds}) : std::nullopt;
}

// Folds values into one hash, in order; an optional's presence counts too.
class Hasher {
 public:
  template <class T>
  Hasher& add(const T& value) {
    mix(std::hash<T>{}(value));
    return *this;
  }
  template <class T>
  Hasher& add(const std::optional<T>& value) {
    mix(value ? 1 : 0);
    if (value) add(*value);
    return *this;
  }
  Hasher& add(const platform::Date& date) { return add(date.sinceReferenceDate); }
  std::size_t value() const { return state_; }

 private:
  void mix(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2); }
  std::size_t state_ = 0;
};

}  // namespace larkspire::shared::coding
