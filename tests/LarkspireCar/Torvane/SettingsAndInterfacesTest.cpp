// The model server's settings in the user defaults, the machine's addresses classified, and its
// health read from /sys and /proc as it changes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "LarkspireCar/Torvane/DeviceMonitor.h"
#include "LarkspireCar/Torvane/NetworkInterfaces.h"
#include "LarkspireCar/Torvane/PhoneSettings.h"
#include "platform/MainLoop.h"
#include "platform/ui/TestHost.h"
#include "support/FullDisk.h"
#include "support/LoopbackOnly.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using torvane::ort::OrtProfile;
using Kind = NetworkInterfaces::Address::Kind;

// Checks settings, interface classification and machine health, mostly against inputs the tests
// make up: user defaults in memory or in a file, hand-written address tables, and a temporary
// folder used as the root of /sys and /proc. A PhoneSettings loads its values as it is built, so
// stored values are set first; its setters then write back and tell observers. Address tables go
// through classify, directly or on a refresh. Health follows the files as a loop is pumped, so a
// change to the files has to precede the pump that should show it.
TEST(PhoneSettingsTest, EmptyDefaultsOnAMachineThatRunsEveryProfile) {
  auto defaults = platform::UserDefaults::inMemory();
  PhoneSettings settings(*defaults, {OrtProfile::ane, OrtProfile::cpu});
  EXPECT_EQ(settings.port(), 5599);
  EXPECT_FALSE(settings.developer());
  EXPECT_EQ(settings.device(), OrtProfile::ane);
  EXPECT_TRUE(settings.keepGPUAwake());
  EXPECT_TRUE(settings.keepCPUWarm());
  EXPECT_TRUE(settings.keepScreenOn());
  EXPECT_FALSE(defaults->contains("port")) << "loading writes nothing";
}

TEST(PhoneSettingsTest, StoredValuesAreCheckedAsTheyLoad) {
  struct Case {
    std::int64_t port;
    std::uint16_t loaded;
  };
  // A port out of range falls back to 5599 instead of being cut to 16 bits, where 70000 would
  // become 70000 - 65536 = 4464. 1 and 65535 are the ends of the accepted range and load as
  // stored.
  for (const Case c : {Case{0, 5599}, Case{-1, 5599}, Case{70000, 5599}, Case{1, 1}, Case{65535, 65535}}) {
    auto defaults = platform::UserDefaults::inMemory();
    defaults->set("port", c.port);
    EXPECT_EQ(PhoneSettings(*defaults).port(), c.loaded) << c.port;
  }
  struct ProfileCase {
    const char* stored;
    std::vector<OrtProfile> available;
    OrtProfile loaded;
  };
  // The loaded profile has to be one of the available ones. An unknown name such as tpu, or a
  // known one that is not available, such as ane with just cpu listed, gives the first in the
  // list; ane-whole is available and so is kept although it comes second.
  for (const ProfileCase& c : {ProfileCase{"ane-whole", {OrtProfile::ane, OrtProfile::aneWhole}, OrtProfile::aneWhole},
                               ProfileCase{"ANE", {OrtProfile::ane, OrtProfile::cpu}, OrtProfile::ane},
                               ProfileCase{"tpu", {OrtProfile::ane, OrtProfile::cpu}, OrtProfile::ane},
                               ProfileCase{"ane", {OrtProfile::cpu}, OrtProfile::cpu},
                               ProfileCase{"coreml", {OrtProfile::cpu}, OrtProfile::cpu}}) {
    auto defaults = platform::UserDefaults::inMemory();
    defaults->set("device", c.stored);
    EXPECT_EQ(PhoneSettings(*defaults, c.available).device(), c.loaded) << c.stored;
  }
  auto defaults = platform::UserDefaults::inMemory();
  defaults->set("keepScreenOn", false);
  defaults->set("keepCPUWarm", "no");
  PhoneSettings settings(*defaults);
  EXPECT_FALSE(settings.keepScreenOn());
  EXPECT_TRUE(settings.keepCPUWarm()) << "a text is not a switch";
}

