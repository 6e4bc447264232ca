#pragma once
// The car server's status reply (GET /api/status): when it last heard from the car, the car's
// telemetry (every value a JSON string, kept as text) and the command history. Read strictly:
// a value of the wrong type anywhere rejects the whole reply; only a command's "ok" is lenient.
#include "LarkspireCar/Elantra/ElantraCommandEntry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

struct TelemetryPayload {
  using Text = std::optional<std::string>;
  Text boot_mode_name, door_lock, door_status, engine, gear, hood, trunk, ign, hv_soc, odometer, ambient_f,
      drv_seat_heat, ast_seat_heat, park_ac, batt_12v_warn, lat, lon;
  friend bool operator==(const TelemetryPayload&, const TelemetryPayload&) = default;
};

struct StatusPayload {
  std::optional<double> last_seen;
  std::optional<double> last_seen_age;
  std::optional<TelemetryPayload> telemetry;
  std::optional<std::vector<ElantraCommandEntry>> commands;

  // Throws StatusDecodeError: a malformed body, a missing value or a value of the wrong type,
  // with the key path in the message.
  static StatusPayload decode(std::string_view body);
};

class StatusDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace larkspire::car
