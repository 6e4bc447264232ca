#pragma once
// The registry's own log: subsystem "io.halvarn.torvane", category "registry".
#include "platform/Logger.h"

namespace torvane::registry {

const platform::Logger& registryLog();

}  // namespace torvane::registry
