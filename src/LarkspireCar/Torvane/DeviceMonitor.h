#pragma once
// The machine's condition kept current for the model server's screens: thermal level, battery
// and power, available memory (the cgroup's limit counted) and memory pressure, read from
// /sys and /proc. Linux announces none of these, so the monitor reads them all once a second
// while it lives (a machine that heats up mid-drive shows it within the second). A warning
// sentence goes to `warn` when the machine starts throttling, when Low Power Mode comes on and
// when the system reports memory pressure. Main thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TorvaneUI/DeviceHealth.h"
#include "platform/Observable.h"
#include "platform/Task.h"

namespace larkspire::car {

// The device-kind word of the model-server texts ("the computer is hot"), and the same as a
// title ("Computer", the status screen's section header).
namespace ThisDevice {
inline constexpr bool isPad = false;
std::string name();
std::string title();
// The processor's name as /proc/cpuinfo under `root` gives it, without trademark marks and
// clock speed ("Intel Core i7-8650U"); none when it names none.
std::optional<std::string> processor(const std::filesystem::path& root = "/");
}  // namespace ThisDevice

class DeviceMonitor final : public platform::Observable {
 public:
  // One reading of the machine.
  struct Reading {
    torvane::ui::ThermalLevel thermal = torvane::ui::ThermalLevel::nominal;  // unknown without sensors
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
  // How often the machine is read.
  static constexpr std::chrono::seconds interval{1};

  explicit DeviceMonitor(Probe probe = machine());
  ~DeviceMonitor() override;

  const torvane::ui::DeviceHealth& health() const { return health_; }
  // Receives each warning sentence; does nothing until the owner sets it.
  std::function<void(const std::string&)> warn = [](const std::string&) {};

  // Reads thermal level, power and battery, sends the warnings that apply and keeps the result.
  void refresh();
  // The memory step: the available memory, and a warning when pressure begins.
  void pollMemory();
  // One reading, both steps: what the monitor does every `interval`.
  void poll();

 private:
  void apply(const Reading& reading);
  void applyMemory(const Reading& reading);

  Probe probe_;
  torvane::ui::DeviceHealth health_;
  bool underPressure_ = false;
  platform::Task pollTask_;
  std::shared_ptr<DeviceMonitor*> self_;
};

}  // namespace larkspire::car
