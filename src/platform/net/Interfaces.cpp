/*
 * Lists the machine's IPv4 and IPv6 interface addresses as numeric text, and runs a thread that
 * reports changes of links or IPv4 addresses. The thread sleeps in poll on two descriptors: a
 * netlink socket that the kernel sends change messages to, and a pipe the destructor writes to as
 * its stop signal. The messages are not parsed: a burst is drained into one onChange call, and
 * interfaceAddresses gives the new table.
 */
#include "platform/net/Interfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::net {

std::vector<InterfaceAddress> interfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || !list) return result;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::array<char, NI_MAXHOST> host{};
    if (::getnameinfo(entry->ifa_addr, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) continue;
    // An interface with two addresses gives two entries under the same name.
    result.push_back({entry->ifa_name, host.data(), (entry->ifa_flags & IFF_UP) != 0,
                      (entry->ifa_flags & IFF_LOOPBACK) != 0, family == AF_INET});
  }
  ::freeifaddrs(list);
  return result;
}

InterfaceWatch::InterfaceWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_ >= 0) {
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(socket_);
      socket_ = -1;
    }
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
  }
  // Without both descriptors no thread starts: run() waits with no time limit, so the destructor's
  // join needs the pipe to end it.
  if (socket_ >= 0 && wake_[0] >= 0) thread_ = std::thread([this] { run(); });
}

InterfaceWatch::~InterfaceWatch() {
  if (wake_[1] >= 0) {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
  }
  // Joined before the closes, so run() never polls a closed descriptor. This also waits for an
  // onChange in progress, so the watch must not be destroyed from inside that callback.
  if (thread_.joinable()) thread_.join();
  for (const int fd : {socket_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void InterfaceWatch::run() {
  std::array<char, 8192> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{socket_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before the socket, so a change that arrives together with it is not
    // reported.
    if (fds[1].revents != 0) return;
    bool changed = false;
    for (;;) {
      const auto n = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (n < 0) {
        // An overrun lost messages: something changed, and the next read of the table tells what.
        if (errno == ENOBUFS) {
          changed = true;
          continue;
        }
        break;  // drained
      }
      if (n > 0) changed = true;
    }
    if (changed) onChange_();
  }
}

}  // namespace platform::net
