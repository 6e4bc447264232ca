#pragma once
// The machine's IPv4 addresses, each classified by the link it is on, read at creation, after
// every change the interface watch reports and on refresh(). `cable()` answers whether the
// machine is on the USB-C cable link to the zavod (an address in 192.168.60.x). Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Observable.h"
#include "platform/net/Interfaces.h"

namespace larkspire::car {

class NetworkInterfaces final : public platform::Observable {
 public:
  struct Address {
    // Ordered as listed: the cable first.
    enum class Kind { cable = 0, hotspot = 1, wifi = 2, other = 3 };
    std::string interface;
    std::string address;
    Kind kind = Kind::other;
    // "en0-192.168.1.23".
    std::string id() const { return interface + "-" + address; }
    bool operator==(const Address&) const = default;
  };
  using Reader = std::function<std::vector<platform::net::InterfaceAddress>()>;

  // The zavod's own address on the cable link, and the cable network's prefix.
  static constexpr std::string_view zavodAddress = "192.168.60.1";
  static const std::string& cableNetwork();

  // `reader` reads the interface table (the system's by default); `watch` follows its changes.
  explicit NetworkInterfaces(Reader reader = platform::net::interfaceAddresses, bool watch = true);
  ~NetworkInterfaces() override;

  const std::vector<Address>& addresses() const { return addresses_; }
  std::optional<Address> cable() const;
  std::optional<Address> wifi() const;
  // Reads the table again; observers hear of it only when the list changed.
  void refresh();

  // Up, not loopback, IPv4 entries classified and sorted by kind, then interface name (ties in
  // the table's order).
  static std::vector<Address> classify(const std::vector<platform::net::InterfaceAddress>& entries);

 private:
  Reader reader_;
  std::vector<Address> addresses_;
  std::shared_ptr<NetworkInterfaces*> self_;
  std::unique_ptr<platform::net::InterfaceWatch> watch_;
};

std::string_view title(NetworkInterfaces::Address::Kind kind);
std::string_view symbol(NetworkInterfaces::Address::Kind kind);

}  // namespace larkspire::car