TEST(PhoneSettingsTest, AssigningWritesAtOnceAndNotifiesOnlyOnChange) {
  auto defaults = platform::UserDefaults::inMemory();
  PhoneSettings settings(*defaults, {OrtProfile::cpu});
  int notified = 0;
  settings.observe([&] { ++notified; });
  // The switch is true by default, so this changes nothing and no observer is called, yet the key
  // now appears in the defaults.
  settings.setKeepGPUAwake(true);
  EXPECT_EQ(defaults->boolean("keepGPUAwake"), true) << "an equal value is still written";
  EXPECT_EQ(notified, 0);
  settings.setPort(6000);
  // cpu is the one available profile and so already chosen: the call stores it without notifying,
  // and the count of 1 below comes from the port alone.
  settings.setDevice(OrtProfile::cpu);
  EXPECT_EQ(defaults->integer("port"), 6000);
  EXPECT_EQ(defaults->string("device"), "cpu");
  EXPECT_EQ(notified, 1);
  auto stores = settings.stores();
  stores.indexURL = "http://127.0.0.1:9/index.json";
  settings.setStores(stores);
  // A second PhoneSettings over the same defaults shows that the address was stored, not just held
  // in memory by the first.
  EXPECT_EQ(PhoneSettings(*defaults).stores().indexURL, "http://127.0.0.1:9/index.json");
}

