#pragma once
// The drive Live Activity's payload: fixed attributes and the state replaced at every update.
// The app produces them; the widget extension decodes them, so the JSON keys are the contract.
#include "platform/Date.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::shared {

struct DriveActivityAttributes {
  // The kind under which the activity manager lists these activities.
  static constexpr std::string_view kind = "DriveActivityAttributes";

  struct ContentState {
    ContentState(std::int64_t speedMph, std::optional<std::int64_t> setMph, std::string mode,
                 std::optional<std::string> alert, std::optional<std::string> maneuver,
                 std::optional<std::string> road, std::optional<std::string> distanceText,
                 std::optional<std::int64_t> torvaneFps);

    std::int64_t speedMph;                  // whole miles per hour
    std::optional<std::int64_t> setMph;     // cruise set speed, absent when none
    std::string mode;                       // "engaged", "manual", "override"
    std::optional<std::string> alert;
    std::optional<std::string> maneuver;    // next guidance instruction
    std::optional<std::string> road;        // road of that maneuver
    std::optional<std::string> distanceText;
    std::optional<std::int64_t> torvaneFps; // embedded model server rate, frames per second

    // "speedMph" and "mode" always, each optional key only when present.
    platform::json::Value toJson() const;
    std::string toJsonText() const;
    // Throws platform::json::DecodingError naming the offending key.
    static ContentState fromJson(const platform::json::Value& json);
    static ContentState fromJsonText(std::string_view text);

    std::size_t hashValue() const;
    friend bool operator==(const ContentState&, const ContentState&) = default;
  };

  explicit DriveActivityAttributes(platform::Date startedAt) : startedAt(startedAt) {}

  platform::Date startedAt;  // when the drive began

  platform::json::Value toJson() const;
  std::string toJsonText() const;
  static DriveActivityAttributes fromJson(const platform::json::Value& json);
  static DriveActivityAttributes fromJsonText(std::string_view text);
};

}  // namespace larkspire::shared

template <>
struct std::hash<larkspire::shared::DriveActivityAttributes::ContentState> {
  std::size_t operator()(const larkspire::shared::DriveActivityAttributes::ContentState& s) const {
    return s.hashValue();
  }
};
