/*
 * Runs a telemetry source on its own thread and hands readers the latest result without making
 * them wait for it. The thread and the readers share one State: a read copies the stored sample if
 * it is young enough and, when the next one is due, sets a flag that wakes the thread. Nothing is
 * sampled while nobody reads, apart from the first sample at the start. SystemTelemetry at the end
 * supplies such a source from the /proc and /sys files under a root folder.
 */
#include "TorvaneServer/Host/TelemetrySampler.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

struct TelemetrySampler::State {
  Source source;
  Clock clock;
  std::mutex lock;
  std::condition_variable condition;
  platform::json::Value sample = platform::json::Value::object();
  std::string encoded = empty;
  // Minus infinity makes the age of the missing first sample infinite, so reads give empty results
  // until one is stored.
  double sampleTime = -std::numeric_limits<double>::infinity();
  double nextRead = 0;
  bool requested = true;
  bool closed = false;

  void run() {
    for (;;) {
      double t0;
      {
        // The lock is held for the wait and the bookkeeping only; the source runs after this
        // block, so a slow one holds up no reader.
        std::unique_lock guard(lock);
        condition.wait(guard, [&] { return requested || closed; });
        if (closed) return;
        requested = false;
        t0 = clock();
        // No read can ask again while a sample is being taken; the real due time is set once it is
        // stored.
        nextRead = std::numeric_limits<double>::infinity();
      }
      platform::json::Value taken = platform::json::Value::object();
      try {
        taken = source();
      } catch (const std::exception&) {
        // A failing host callback gives no telemetry this time.
      }
      // Encoded once here, so json() only copies a string however often it is called.
      std::string bytes = JSONLine::encode(taken).value_or(empty);
      std::lock_guard guard(lock);
      sample = std::move(taken);
      encoded = std::move(bytes);
      // Age counts from before the source ran. A sample begun at 5.0 and stored at 5.3 is due
      // again at 5.4 and handed out until 6.0.
      sampleTime = t0;
      nextRead = clock() + period;
    }
  }

  // Runs `take` on the sample when it is fresh; asks for a new one when it is due.
  template <class Take>
  void reading(Take take) {
    const double now = clock();
    std::lock_guard guard(lock);
    if (closed) return;
    // Asking does not wait: this read still gets the old sample, and a later one gets the new.
    if (now >= nextRead) {
      requested = true;
      condition.notify_one();
    }
    if (now - sampleTime <= maxAge) take();
  }
};

double TelemetrySampler::uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The thread holds its own reference to the state, which is filled in before the thread starts.
TelemetrySampler::TelemetrySampler(Source source, Clock clock) : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->clock = std::move(clock);
  thread_ = NamedThread("torvane-telemetry", [state = state_] { state->run(); });
}

TelemetrySampler::~TelemetrySampler() {
  close();
  join();
}

platform::json::Value TelemetrySampler::read() {
  platform::json::Value value = platform::json::Value::object();
  state_->reading([&] { value = state_->sample; });
  return value;
}

std::string TelemetrySampler::json() {
  std::string value = empty;
  state_->reading([&] { value = state_->encoded; });
  return value;
}

void TelemetrySampler::close() {
  // The flag is set under the lock so that the thread cannot miss it between testing its condition
  // and going to sleep.
  std::lock_guard guard(state_->lock);
  state_->closed = true;
  state_->condition.notify_one();
}

void TelemetrySampler::join() { thread_.join(); }

namespace SystemTelemetry {
namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Reads the leading number and ignores what follows it; text without one, or a number too large
// for 64 bits, gives none.
std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::int64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The first battery under /sys/class/power_supply, by name.
std::optional<std::filesystem::path> battery(const std::filesystem::path& supplies) {
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(supplies, ec)) {
    if (firstLine(entry.path() / "type") == "Battery") found.push_back(entry.path());
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest path is taken: BAT0 wins over BAT1 at every
  // read.
  return *std::min_element(found.begin(), found.end());
}

std::string powerWord(const std::optional<std::string>& status) {
  if (status == "Charging") return "charging";
  if (status == "Full") return "full";
  if (status == "Discharging" || status == "Not charging") return "unplugged";
  return "unknown";
}

}  // namespace

platform::json::Value read(const std::filesystem::path& root) {
  platform::json::Value out = platform::json::Value::object();
  out["thermal"] = thermalLabel(readThermalZones(root / "sys/class/thermal"));
  out["battery_level"] = nullptr;
  out["power"] = "unknown";
  if (auto cell = battery(root / "sys/class/power_supply")) {
    auto percent = integer(firstLine(*cell / "capacity"));
    // A capacity of 87 becomes 0.87; one outside 0 to 100 leaves the null set above.
    if (percent && *percent >= 0 && *percent <= 100) out["battery_level"] = static_cast<double>(*percent) / 100.0;
    out["power"] = powerWord(firstLine(*cell / "status"));
  }
  if (auto bytes = readAvailableMemory(root / "proc/meminfo")) {
    out["available_memory"] = *bytes;
  } else {
    out["available_memory"] = nullptr;
  }
  out["low_power_mode"] = nullptr;
  return out;
}

TelemetrySampler::Source source(std::filesystem::path root) {
  return [root = std::move(root)] { return read(root); };
}

}  // namespace SystemTelemetry

}  // namespace torvane::server
