#pragma once
// The machine's condition kept current for the model server's screens: thermal level, battery
// and power, available memory (the cgroup's limit counted) and memory pressure, read from
// /sys and /proc. A warning sentence goes to `warn` when the machine starts throttling, when
// Low Power Mode comes on and when the system reports memory pressure. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TorvaneUI/DeviceHealth.h"
#include "platform/Observable.h"
#include "platform/Task.h"

namespace larkspire::car {

// The device-kind word of the model-server texts ("the computer is hot").
namespace ThisDevice {
inline constexpr bool isPad = false;
std::string name();
}  // namespace ThisDevice

class DeviceMonitor final : public platform::Observable {
 public:
  // One reading of the machine.
  struct Reading {
    torvane::ui::ThermalLevel thermal = torvane::ui::ThermalLevel::nominal;
    std::optional<double> batteryLevel;
    torvane::ui::DeviceHealth::Power power = torvane::ui::DeviceHealth::Power::unknown;
    bool lowPowerMode = false;  // Linux has none
    std::optional<std::int64_t> availableMemory;
    bool memoryPressure = false;
  };
  using Probe = std::function<Reading()>;

  // The files under `root` ("/" for this machine): thermal zones, power supplies, meminfo, the
  // cgroup's memory limit and the memory pressure record.
  static Probe machine(std::filesystem::path root = "/");

  explicit DeviceMonitor(Probe probe = machine());
  ~DeviceMonitor() override;

  const torvane::ui::DeviceHealth& health() const { return health_; }
  // Receives each warning sentence; does nothing until the owner sets it.
  std::function<void(const std::string&)> warn = [](const std::string&) {};

  // Reads thermal level, power and battery, sends the warnings that apply and keeps the result.
  void refresh();
  // The once-a-second memory step: the available memory, and a warning when pressure begins.
  void pollMemory();

 private:
  Probe probe_;
  torvane::ui::DeviceHealth health_;
  bool underPressure_ = false;
  platform::Task memoryTask_;
  std::shared_ptr<DeviceMonitor*> self_;
};

}  // namespace larkspire::car
