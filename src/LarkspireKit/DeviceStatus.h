#pragma once
// The device's status reply (GET /v1/status) and the reply of a control action
// (POST /v1/control/<action>). Read strictly: a missing required key or any value of the wrong
// JSON type fails the whole reply; absent optionals are left out when written.
#include "platform/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire {

struct SentinelStatus {
  std::string state{};                   // "state"
  std::optional<bool> armed{};           // "armed"
  std::optional<double> at{};            // "at"
  std::optional<std::string> reason{};   // "reason"
  std::optional<double> armInSeconds{};  // "arm_in_s"

  // `armed` when present, else whether `state` is exactly "armed".
  bool isArmed() const { return armed ? *armed : state == "armed"; }

  static SentinelStatus fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const SentinelStatus&) const = default;
};

struct SLCStatus {
  std::optional<std::string> mode{};        // "mode"
  std::optional<std::int64_t> offsetMph{};  // "offset_mph"

  static SLCStatus fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const SLCStatus&) const = default;
};

// Tune values travel as JSON strings and are kept exactly as sent.
struct LateralTune {
  std::optional<std::string> friction{};         // "friction"
  std::optional<std::string> latAccelFactor{};   // "lat_accel_factor"
  std::optional<std::string> lagdToggleDelay{};  // "lagd_toggle_delay"

  static LateralTune fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const LateralTune&) const = default;
};

struct DeviceStatus {
  SentinelStatus sentinel{};           // "sentinel"
  std::int64_t correctionsLogged = 0;  // "corrections_logged"
  SLCStatus slc{};                     // "slc"
  LateralTune lateral{};               // "lateral"
  bool learnFromCorrections = false;   // "learn_from_corrections"
  std::int64_t events = 0;             // "events"

  static DeviceStatus fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const DeviceStatus&) const = default;
};

// Every key optional. Keys are read and written in the order "ok", "accepted", "sentry",
// "note", "sentry_disabled", "learn_from_corrections", "offset_mph".
struct ControlResult {
  std::optional<bool> ok{};                    // "ok"
  std::optional<bool> accepted{};              // "accepted"
  std::optional<std::string> sentry{};         // "sentry"
  std::optional<bool> sentryDisabled{};        // "sentry_disabled"
  std::optional<bool> learnFromCorrections{};  // "learn_from_corrections"
  std::optional<std::int64_t> offsetMph{};     // "offset_mph"
  std::optional<std::string> note{};           // "note"

  static ControlResult fromJson(const platform::json::Value& value);
  void toJson(platform::json::Value& out) const;
  bool operator==(const ControlResult&) const = default;
};

}  // namespace larkspire
