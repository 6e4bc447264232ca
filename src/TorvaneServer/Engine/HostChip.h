#pragma once
// Readings of the machine the server runs on: the graphics device's name, the active processor
// count and the thermal state. They come from an injectable provider; the default reads Linux
// (no graphics device name is known there; the thermal state comes from the sysfs thermal zones).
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

  // The readings of this machine (thermal zones under `sysfsThermal`).
  static PlatformReadings fromSystem(std::filesystem::path sysfsThermal = "/sys/class/thermal");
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

// The device's current thermal state as a word.
std::string platformThermal();

namespace HostChip {
// `chip` as given, else the graphics device's name without a trailing " GPU"; "unknown" when empty.
std::string resolve(const std::optional<std::string>& chip);
// Half the active processors, at least 1.
std::int64_t cpuThreads();
}  // namespace HostChip

}  // namespace torvane::server
