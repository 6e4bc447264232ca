/*
 * Checks how the host describes itself: chip name, thread count, thermal state, and the names
 * built from them. Platform answers come from PlatformReadings with fixed values, put in force by
 * a ScopedReadings for the length of a scope, so results do not depend on the machine. Thermal
 * zones are read from a temporary folder, and TagBackend supplies fixed parts for the backend tag.
 */
#include "TorvaneServer/Engine/HostChip.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TorvaneServer/Engine/Backend.h"
#include "support/TempFolder.h"

using namespace torvane::server;

namespace {

// The values are captured by copy, so the readings do not depend on the arguments staying alive.
PlatformReadings readings(std::optional<std::string> gpu, std::int64_t processors = 8,
                          ThermalState thermal = ThermalState::nominal) {
  return {[gpu] { return gpu; }, [processors] { return processors; }, [thermal] { return thermal; }, {}};
}

}  // namespace

TEST(HostChip, ResolvesTheGraphicsDeviceName) {
  // A trailing " GPU" is cut from the device name, and an empty remainder becomes unknown. A given
  // name wins and is kept whole; a given empty string also wins, giving unknown rather than
  // falling back to the device.
  struct Case {
    std::optional<std::string> gpu;
    std::optional<std::string> given;
    std::string resolved;
  } cases[] = {
      {"Apple A17 Pro GPU", std::nullopt, "Apple A17 Pro"}, {"Apple A17 Pro", std::nullopt, "Apple A17 Pro"},
      {" GPU", std::nullopt, "unknown"},                     {std::nullopt, std::nullopt, "unknown"},
      {"X GPU", std::string(""), "unknown"},                 {"X GPU", std::string("M2 GPU"), "M2 GPU"},
  };
  for (const auto& c : cases) {
    auto r = readings(c.gpu);
    ScopedReadings scoped(r);
    EXPECT_EQ(HostChip::resolve(c.given), c.resolved);
  }
}

TEST(HostChip, CpuThreadsIsHalfTheActiveProcessors) {
  // Half is rounded down but never below one: 7 gives 3, while 1 and 0 both give 1.
  for (auto [processors, threads] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {6, 3}, {7, 3}, {8, 4}, {0, 1}}) {
    auto r = readings(std::nullopt, processors);
    ScopedReadings scoped(r);
    EXPECT_EQ(HostChip::cpuThreads(), threads);
  }
}

TEST(HostChip, SystemReadingsOnLinux) {
  auto system = PlatformReadings::fromSystem();
  EXPECT_FALSE(system.gpuName());
  EXPECT_GE(system.activeProcessorCount(), 1);
}

TEST(PlatformThermal, ReadsTheHottestThermalZone) {
  testing_support::TempFolder root;
  EXPECT_EQ(readThermalZones(root.path()), ThermalState::unknown);
  // Linux reports these temperatures in thousandths of a degree Celsius, so 45000 is 45 degrees.
  auto zone = [&](const char* name, const char* temp) {
    std::filesystem::create_directories(root / name);
    std::ofstream(root / name / "temp") << temp;
  };
  zone("thermal_zone0", "45000\n");
  EXPECT_EQ(readThermalZones(root.path()), ThermalState::nominal);
  zone("thermal_zone1", "75000\n");
  EXPECT_EQ(readThermalZones(root.path()), ThermalState::fair);
  // Hotter than the zones so far, but ignored because the folder is not a thermal zone.
  zone("cooling_device0", "99000\n");
  EXPECT_EQ(readThermalZones(root.path()), ThermalState::fair);
  // No newline this time; the number must parse either way.
  zone("thermal_zone2", "95000");
  EXPECT_EQ(readThermalZones(root.path()), ThermalState::critical);
  auto r = readings(std::nullopt, 1, ThermalState::fair);
  ScopedReadings scoped(r);
  EXPECT_EQ(platformThermal(), "fair");
}

TEST(Sanitize, KeepsSafeCharactersOnly) {
  EXPECT_EQ(sanitize("1.29.0"), "1.29.0");
  EXPECT_EQ(sanitize("ane-M2 Pro"), "ane-M2_Pro");
  EXPECT_EQ(sanitize("A17/B"), "A17_B");
  // Each refused character becomes one underscore however many bytes it takes: the two-byte
  // accented letter gives one, and the four-byte emoji below gives one more beside that of the
  // exclamation mark.
  EXPECT_EQ(sanitize("caf\xC3\xA9"), "caf_");
  EXPECT_EQ(sanitize("e\xCC\x81x"), "_x");  // e + combining accent: one character
  EXPECT_EQ(sanitize("\xF0\x9F\x9A\x97!"), "__");
  EXPECT_EQ(sanitize(""), "");
}

namespace {
struct TagBackend : EngineBackend {
  std::string name() const override { return "ort"; }
  std::string suffix() const override { return ".ortcache"; }
  std::string runtimeVersion() const override { return version; }
  std::string deviceTag() const override { return "coreml-A17"; }
  ModelSpec deriveSpec(const std::filesystem::path&, const std::string&, std::int64_t, std::int64_t) override { return {}; }
  std::shared_ptr<Engine> build(const std::filesystem::path&, const std::filesystem::path&, const Progress&,
                                const platform::json::Value&) override {
    return nullptr;
  }
  std::shared_ptr<Engine> load(const std::filesystem::path&, const Progress&) override { return nullptr; }
  std::string version = "1.29.0";
};
}  // namespace

TEST(EngineBackend, TagAndDescription) {
  TagBackend b;
  EXPECT_EQ(b.tag(), "ort1.29.0.coreml-A17");
  b.version = "1.29 rc/1";
  // The tag carries the sanitized version, while describe() below reports it as the runtime gave
  // it.
  EXPECT_EQ(b.tag(), "ort1.29_rc_1.coreml-A17");
  auto d = b.describe();
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d["runtime_version"], "1.29 rc/1");
  EXPECT_EQ(d["backend"], "ort");
  EXPECT_EQ(d["device"], "coreml-A17");
}
