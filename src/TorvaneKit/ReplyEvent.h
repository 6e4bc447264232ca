#pragma once
// The answer to one control command: success, the reason of a failure, and free extras that
// stand beside "id", "ok" and "error" in one flat JSON object.
#include <cstdint>
#include <optional>
#include <string>

#include "TorvaneKit/JSONValue.h"

namespace torvane {

struct ReplyEvent {
  std::optional<std::int64_t> id;
  bool ok = false;
  std::optional<std::string> error;
  JSONValue::Object extras;

  // Keys the reader never puts into extras.
  static bool isReserved(const std::string& key);

  bool operator==(const ReplyEvent&) const = default;

  // The flat map: extras, then "ok", "id" and "error" set or removed from the fields.
  JSONValue::Object flattened() const;
  // Throws JSONWriteError for a number that is not finite anywhere in the extras.
  platform::json::Value toJson() const;
  // Throws platform::json::DecodingError for a value that is not an object.
  static ReplyEvent fromJson(const platform::json::Value& value);
};

}  // namespace torvane