// A switch whose value could not be stored stays as it was and says why, once, in the app's words.
TEST(PhoneSettingsTest, OnAFullDiskASettingStaysAsItWasAndSaysWhy) {
  testing_support::FullDisk disk;
  SKIP_WITHOUT_FULL_DISK(disk);
  auto defaults = platform::UserDefaults::file(disk / "defaults.json");
  PhoneSettings settings(*defaults, {OrtProfile::cpu, OrtProfile::coreml});
  // The disk is filled after the settings have loaded, so the failures below come from the
  // setters.
  disk.fill();
  const std::string noRoom = "There is no room left on this computer's disk to save ";
  struct Case {
    const char* name;
    // Each change asks for a value other than the current one; unchanged tells whether the old one
    // is still in force.
    std::function<void()> change;
    std::function<bool()> unchanged;
    std::string failure;
  };
  const Case cases[] = {
      {"developer", [&] { settings.setDeveloper(true); }, [&] { return !settings.developer(); },
       noRoom + "the developer setting."},
      {"keep GPU awake", [&] { settings.setKeepGPUAwake(false); }, [&] { return settings.keepGPUAwake(); },
       noRoom + "the Keep GPU Awake setting."},
      {"keep CPU warm", [&] { settings.setKeepCPUWarm(false); }, [&] { return settings.keepCPUWarm(); },
       noRoom + "the Keep CPU Awake setting."},
      {"keep screen on", [&] { settings.setKeepScreenOn(false); }, [&] { return settings.keepScreenOn(); },
       noRoom + "the Keep Screen On setting."},
      {"port", [&] { settings.setPort(6001); }, [&] { return settings.port() != 6001; }, noRoom + "the server's port."},
      {"processor", [&] { settings.setDevice(OrtProfile::coreml); },
       [&] { return settings.device() == OrtProfile::cpu; }, noRoom + "the processor choice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int notified = 0;
    // The observer captures this pass's counter by reference, so it has to be removed before the
    // pass ends. Left in place, the next case's notification would write to a variable that is
    // gone.
    const auto token = settings.observe([&] { ++notified; });
    c.change();
    EXPECT_TRUE(c.unchanged());
    EXPECT_EQ(settings.saveFailure(), c.failure);
    EXPECT_EQ(notified, 1) << "the screen hears of the failure";
    settings.clearSaveFailure();
    EXPECT_EQ(settings.saveFailure(), std::nullopt);
    settings.unobserve(token);
  }
  auto stores = settings.stores();
  stores.indexURL = "http://127.0.0.1:9/index.json";
  // Unlike the settings above, an address that could not be stored still takes effect in memory,
  // and setStores returns the reason. Memory and disk now differ, so passing the same value again
  // has to try the write again.
  EXPECT_EQ(settings.setStores(stores), noRoom + "the model stores' addresses.");
  EXPECT_EQ(settings.stores().indexURL, "http://127.0.0.1:9/index.json") << "kept for this run";
  EXPECT_EQ(settings.setStores(settings.stores()).has_value(), true) << "still not stored";
  disk.makeRoom();
  EXPECT_EQ(settings.setStores(settings.stores()), std::nullopt);
  // With the disk full again a write would fail as before, so success here shows that none was
  // tried.
  disk.fill();
  EXPECT_EQ(settings.setStores(settings.stores()), std::nullopt) << "what is stored already is not written again";
}

TEST(PhoneSettingsTest, PortFieldsAndTitles) {
  const std::string refusal = "Enter a port from 1 to 65535.";
  struct Case {
    const char* text;
    // Either the port or the refusal text. Variants are equal when they hold the same alternative
    // with the same value, so a number cannot pass for a refusal.
    std::variant<std::uint16_t, std::string> parsed;
  };
  // The large numbers catch wrapping: 65536 is 0 in 16 bits, while 4294967297 (2^32 + 1) and
  // 18446744073709551617 (2^64 + 1) would both come out as port 1. 80a and the leading space catch
  // a parser that stops at the first bad character or skips blanks, as strtol does.
  for (const Case& c : {Case{"5599", std::uint16_t{5599}}, Case{"1", std::uint16_t{1}}, Case{"65535", std::uint16_t{65535}},
                        Case{"65536", refusal}, Case{"0", refusal}, Case{"", refusal}, Case{"-1", refusal},
                        Case{"18446744073709551617", refusal}, Case{"4294967297", refusal}, Case{"80a", refusal},
                        Case{" 80", refusal}}) {
    EXPECT_EQ(PhoneSettings::parsePort(c.text), c.parsed) << c.text;
  }
  // A title is not the stored name: cpu is stored in lower case and shown as CPU, and it is
  // coreml, not gpu, that is shown as GPU.
  EXPECT_EQ(title(OrtProfile::gpu), "gpu");
  EXPECT_EQ(title(OrtProfile::coreml), "GPU");
  EXPECT_EQ(title(OrtProfile::ane), "Neural Engine + GPU");
  EXPECT_EQ(title(OrtProfile::cpu), "CPU");
  EXPECT_EQ(title(OrtProfile::aneWhole), "ane-whole");
}

// A row for an IPv4 address on an interface that is up and not loopback; the flags are up,
// loopback and ipv4, in that order.
platform::net::InterfaceAddress up(std::string name, std::string address) { return {std::move(name), std::move(address), true, false, true}; }

// Interface tables here are made-up data for the classifier: nothing in them is dialled, nor
// could be from this process but loopback.
TEST(NetworkInterfacesTest, ClassifiesAndSorts) {
  std::vector<platform::net::InterfaceAddress> table{
      up("en3", "10.0.0.7"),
      up("en0", "192.168.1.23"),
      up("en2", "192.168.60.2"),
      {"lo", "127.0.0.1", true, true, true},
      {"en4", "10.1.1.1", false, false, true},
      {"en5", "fe80::1", true, false, false},
      up("bridge100", "172.20.10.1"),
      up("en10", "10.9.9.9"),
      up("pdp_ip0", "10.64.1.1"),
      up("utun2", "10.8.0.2"),
      up("ipsec0", "10.7.0.2"),
      up("awdl0", "169.254.1.1"),
      up("llw0", "169.254.1.2"),
      up("en1", "192.168.6.2"),
      up("en6", "192.168.61.2"),
      up("wlp2s0", "192.168.1.40"),
  };
  for (const auto& row : table)
    EXPECT_EQ(testing_support::mayDial(row.address), row.loopback) << row.address << " could be dialled";
  std::vector<std::pair<std::string, Kind>> seen;
  for (const auto& a : NetworkInterfaces::classify(table)) seen.emplace_back(a.interface, a.kind);
  // Sorted by kind first (cable, hotspot, wifi, other), then by interface name as text, which puts
  // en10 before en3.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, Kind>>{{"en2", Kind::cable},
                                                             {"bridge100", Kind::hotspot},
                                                             {"en0", Kind::wifi},
                                                             {"wlp2s0", Kind::wifi},
                                                             {"en1", Kind::other},
                                                             {"en10", Kind::other},
                                                             {"en3", Kind::other},
                                                             {"en6", Kind::other}}));
  const auto onEn0 = NetworkInterfaces::classify({up("en0", "192.168.60.5")});
  ASSERT_EQ(onEn0.size(), 1u);
  EXPECT_EQ(onEn0[0].kind, Kind::cable) << "the address rule comes first";
  EXPECT_EQ((NetworkInterfaces::Address{"en0", "10.0.0.5", Kind::wifi}).id(), "en0-10.0.0.5");
  EXPECT_EQ(title(Kind::hotspot), "Personal Hotspot");
  EXPECT_EQ(symbol(Kind::cable), "cable.connector");
}

