#pragma once
// A slow link for tests: a loopback TCP proxy in front of a server whose replies pass only as
// fast as the test lets them. The test grants bytes (so many a second of the clock the client's
// deadlines run on, a virtual one included), waits until they have passed, and moves its clock
// on: the link's rate is exact in that clock however loaded the machine is. What the client
// sends passes at once. Every connection is proxied on threads of its own.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SlowLink {
 public:
  explicit SlowLink(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("the slow link cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept(); });
  }
  ~SlowLink() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : pumps_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  std::uint16_t port() const { return port_; }

  // Lets `bytes` more of the replies through.
  void grant(std::uint64_t bytes) {
    {
      std::lock_guard guard(lock_);
      granted_ += bytes;
    }
    changed_.notify_all();
  }
  // The bytes granted so far, and those of them passed to the client (in its socket's buffer
  // once counted).
  std::uint64_t granted() const {
    std::lock_guard guard(lock_);
    return granted_;
  }
  std::uint64_t passed() const { return passed_.load(); }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void accept() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = loopback(upstreamPort_);
      if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (upstream >= 0) ::close(upstream);
        continue;
      }
      std::lock_guard guard(lock_);
      if (stopping_) {
        ::close(client);
        ::close(upstream);
        return;
      }
      sockets_.push_back(client);
      sockets_.push_back(upstream);
      pumps_.emplace_back([client, upstream] {
        char buffer[16384];
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;)
          if (!writeAll(upstream, buffer, static_cast<std::size_t>(n))) break;
        ::shutdown(upstream, SHUT_WR);
      });
      pumps_.emplace_back([this, client, upstream] { reply(upstream, client); });
    }
  }

  void reply(int from, int to) {
    std::vector<char> buffer(65536);
    for (;;) {
      // The bytes this connection may pass are taken from the grant first, so connections
      // that share the link never pass more than it granted together.
      std::uint64_t taken = 0;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return stopping_ || granted_ > taken_; });
        if (stopping_) return;
        taken = std::min<std::uint64_t>(granted_ - taken_, buffer.size());
        taken_ += taken;
      }
      const ssize_t n = ::read(from, buffer.data(), taken);
      const std::uint64_t read = n > 0 ? static_cast<std::uint64_t>(n) : 0;
      if (read < taken) {
        std::lock_guard guard(lock_);
        taken_ -= taken - read;
      }
      changed_.notify_all();
      if (n <= 0) break;
      if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) break;
      passed_ += read;
    }
    ::shutdown(to, SHUT_WR);
  }

  static bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  const std::uint16_t upstreamPort_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> pumps_;  // joined at the end
  std::vector<int> sockets_;        // closed at the end
  std::uint64_t granted_ = 0;
  std::uint64_t taken_ = 0;  // granted bytes some connection is passing or has passed
  std::atomic<std::uint64_t> passed_{0};
  bool stopping_ = false;
};

}  // namespace testing_support
