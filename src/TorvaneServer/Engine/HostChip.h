#pragma once
// Readings of the machine the server runs on: the graphics device's name, the active processor
// count, the thermal state and the memory available. They come from an injectable provider; the
// default reads Linux (no graphics device name is known there; the thermal state comes from the
// sysfs thermal zones, the available memory from /proc/meminfo).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace torvane::server {

enum class ThermalState { nominal, fair, serious, critical, unknown };

// "nominal", "fair", "serious", "critical", "unknown".
std::string thermalLabel(ThermalState state);

struct PlatformReadings {
  std::function<std::optional<std::string>()> gpuName;
  std::function<std::int64_t()> activeProcessorCount;
  std::function<ThermalState()> thermalState;
  // Bytes the system can give new work without swapping; none (or no function) when unknown.
  std::function<std::optional<std::int64_t>()> availableMemory;

  // The readings of this machine (thermal zones under `sysfsThermal`, memory from `meminfo`).
  static PlatformReadings fromSystem(std::filesystem::path sysfsThermal = "/sys/class/thermal",
                                     std::filesystem::path meminfo = "/proc/meminfo");
  // The provider in use; tests install their own with ScopedReadings.
  static const PlatformReadings& current();
  static void setCurrent(const PlatformReadings* readings);  // nullptr restores fromSystem()
};

class ScopedReadings {
 public:
  explicit ScopedReadings(const PlatformReadings& readings) { PlatformReadings::setCurrent(&readings); }
  ~ScopedReadings() { PlatformReadings::setCurrent(nullptr); }
  ScopedReadings(const ScopedReadings&) = delete;
  ScopedReadings& operator=(const ScopedReadings&) = delete;
};

// The thermal state from the hottest sysfs thermal zone (millidegrees in ".../thermal_zone*/temp"):
// below 70 °C nominal, below 80 fair, below 90 serious, else critical; unknown without zones.
ThermalState readThermalZones(const std::filesystem::path& sysfsThermal);

// MemAvailable of a /proc/meminfo ("MemAvailable:   123456 kB") in bytes; none when the file,
// the line or its number cannot be read.
std::optional<std::int64_t> readAvailableMemory(const std::filesystem::path& meminfo);

// The device's current thermal state as a word.
std::string platformThermal();

namespace HostChip {
// `chip` as given, else the graphics device's name without a trailing " GPU"; "unknown" when empty.
std::string resolve(const std::optional<std::string>& chip);
// Half the active processors, at least 1.
std::int64_t cpuThreads();
// The current readings' available memory.
std::optional<std::int64_t> availableMemory();
}  // namespace HostChip

}  // namespace torvane::server