TEST(NetworkInterfacesTest, RefreshNotifiesOnlyOnAChange) {
  platform::MainLoop loop;
  std::vector<platform::net::InterfaceAddress> table;
  // The reader captures the table by reference, so replacing it below changes what the next
  // refresh reads.
  NetworkInterfaces network([&] { return table; }, false);
  EXPECT_TRUE(network.addresses().empty());
  EXPECT_FALSE(network.cable());
  int notified = 0;
  network.observe([&] { ++notified; });
  table = {up("usb0", "192.168.60.2"), up("en0", "192.168.1.2")};
  network.refresh();
  // The same table read again is no change, so the count stays at 1.
  network.refresh();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(network.cable()->address, "192.168.60.2");
  EXPECT_EQ(network.wifi()->interface, "en0");
}

// The real table differs from machine to machine, so the checks keep to loopback.
TEST(NetworkInterfacesTest, ReadsThisMachinesTable) {
  // Loopback is up on every machine and is never listed; the read itself must not fail.
  const auto table = platform::net::interfaceAddresses();
  EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const auto& e) { return e.loopback && e.ipv4; }));
  for (const auto& a : NetworkInterfaces::classify(table)) EXPECT_NE(a.address, "127.0.0.1");
}

// A /sys and /proc of the test's own: one thermal zone with a throttling trip at 80 °C, one
// battery, and the memory figures.
class MachineFiles {
 public:
  // Writes what stays fixed. The temperature, capacity and status files do not exist until set()
  // is called, so a test that expects those readings calls it before building its monitor.
  MachineFiles() {
    write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive");
    write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000");
    write("sys/class/power_supply/BAT0/type", "Battery");
    write("proc/meminfo", "MemTotal:       16000000 kB\nMemAvailable:    4000000 kB\n");
  }
  // Replaces earlier content. The temporary stream closes at the end of its statement, so the text
  // is in the file before the next reading.
  void write(const std::string& file, const std::string& text) {
    std::filesystem::create_directories((folder / file).parent_path());
    std::ofstream(folder / file) << text << "\n";
  }
  // Temperature is in thousandths of a degree and capacity in percent: 45000 is 45 °C, and 80
  // reads back as a level of 0.8.
  void set(int millidegrees, int capacity, const std::string& status) {
    write("sys/class/thermal/thermal_zone0/temp", std::to_string(millidegrees));
    write("sys/class/power_supply/BAT0/capacity", std::to_string(capacity));
    write("sys/class/power_supply/BAT0/status", status);
  }
  // Initialised before the constructor's body runs, which the write() calls there rely on.
  testing_support::TempFolder folder{"machine-files"};
};

