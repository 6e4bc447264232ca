/*
 * Builds one logger on first use and returns it ever after.
 */
#include "TorvaneRegistry/RegistryLog.h"

namespace torvane::registry {

const platform::Logger& registryLog() {
  static const platform::Logger logger("io.halvarn.torvane", "registry");
  return logger;
}

}  // namespace torvane::registry
