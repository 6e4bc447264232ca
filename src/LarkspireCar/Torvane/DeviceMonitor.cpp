/*
 * Reads the machine's heat, battery, memory and memory pressure from the proc and sys file systems
 * and turns them into a health value and warnings. A probe returns one Reading; machine builds the
 * probe that reads the files under a given root. The monitor takes a reading at construction and
 * then on a repeating task, and compares each with the state it holds, so a warning marks a change
 * and not a lasting condition. A file that is missing or unreadable leaves its value unset or at
 * its default.
 */
#include "LarkspireCar/Torvane/DeviceMonitor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace larkspire::car {

namespace fs = std::filesystem;
using torvane::ui::DeviceHealth;
using torvane::ui::ThermalLevel;

std::string ThisDevice::name() { return "computer"; }
std::string ThisDevice::title() { return "Computer"; }

// Shortens the first usable model name. The cut at " @ " comes first so that " CPU" then stands at
// the end: "Acme(R) Nine(TM) 5 CPU @ 2.00GHz" becomes "Acme Nine 5". The root is joined with
// relative paths, since joining an absolute one would replace it.
std::optional<std::string> ThisDevice::processor(const fs::path& root) {
  std::ifstream cpuinfo(root / "proc/cpuinfo");
  std::string line;
  std::size_t lines = 0;
  while (std::getline(cpuinfo, line) && ++lines < 4096) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(colon + 1);
    if (const auto at = name.find(" @ "); at != std::string::npos) name.resize(at);
    for (const char* mark : {"(R)", "(r)", "(TM)", "(tm)"})
      for (auto at = name.find(mark); at != std::string::npos; at = name.find(mark)) name.erase(at, std::strlen(mark));
    if (name.ends_with(" CPU")) name.resize(name.size() - 4);
    // One space between words, none around them.
    std::string clean;
    std::istringstream words(name);
    for (std::string word; words >> word;) clean += (clean.empty() ? "" : " ") + word;
    if (!clean.empty()) return clean.substr(0, 80);
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::int64_t> integerIn(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::int64_t value = 0;
  // Reads the leading number and ignores what follows, so "16384 kB" gives 16384; "max" and a
  // number too big for 64 bits give nothing.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> integerFile(const fs::path& file) {
  const auto line = firstLine(file);
  return line ? integerIn(*line) : std::nullopt;
}

// The hottest zone against its own trip points: past a critical trip critical, past a hot or
// passive (throttling) trip serious, from 70 °C fair; unknown when no zone has a temperature.
ThermalLevel thermalOf(const fs::path& root) {
  ThermalLevel level = ThermalLevel::unknown;
  std::error_code ec;
  for (const auto& zone : fs::directory_iterator(root / "sys/class/thermal", ec)) {
    if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
    const auto temp = integerFile(zone.path() / "temp");
    if (!temp) continue;
    // Temperatures here are in thousandths of a degree, so 96'000, over a passive trip at 95'000
    // and under a critical one at 105'000, ends as serious.
    ThermalLevel here = *temp >= 70'000 ? ThermalLevel::fair : ThermalLevel::nominal;
    for (int trip = 0; trip < 32; ++trip) {
      const auto type = firstLine(zone.path() / ("trip_point_" + std::to_string(trip) + "_type"));
      if (!type) break;
      const auto at = integerFile(zone.path() / ("trip_point_" + std::to_string(trip) + "_temp"));
      if (!at || *at <= 0 || *temp < *at) continue;
      if (*type == "critical") here = std::max(here, ThermalLevel::critical);
      if (*type == "hot" || *type == "passive") here = std::max(here, ThermalLevel::serious);
    }
    // Taking the maximum needs the levels declared in rising order, from unknown up to critical.
    level = std::max(level, here);
  }
  return level;
}

void batteryOf(const fs::path& root, DeviceMonitor::Reading& reading) {
  std::error_code ec;
  for (const auto& supply : fs::directory_iterator(root / "sys/class/power_supply", ec)) {
    if (firstLine(supply.path() / "type") != "Battery") continue;
    if (const auto capacity = integerFile(supply.path() / "capacity"); capacity && *capacity >= 0 && *capacity <= 100) {
      reading.batteryLevel = static_cast<double>(*capacity) / 100.0;
    }
    const auto status = firstLine(supply.path() / "status").value_or("");
    if (status == "Charging") {
      reading.power = DeviceHealth::Power::charging;
    } else if (status == "Full") {
      reading.power = DeviceHealth::Power::full;
    } else if (status == "Discharging" || status == "Not charging") {
      reading.power = DeviceHealth::Power::unplugged;
    }
    // The first battery found decides; a second is not read.
    return;
  }
}

std::optional<std::int64_t> availableMemoryOf(const fs::path& root) {
  std::optional<std::int64_t> available;
  std::ifstream meminfo(root / "proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.starts_with("MemAvailable:")) {
      // 13 is the length of the label. The upper bound keeps the product with 1024 within 64 bits.
      if (const auto kib = integerIn(std::string_view(line).substr(13)); kib && *kib >= 0 && *kib < (INT64_MAX >> 10)) {
        available = *kib * 1024;
      }
      break;
    }
  }
  // A cgroup limit counts too: what is left under it.
  const auto limit = integerFile(root / "sys/fs/cgroup/memory.max");
  const auto used = integerFile(root / "sys/fs/cgroup/memory.current");
  // A limit file holding "max" parses to nothing, so the machine's figure stands. With 8 GiB
  // available, a 2 GiB limit and 1.5 GiB used, the result is 0.5 GiB.
  if (limit && used && *limit >= *used) {
    const auto left = *limit - *used;
    available = available ? std::min(*available, left) : left;
  }
  return available;
}

