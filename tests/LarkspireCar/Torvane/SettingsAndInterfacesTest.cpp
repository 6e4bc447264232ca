// The model server's settings in the user defaults, and the machine's addresses classified.
#include <gtest/gtest.h>

#include "LarkspireCar/Torvane/NetworkInterfaces.h"
#include "LarkspireCar/Torvane/PhoneSettings.h"
#include "platform/MainLoop.h"

namespace larkspire::car {
namespace {

using torvane::ort::OrtProfile;
using Kind = NetworkInterfaces::Address::Kind;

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
  settings.setKeepGPUAwake(true);
  EXPECT_EQ(defaults->boolean("keepGPUAwake"), true) << "an equal value is still written";
  EXPECT_EQ(notified, 0);
  settings.setPort(6000);
  settings.setDevice(OrtProfile::cpu);
  EXPECT_EQ(defaults->integer("port"), 6000);
  EXPECT_EQ(defaults->string("device"), "cpu");
  EXPECT_EQ(notified, 1);
  auto stores = settings.stores();
  stores.indexURL = "http://127.0.0.1:9/index.json";
  settings.setStores(stores);
  EXPECT_EQ(PhoneSettings(*defaults).stores().indexURL, "http://127.0.0.1:9/index.json");
}

TEST(PhoneSettingsTest, PortFieldsAndTitles) {
  const std::string refusal = "Enter a port from 1 to 65535.";
  struct Case {
    const char* text;
    std::variant<std::uint16_t, std::string> parsed;
  };
  for (const Case& c : {Case{"5599", std::uint16_t{5599}}, Case{"1", std::uint16_t{1}}, Case{"65535", std::uint16_t{65535}},
                        Case{"65536", refusal}, Case{"0", refusal}, Case{"", refusal}, Case{"-1", refusal},
                        Case{"18446744073709551617", refusal}, Case{"4294967297", refusal}, Case{"80a", refusal},
                        Case{" 80", refusal}}) {
    EXPECT_EQ(PhoneSettings::parsePort(c.text), c.parsed) << c.text;
  }
  EXPECT_EQ(title(OrtProfile::gpu), "gpu");
  EXPECT_EQ(title(OrtProfile::coreml), "GPU");
  EXPECT_EQ(title(OrtProfile::ane), "Neural Engine + GPU");
  EXPECT_EQ(title(OrtProfile::cpu), "CPU");
  EXPECT_EQ(title(OrtProfile::aneWhole), "ane-whole");
}

platform::net::InterfaceAddress up(std::string name, std::string address) { return {std::move(name), std::move(address), true, false, true}; }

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
  std::vector<std::pair<std::string, Kind>> seen;
  for (const auto& a : NetworkInterfaces::classify(table)) seen.emplace_back(a.interface, a.kind);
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
  NetworkInterfaces network([&] { return table; }, false);
  EXPECT_TRUE(network.addresses().empty());
  EXPECT_FALSE(network.cable());
  int notified = 0;
  network.observe([&] { ++notified; });
  table = {up("usb0", "192.168.60.2"), up("en0", "192.168.1.2")};
  network.refresh();
  network.refresh();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(network.cable()->address, "192.168.60.2");
  EXPECT_EQ(network.wifi()->interface, "en0");
}

TEST(NetworkInterfacesTest, ReadsThisMachinesTable) {
  // Loopback is up on every machine and is never listed; the read itself must not fail.
  const auto table = platform::net::interfaceAddresses();
  EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const auto& e) { return e.loopback && e.ipv4; }));
  for (const auto& a : NetworkInterfaces::classify(table)) EXPECT_NE(a.address, "127.0.0.1");
}

}  // namespace
}  // namespace larkspire::car
