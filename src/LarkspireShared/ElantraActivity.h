#pragma once
// The car-action Live Activity's payload (a remote or winter start): fixed attributes and the
// state replaced at every update. The widget extension decodes them, so the JSON keys are the
// contract.
#include "platform/Date.h"
#include "platform/Json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::shared {

struct ElantraActivityAttributes {
  // The kind under which the activity manager lists these activities.
  static constexpr std::string_view kind = "ElantraActivityAttributes";

  struct ContentState {
    ContentState(bool online, std::optional<bool> locked, bool engineOn, std::optional<std::string> hvSoc,
                 std::optional<std::string> ambientF, std::string statusText,
                 std::optional<platform::Date> expiresAt);

    bool online;
    std::optional<bool> locked;  // absent when the lock state is not reported or not recognised
    bool engineOn;
    std::optional<std::string> hvSoc;     // high-voltage battery charge, as the car server says it
    std::optional<std::string> ambientF;  // outside temperature, degrees Fahrenheit, as text
    std::string statusText;
    std::optional<platform::Date> expiresAt;  // when the action's effect is expected to end

    // "online", "engineOn" and "statusText" always, each optional key only when present.
    platform::json::Value toJson() const;
    std::string toJsonText() const;
    // Throws platform::json::DecodingError naming the offending key.
    static ContentState fromJson(const platform::json::Value& json);
    static ContentState fromJsonText(std::string_view text);

    std::size_t hashValue() const;
    friend bool operator==(const ContentState&, const ContentState&) = default;
  };

  ElantraActivityAttributes(std::string actionLabel, platform::Date startedAt)
      : actionLabel(std::move(actionLabel)), startedAt(startedAt) {}

  std::string actionLabel;  // "Remote Start", "Winter Start"
  platform::Date startedAt;

  platform::json::Value toJson() const;
  std::string toJsonText() const;
  static ElantraActivityAttributes fromJson(const platform::json::Value& json);
  static ElantraActivityAttributes fromJsonText(std::string_view text);
};

}  // namespace larkspire::shared

template <>
struct std::hash<larkspire::shared::ElantraActivityAttributes::ContentState> {
  std::size_t operator()(const larkspire::shared::ElantraActivityAttributes::ContentState& s) const {
    return s.hashValue();
  }
};