TEST(DeviceMonitorTest, ReadsTheMachineAgainEverySecondWhileItRuns) {
  platform::ui::TestLoop loop;
  MachineFiles machine;
  machine.set(45000, 80, "Discharging");
  DeviceMonitor monitor(DeviceMonitor::machine(machine.folder.path()));
  std::vector<std::string> warnings;
  monitor.warn = [&](const std::string& text) { warnings.push_back(text); };
  EXPECT_EQ(monitor.health().thermal, torvane::ui::ThermalLevel::nominal);
  EXPECT_EQ(monitor.health().batteryLevel, 0.8);
  EXPECT_EQ(monitor.health().power, torvane::ui::DeviceHealth::Power::unplugged);

  // Mid-drive the machine heats up past its throttling trip and is plugged in: nothing tells
  // the app, and the next reading shows it.
  machine.set(85000, 21, "Charging");
  // 85000 is above the trip at 80000, so the level turns serious and one warning is sent.
  // MemAvailable counts units of 1024 bytes: 4000000 * 1024 = 4096000000.
  loop.pump(DeviceMonitor::interval);
  EXPECT_EQ(monitor.health().thermal, torvane::ui::ThermalLevel::serious);
  EXPECT_EQ(monitor.health().batteryLevel, 0.21);
  EXPECT_EQ(monitor.health().power, torvane::ui::DeviceHealth::Power::charging);
  EXPECT_EQ(monitor.health().availableMemory, 4'096'000'000);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "the computer is hot; the system slows the chip to cool it, and frames may miss 50 ms"});

  // Still hot a second later: no second warning. Cool again: shown at the next reading.
  loop.pump(DeviceMonitor::interval);
  EXPECT_EQ(warnings.size(), 1u);
  machine.set(40000, 100, "Full");
  loop.pump(DeviceMonitor::interval);
  EXPECT_EQ(monitor.health().thermal, torvane::ui::ThermalLevel::nominal);
  EXPECT_EQ(monitor.health().power, torvane::ui::DeviceHealth::Power::full);
}

TEST(ThisDeviceTest, TheProcessorsNameFromCpuinfo) {
  struct Case {
    const char* cpuinfo;
    std::optional<std::string> name;
  };
  // The Intel name loses its (R) and (TM) marks and everything from CPU on; the AMD name is kept
  // whole. The third text has no model name line and the fourth just blanks after the colon, and
  // both give no name rather than an empty one.
  for (const Case& c : {Case{"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\n",
                             "Intel Core i7-8650U"},
                        Case{"processor\t: 0\nmodel name\t: AMD EPYC 7B13 64-Core Processor\nprocessor\t: 1\n",
                             "AMD EPYC 7B13 64-Core Processor"},
                        Case{"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", std::nullopt},
                        Case{"model name\t:   \n", std::nullopt}}) {
    MachineFiles machine;
    machine.write("proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(ThisDevice::processor(machine.folder.path()), c.name) << c.cpuinfo;
  }
  testing_support::TempFolder empty{"machine-empty"};
  EXPECT_FALSE(ThisDevice::processor(empty.path()));
}

TEST(DeviceMonitorTest, AMachineWithoutSensorsReadsUnknown) {
  platform::ui::TestLoop loop;
  testing_support::TempFolder empty{"machine-empty"};
  DeviceMonitor monitor(DeviceMonitor::machine(empty.path()));
  // A missing sensor must not look like a reading: the level is unknown rather than nominal, and
  // the battery has no level, where 0 would mean an empty one.
  EXPECT_EQ(monitor.health().thermal, torvane::ui::ThermalLevel::unknown);
  EXPECT_EQ(monitor.health().power, torvane::ui::DeviceHealth::Power::unknown);
  EXPECT_FALSE(monitor.health().batteryLevel);
}

}  // namespace
}  // namespace larkspire::car
