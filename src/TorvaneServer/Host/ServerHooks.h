#pragma once
// The host application's callbacks into the server: telemetry for the zavod, the thermal state,
// how long the zavod may sleep, the pacing of gadget waiting, powering off and fatal engine
// errors. Every callback may be called from any of the server's threads.
#include <exception>
#include <functional>
#include <string>

#include "platform/Json.h"

namespace torvane::server {

enum class GadgetIdleEvent { present, absent, connected, disconnected };

struct ServerHooks {
  // Every default: empty telemetry, the platform's thermal word, no sleep, no other hook.
  ServerHooks();

  // The phone's telemetry as a JSON object; the sampler calls it on its own thread.
  std::function<platform::json::Value()> telemetry;
  // "nominal", "fair", "serious", "critical" or "unknown".
  std::function<std::string()> thermal;
  // Seconds the zavod may sleep, sent in the hello reply.
  double sleepAfter = 0;
  // Gadget notices; for `absent`, true means the hook has paced the poll itself.
  std::function<bool(GadgetIdleEvent)> gadgetIdle;
  // The zavod asks to power off (reason, empty when none): an action to run once the reply is
  // sent, or an empty action to refuse.
  std::function<std::function<void()>(const std::string& reason)> shutdown;
  // An unrecoverable engine error, after it was logged.
  std::function<void(const std::exception&)> fatal;
};

}  // namespace torvane::server
