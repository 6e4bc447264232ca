/*
 * Sets the default hooks: telemetry is an empty object, thermal calls platformThermal() when
 * asked.
 */
#include "TorvaneServer/ServerHooks.h"

#include <nlohmann/json.hpp>

#include "TorvaneServer/HostChip.h"

namespace torvane::server {

ServerHooks::ServerHooks()
    : telemetry([] { return platform::json::Value::object(); }), thermal([] { return platformThermal(); }) {}

}  // namespace torvane::server
