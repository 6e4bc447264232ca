/*
 * Turns the system's interface table into a sorted list of classified IPv4 addresses and keeps
 * that list current. Each refresh passes the reader's entries through classify and hands the
 * result to set; a null reader counts as an empty table. The watch's callback does no reading
 * itself but posts a refresh to the main loop. The lookups for the cable and for Wi-Fi return the
 * first address of their kind, so the sort order decides which one wins.
 */
#include "LarkspireCar/Torvane/NetworkInterfaces.h"

#include <algorithm>

#include "TorvaneKit/LinkMedium.h"
#include "platform/MainLoop.h"

namespace larkspire::car {

using Kind = NetworkInterfaces::Address::Kind;

const std::string& NetworkInterfaces::cableNetwork() { return torvane::linkMedium::cableNetwork(); }

NetworkInterfaces::NetworkInterfaces(Reader reader, bool watch)
    : reader_(std::move(reader)), self_(std::make_shared<NetworkInterfaces*>(this)) {
  refresh();
  if (watch) {
    // A posted refresh can still be queued when this object is destroyed. Its self_ goes with it,
    // so the lock then fails and the refresh does nothing.
    std::weak_ptr<NetworkInterfaces*> weak = self_;
    auto& loop = platform::MainLoop::current();
    watch_ = std::make_unique<platform::net::InterfaceWatch>([weak, &loop] {
      loop.post([weak] {
        if (auto self = weak.lock()) (*self)->refresh();
      });
    });
  }
}

NetworkInterfaces::~NetworkInterfaces() = default;

std::optional<NetworkInterfaces::Address> NetworkInterfaces::cable() const {
  for (const auto& a : addresses_) {
    if (a.kind == Kind::cable) return a;
  }
  return std::nullopt;
}

std::optional<NetworkInterfaces::Address> NetworkInterfaces::wifi() const {
  for (const auto& a : addresses_) {
    if (a.kind == Kind::wifi) return a;
  }
  return std::nullopt;
}

void NetworkInterfaces::refresh() { set(addresses_, classify(reader_ ? reader_() : std::vector<platform::net::InterfaceAddress>{})); }

std::vector<NetworkInterfaces::Address> NetworkInterfaces::classify(
    const std::vector<platform::net::InterfaceAddress>& entries) {
  static constexpr std::string_view dropped[] = {"pdp_ip", "utun", "ipsec", "awdl", "llw"};
  std::vector<Address> result;
  for (const auto& entry : entries) {
    if (!entry.up || entry.loopback || !entry.ipv4 || entry.address.empty()) continue;
    const std::string_view name = entry.interface;
    Kind kind;
    if (entry.address.starts_with(cableNetwork())) {
      kind = Kind::cable;
    } else if (name == "en0" || name.starts_with("wl")) {
      // The phone's Wi-Fi is en0; a Linux machine names its wireless links wl*.
      kind = Kind::wifi;
    } else if (name.starts_with("bridge")) {
      kind = Kind::hotspot;
    } else if (std::any_of(std::begin(dropped), std::end(dropped), [&](auto p) { return name.starts_with(p); })) {
      continue;
    } else {
      kind = Kind::other;
    }
    result.push_back({entry.interface, entry.address, kind});
  }
  // Kinds compare by their enum values, so renumbering Kind reorders the list.
  std::stable_sort(result.begin(), result.end(), [](const Address& a, const Address& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.interface < b.interface;
  });
  return result;
}

std::string_view title(Kind kind) {
  switch (kind) {
    case Kind::cable: return "USB";
    case Kind::hotspot: return "Personal Hotspot";
    case Kind::wifi: return "Wi-Fi";
    case Kind::other: return "Other";
  }
  return "Other";
}

std::string_view symbol(Kind kind) {
  switch (kind) {
    case Kind::cable: return "cable.connector";
    case Kind::hotspot: return "personalhotspot";
    case Kind::wifi: return "wifi";
    case Kind::other: return "network";
  }
  return "network";
}

}  // namespace larkspire::car