// "some avg10=..." of the pressure record above 10 % of the last ten seconds.
bool pressureOf(const fs::path& root) {
  const auto line = firstLine(root / "proc/pressure/memory");
  if (!line) return false;
  const auto at = line->find("avg10=");
  if (at == std::string::npos) return false;
  // Extraction stops at the space, so "avg10=12.50 avg60=3.00" gives 12.5 and counts as pressure;
  // exactly 10.0 does not.
  std::istringstream in(line->substr(at + 6));
  double share = 0;
  in >> share;
  return in && share > 10.0;
}

}  // namespace

DeviceMonitor::Probe DeviceMonitor::machine(fs::path root) {
  return [root = std::move(root)] {
    Reading reading;
    reading.thermal = thermalOf(root);
    batteryOf(root, reading);
    reading.availableMemory = availableMemoryOf(root);
    reading.memoryPressure = pressureOf(root);
    return reading;
  };
}

DeviceMonitor::DeviceMonitor(Probe probe) : probe_(std::move(probe)), self_(std::make_shared<DeviceMonitor*>(this)) {
  refresh();
  // The task holds no owning pointer, so a wake-up after the monitor is gone finds nothing to
  // lock.
  std::weak_ptr<DeviceMonitor*> weak = self_;
  pollTask_ = platform::Task::spawn([weak]() -> platform::Async<void> {
    for (;;) {
      co_await platform::sleep(interval);
      if (auto self = weak.lock()) (*self)->poll();
    }
  });
}

DeviceMonitor::~DeviceMonitor() { pollTask_.cancel(); }

void DeviceMonitor::refresh() { apply(probe_()); }

void DeviceMonitor::pollMemory() { applyMemory(probe_()); }

void DeviceMonitor::poll() {
  // One probe call serves both halves, so they describe the same reading.
  const Reading reading = probe_();
  apply(reading);
  applyMemory(reading);
}

void DeviceMonitor::apply(const Reading& reading) {
  // Compared with the old health before it is overwritten: a move between two levels that both
  // have a note gives no second warning.
  if (torvane::ui::thermalLevel::note(reading.thermal) && !torvane::ui::thermalLevel::note(health_.thermal)) {
    std::string level(torvane::ui::thermalLevel::title(reading.thermal));
    std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return std::tolower(c); });
    warn("the " + ThisDevice::name() + " is " + level +
         "; the system slows the chip to cool it, and frames may miss 50 ms");
  }
  if (reading.lowPowerMode && !health_.lowPowerMode) {
    warn("Low Power Mode is on; the system slows the chip to save power, and frames may miss 50 ms");
  }
  // Starts from a copy so that availableMemory, which applyMemory looks after, survives.
  DeviceHealth next = health_;
  next.thermal = reading.thermal;
  next.batteryLevel = reading.batteryLevel;
  next.power = reading.power;
  next.lowPowerMode = reading.lowPowerMode;
  set(health_, next);
}

void DeviceMonitor::applyMemory(const Reading& reading) {
  // Warns as pressure begins; a reading without pressure must come before it can warn again.
  if (reading.memoryPressure && !underPressure_) warn("the system reports memory pressure; a model being prepared may not fit");
  underPressure_ = reading.memoryPressure;
  // A missing or zero reading keeps the last known figure.
  if (!reading.availableMemory || *reading.availableMemory < 1 || reading.availableMemory == health_.availableMemory) return;
  DeviceHealth next = health_;
  next.availableMemory = reading.availableMemory;
  set(health_, next);
}

}  // namespace larkspire::car
