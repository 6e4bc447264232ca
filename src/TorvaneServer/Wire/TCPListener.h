#pragma once
// The model server's listening TCP socket: binds a host and port (or every IPv6 and IPv4
// address with dual stack), reports the port it got, and hands out accepted connections as TCP
// transports through a polling accept that close() from another thread stops within 250 ms.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TorvaneServer/Wire/TCPTransport.h"

struct sockaddr;

namespace torvane::server {

class TCPListener {
 public:
  // Throws LinkError::closed("could not listen on ...").
  TCPListener(const std::string& host, std::uint16_t port, bool dualStack = false);
  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // The port bound, read back after binding (port 0 asks the system for one).
  std::uint16_t port() const { return port_; }
  // The next connection, or nullptr once the listener is closed or broken.
  std::shared_ptr<TCPTransport> accept();
  void close();

  struct Peer {
    std::string host;
    std::uint16_t port = 0;
  };
  // Numeric host and port of a socket address.
  static Peer peer(const sockaddr* address);

 private:
  struct Accepted {
    int fd;
    std::string peer;
    std::string host;
  };
  std::optional<Accepted> acceptConnection();

  std::uint16_t port_ = 0;
  int fd_ = -1;
  std::mutex lock_;
  bool closed_ = false;
};

}  // namespace torvane::server
