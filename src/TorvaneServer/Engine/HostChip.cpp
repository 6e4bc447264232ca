/*
 * Answers questions about the host through one set of callbacks, looked up by current() on each
 * call: an installed set wins, otherwise a default built on first use. The default asks sysconf
 * and reads the sysfs and meminfo files afresh each time, so its values follow the machine.
 * platformThermal and the HostChip functions turn those raw readings into a word, a name, a thread
 * count or bytes.
 */
#include "TorvaneServer/Engine/HostChip.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/Checked.h"

namespace torvane::server {

namespace {

// Borrowed, not owned: the installed readings must stay alive until another pointer or null
// replaces them.
std::atomic<const PlatformReadings*> installed{nullptr};

// A file that does not open fails the extraction too, so it gives none just as text without a
// number does.
std::optional<std::int64_t> readMillidegrees(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::int64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

std::string thermalLabel(ThermalState state) {
  switch (state) {
    case ThermalState::nominal: return "nominal";
    case ThermalState::fair: return "fair";
    case ThermalState::serious: return "serious";
    case ThermalState::critical: return "critical";
    case ThermalState::unknown: break;
  }
  return "unknown";
}

ThermalState readThermalZones(const std::filesystem::path& sysfsThermal) {
  std::error_code ec;
  std::optional<std::int64_t> hottest;
  // With the error code, a directory that cannot be opened gives an empty loop instead of an
  // exception, and the state ends as unknown.
  for (const auto& entry : std::filesystem::directory_iterator(sysfsThermal, ec)) {
    if (entry.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    // value_or makes the first reading its own maximum, so a zone below zero still counts; a zone
    // without a readable temperature is passed over.
    if (auto t = readMillidegrees(entry.path() / "temp")) hottest = std::max(hottest.value_or(*t), *t);
  }
  if (!hottest) return ThermalState::unknown;
  // The bounds are exclusive: 69999 is nominal, 70000 is already fair and 90000 critical.
  if (*hottest < 70000) return ThermalState::nominal;
  if (*hottest < 80000) return ThermalState::fair;
  if (*hottest < 90000) return ThermalState::serious;
  return ThermalState::critical;
}

std::optional<std::int64_t> readAvailableMemory(const std::filesystem::path& meminfo) {
  std::ifstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    // 13 is the length of "MemAvailable:"; the extraction skips the blanks after it.
    std::istringstream fields(line.substr(13));
    std::int64_t kibibytes = 0;
    std::string unit;
    if (!(fields >> kibibytes) || kibibytes < 0) return std::nullopt;
    fields >> unit;
    if (unit != "kB") return std::nullopt;
    // 123456 kB gives 126418944 bytes; a product beyond 64 bits gives none.
    return platform::checkedMul<std::int64_t>(kibibytes, 1024);
  }
  return std::nullopt;
}

PlatformReadings PlatformReadings::fromSystem(std::filesystem::path sysfsThermal, std::filesystem::path meminfo) {
  return PlatformReadings{
      [] { return std::optional<std::string>{}; },
      [] {
        // sysconf returns -1 when it cannot tell, which becomes one processor.
        long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return static_cast<std::int64_t>(n > 0 ? n : 1);
      },
      [root = std::move(sysfsThermal)] { return readThermalZones(root); },
      [file = std::move(meminfo)] { return readAvailableMemory(file); }};
}

const PlatformReadings& PlatformReadings::current() {
  if (const auto* r = installed.load()) return *r;
  static const PlatformReadings system = fromSystem();
  return system;
}

void PlatformReadings::setCurrent(const PlatformReadings* readings) { installed.store(readings); }

std::string platformThermal() { return thermalLabel(PlatformReadings::current().thermalState()); }

namespace HostChip {

namespace {
std::string name() {
  std::string text = PlatformReadings::current().gpuName().value_or("unknown");
  constexpr std::string_view suffix = " GPU";
  // The size test comes first because the unsigned subtraction would wrap on a shorter name. A
  // name that is just " GPU" becomes empty, and resolve then answers "unknown".
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}
}  // namespace

std::string resolve(const std::optional<std::string>& chip) {
  std::string text = chip ? *chip : name();
  return text.empty() ? "unknown" : text;
}

// The division drops the remainder: 7 processors give 3 threads, and 1 gives 0, which max raises
// to 1.
std::int64_t cpuThreads() { return std::max<std::int64_t>(1, PlatformReadings::current().activeProcessorCount() / 2); }

std::optional<std::int64_t> availableMemory() {
  // Calling an empty std::function throws, so a provider without this callback is tested for
  // first.
  const auto& reading = PlatformReadings::current().availableMemory;
  return reading ? reading() : std::nullopt;
}

}  // namespace HostChip

}  // namespace torvane::server
