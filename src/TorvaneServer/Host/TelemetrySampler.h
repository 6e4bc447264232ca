#pragma once
// The phone's telemetry for the zavod, sampled on a thread of its own ("torvane-telemetry") so
// that the host's callback never runs on a session's thread. A read hands out the last sample
// without waiting; it asks for a new one only once the last is due, never sooner than `period`
// after it was stored, and a sample older than `maxAge` is not handed out.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "TorvaneServer/Base/NamedThread.h"
#include "platform/Json.h"

namespace torvane::server {

class TelemetrySampler {
 public:
  static constexpr double period = 0.1;
  static constexpr double maxAge = 1.0;
  static constexpr const char* empty = "{}";

  using Clock = std::function<double()>;
  using Source = std::function<platform::json::Value()>;

  // Seconds of the monotonic clock (the machine's uptime, without suspended time).
  static double uptime();

  // Starts the sampling thread, which asks `source` for a first sample at once.
  explicit TelemetrySampler(Source source, Clock clock = uptime);
  ~TelemetrySampler();  // close(), then waits for the thread
  TelemetrySampler(const TelemetrySampler&) = delete;
  TelemetrySampler& operator=(const TelemetrySampler&) = delete;

  // The last sample if it is fresh, else an empty object. Never waits on `source`.
  platform::json::Value read();
  // The last sample's compact JSON if it is fresh, else "{}". Never waits on `source`.
  std::string json();
  // Stops sampling; reads give empty results from now on. Later calls change nothing.
  void close();
  // Waits for the sampling thread to end (after a sample in progress). Call after close().
  void join();

 private:
  struct State;
  std::shared_ptr<State> state_;
  NamedThread thread_;
};

// The machine's condition read from Linux's /proc and /sys under `root` ("/" on a live
// system), as a telemetry source. Members: "thermal" (the thermal word, "unknown" without
// thermal zones), "battery_level" (0 to 1), "power" ("unplugged", "charging", "full" or
// "unknown"), "available_memory" (bytes, from MemAvailable) and "low_power_mode", which has no
// counterpart here. A figure that cannot be read is null, never guessed.
namespace SystemTelemetry {
platform::json::Value read(const std::filesystem::path& root = "/");
TelemetrySampler::Source source(std::filesystem::path root = "/");
}  // namespace SystemTelemetry

}  // namespace torvane::server
