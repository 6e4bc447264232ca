#pragma once
// How the app reaches the car server and wakes the car. Holds the car server's token: never
// log a configuration or its uiToken.
#include "platform/Json.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace larkspire::shared {

struct ElantraConfig {
  // Each argument defaults; ElantraConfig() is the default configuration. The car server's
  // address and the wake number have no meaningful default, so they start empty.
  explicit ElantraConfig(std::string baseURL = "", std::string uiToken = "", std::string wakeSmsNumber = "",
                         std::string wakeSmsBody = "WAKE", std::string wakeShortcutName = "Wake Elantra");

  std::string baseURL;           // car server base address
  std::string uiToken;           // bearer token; empty means none (secret)
  std::string wakeSmsNumber;     // where the wake text message goes
  std::string wakeSmsBody;       // text of the wake message
  std::string wakeShortcutName;  // shortcut run to wake the car

  // All five keys, always.
  platform::json::Value toJson() const;
  std::string toJsonText() const;
  // All five keys must be present strings; throws platform::json::DecodingError otherwise.
  static ElantraConfig fromJson(const platform::json::Value& json);
  static ElantraConfig fromJsonText(std::string_view text);

  std::size_t hashValue() const;
  friend bool operator==(const ElantraConfig&, const ElantraConfig&) = default;
};

}  // namespace larkspire::shared

template <>
struct std::hash<larkspire::shared::ElantraConfig> {
  std::size_t operator()(const larkspire::shared::ElantraConfig& c) const { return c.hashValue(); }
};
