#pragma once
// The device's configuration (GET and PATCH /v1/config) and its sentry events (GET /v1/events).
// Read strictly; absent optionals are left out when written.
#include "platform/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkspire {

struct LarkspireConfig {
  bool learnFromMyCorrections = false;      // "LearnFromMyCorrections"
  bool quaybeamEnabled = false;             // "QuaybeamEnabled"
  std::string quaybeamHost{};               // "QuaybeamHost"
  std::int64_t quaybeamPort = 0;            // "QuaybeamPort"
  std::int64_t correctionsLoggedCount = 0;  // "CorrectionsLoggedCount"
  bool sentryDisabled = false;              // "SentryDisabled"

  enum class CodingKeys {
    learnFromMyCorrections, quaybeamEnabled, quaybeamHost, quaybeamPort, correctionsLoggedCount, sentryDisabled
  };
  static std::string_view keyText(CodingKeys key);
  static std::optional<CodingKeys> codingKey(std::string_view text);

  bool sentryArmed() const { return !sentryDisabled; }

  static LarkspireConfig fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const LarkspireConfig&) const = default;
};

// The settings to change; only the fields present are sent.
struct ConfigPatch {
  std::optional<bool> learnFromMyCorrections{};  // "LearnFromMyCorrections"
  std::optional<bool> quaybeamEnabled{};         // "QuaybeamEnabled"
  std::optional<std::string> quaybeamHost{};     // "QuaybeamHost"
  std::optional<std::int64_t> quaybeamPort{};    // "QuaybeamPort"
  std::optional<bool> sentryDisabled{};          // "SentryDisabled"

  enum class CodingKeys { learnFromMyCorrections, quaybeamEnabled, quaybeamHost, quaybeamPort, sentryDisabled };
  static std::string_view keyText(CodingKeys key);
  static std::optional<CodingKeys> codingKey(std::string_view text);

  bool isEmpty() const {
    return !learnFromMyCorrections && !quaybeamEnabled && !quaybeamHost && !quaybeamPort && !sentryDisabled;
  }

  void toJson(platform::json::Value& out) const;
};

// One JSON scalar the device reports for an applied setting.
struct ConfigValue {
  enum class Case { boolean, integer, number, string, null };
  // In case order: bool, int, double, string, null.
  std::variant<bool, std::int64_t, double, std::string, std::nullptr_t> value = nullptr;

  ConfigValue() = default;
  ConfigValue(bool v) : value(v) {}
  ConfigValue(std::int64_t v) : value(v) {}
  ConfigValue(int v) : value(std::int64_t{v}) {}
  ConfigValue(double v) : value(v) {}
  ConfigValue(std::string v) : value(std::move(v)) {}
  ConfigValue(const char* v) : value(std::string(v)) {}
  ConfigValue(std::nullptr_t) {}

  Case kind() const { return static_cast<Case>(value.index()); }

  // null, then a boolean, then a whole number that fits 64 bits, then any other number, then
  // a string; an array or object fails with "unsupported JSON scalar".
  static ConfigValue fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const ConfigValue&) const = default;
};

struct ConfigPatchResult {
  std::map<std::string, ConfigValue> applied{};  // "applied"
  std::vector<std::string> rejected{};           // "rejected"

  static ConfigPatchResult fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const ConfigPatchResult&) const = default;
};

struct SentinelEvent {
  std::string eventId{};                  // "eventId"
  std::string kind{};                     // "kind"
  std::string at{};                       // "at", in the device's own form
  std::optional<double> peakDelta{};      // "peak_delta"
  std::optional<double> lat{};            // "lat"
  std::optional<double> lon{};            // "lon"
  std::optional<std::int64_t> battery{};  // "battery"

  enum class CodingKeys { eventId, kind, at, peakDelta, lat, lon, battery };
  static std::string_view keyText(CodingKeys key);
  static std::optional<CodingKeys> codingKey(std::string_view text);

  const std::string& id() const { return eventId; }
  // A web-map link to the event's position, "https://<map host>/?q=<lat>,<lon>"; nullopt
  // unless both coordinates are present.
  std::optional<std::string> mapURL() const;

  static SentinelEvent fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const SentinelEvent&) const = default;
};

struct EventsResponse {
  std::vector<SentinelEvent> events{};  // "events"
  std::int64_t count = 0;               // "count", as the device reports it

  static EventsResponse fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const EventsResponse&) const = default;
};

}  // namespace larkspire
