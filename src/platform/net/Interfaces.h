#pragma once
// The machine's network interface addresses (getifaddrs) and a watch that tells when they
// change (a netlink route socket), the stand-in for the phone's interface table and its
// network-path monitor.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::net {

struct InterfaceAddress {
  std::string interface;
  std::string address;  // numeric host text
  bool up = false;
  bool loopback = false;
  bool ipv4 = false;
  bool operator==(const InterfaceAddress&) const = default;
};

// Every entry that carries an IPv4 or IPv6 address, in the system's order; empty when the
// query fails.
std::vector<InterfaceAddress> interfaceAddresses();

// Calls `onChange` on a thread of its own after every change of a link or an IPv4 address.
// Stops (and joins its thread) when destroyed. Without netlink it never calls.
class InterfaceWatch {
 public:
  explicit InterfaceWatch(std::function<void()> onChange);
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

 private:
  void run();
  std::function<void()> onChange_;
  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform::net
