/*
 * Fills in the default hooks: telemetry gives an empty object, and thermal asks platformThermal()
 * at each call.
 */
#include "TorvaneServer/Host/ServerHooks.h"

#include <nlohmann/json.hpp>

#include "TorvaneServer/Engine/HostChip.h"

namespace torvane::server {

ServerHooks::ServerHooks()
    : telemetry([] { return platform::json::Value::object(); }), thermal([] { return platformThermal(); }) {}

}  // namespace torvane::server
