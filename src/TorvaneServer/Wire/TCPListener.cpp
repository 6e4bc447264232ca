/*
 * Opens a listening socket and turns incoming connections into TCPTransport objects. The
 * constructor tries the dual-stack socket if asked, then the IPv4 host, and throws when neither
 * can listen. acceptConnection() polls in short turns without the lock, then takes the lock to
 * check closed_ and accept, so close() can run in between from another thread. accept() hands the
 * new descriptor to a transport, which closes it.
 */
#include "TorvaneServer/Wire/TCPListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "TorvaneServer/Wire/Sys.h"

namespace torvane::server {

namespace {

// A listening socket of `family` bound to `address`, or -1 with errno naming the failure.
// Room for a burst of connections while the accept thread hands the previous one over; a full
// queue drops new connections' first packets, and their senders retry only after a second.
constexpr int acceptBacklog = 128;

int listenOn(const sockaddr* address, socklen_t length, int family) {
  int fd = ::socket(family, Sys::stream, 0);
  if (fd < 0) return -1;
  Sys::set(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  // With V6ONLY off the one IPv6 socket also takes IPv4 connections, whose peers appear as mapped
  // addresses.
  if (family == AF_INET6) Sys::set(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
  if (::bind(fd, address, length) != 0 || Sys::listen(fd, acceptBacklog) != 0) {
    // Closing may change errno, which the constructor reads for its error text.
    int error = errno;
    Sys::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

TCPListener::TCPListener(const std::string& host, std::uint16_t port, bool dualStack) {
  int fd = -1;
  if (dualStack) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_any;
    fd = listenOn(reinterpret_cast<sockaddr*>(&v6), sizeof v6, AF_INET6);
  }
  // Also reached when the dual-stack socket failed, for instance on a system without IPv6; host
  // then decides the address.
  if (fd < 0) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
      fd = listenOn(reinterpret_cast<sockaddr*>(&v4), sizeof v4, AF_INET);
    } else {
      errno = EINVAL;
    }
  }
  if (fd < 0) {
    std::string where = dualStack ? "port " : host + ":";
    throw LinkError::closed("could not listen on " + where + std::to_string(port) + ": " + std::strerror(errno));
  }
  int flags = ::fcntl(fd, F_GETFL);
  // A connection can vanish between poll() and accept(); a blocking accept would then hold lock_
  // and stall close().
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port_ = peer(reinterpret_cast<sockaddr*>(&bound)).port;
  }
  fd_ = fd;
}

TCPListener::~TCPListener() { close(); }

void TCPListener::close() {
  // Closing under the lock keeps accept() from being called on a descriptor number the system has
  // already given to something else.
  std::lock_guard lock(lock_);
  if (closed_) return;
  closed_ = true;
  Sys::shutdown(fd_);
  Sys::close(fd_);
}

TCPListener::Peer TCPListener::peer(const sockaddr* address) {
  socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char host[1025] = {};
  char service[32] = {};
  (void)::getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  Peer result{host, 0};
  std::uint16_t port = 0;
  const char* end = service + std::strlen(service);
  auto parsed = std::from_chars(service, end, port);
  // The port stays 0 unless the whole text is a number that fits 16 bits.
  if (parsed.ec == std::errc() && parsed.ptr == end) result.port = port;
  return result;
}

std::optional<TCPListener::Accepted> TCPListener::acceptConnection() {
  for (;;) {
    int fd;
    {
      std::lock_guard lock(lock_);
      if (closed_) return std::nullopt;
      fd = fd_;
    }
    pollfd entry{fd, POLLIN, 0};
    // The 250 ms limit brings the loop back to the closed_ check even if no connection comes.
    int ready = ::poll(&entry, 1, 250);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) continue;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return std::nullopt;
    sockaddr_storage address{};
    std::uint32_t length = sizeof address;
    int accepted;
    int error;
    {
      std::lock_guard lock(lock_);
      if (closed_) return std::nullopt;
      accepted = Sys::accept(fd_, reinterpret_cast<sockaddr*>(&address), &length);
      error = errno;
    }
    if (accepted < 0) {
      // These concern one connection or an interrupted call, not the listener, so the loop goes
      // on.
      if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    int flags = ::fcntl(accepted, F_GETFL);
    // The transport takes EAGAIN for an expired time-out, so its socket must block; an inherited
    // O_NONBLOCK has to go.
    if (flags >= 0) ::fcntl(accepted, F_SETFL, flags & ~O_NONBLOCK);
    Peer p = peer(reinterpret_cast<sockaddr*>(&address));
    return Accepted{accepted, p.host + ":" + std::to_string(p.port), p.host};
  }
}

std::shared_ptr<TCPTransport> TCPListener::accept() {
  auto accepted = acceptConnection();
  if (!accepted) return nullptr;
  return std::make_shared<TCPTransport>(accepted->fd, accepted->peer);
}

}  // namespace torvane::server
