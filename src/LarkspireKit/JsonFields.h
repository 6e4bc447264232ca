#pragma once
// Writing optional record fields (include from .cpp files only: it pulls in nlohmann).
#include "platform/JsonDecode.h"

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::json {

// Writes `field` under `key` when present; an absent field is left out, never written as null.
template <class T>
void putOptional(platform::json::Value& out, std::string_view key, const std::optional<T>& field) {
  if (field) out[std::string(key)] = *field;
}

}  // namespace larkspire::json
