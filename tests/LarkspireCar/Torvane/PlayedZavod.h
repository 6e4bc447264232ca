#pragma once
// The zavod a model-server sample plays on loopback for its browser test: a port the server
// dials, and a zavod that answers it, gets its model ready and sends frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneTestClient.h"
#include "platform/Sha256.h"

namespace larkspire::car::testing {

// A socket bound to 127.0.0.1 at a port of the system's choice; it refuses connections until
// listen() and again after reset().
class LoopbackPort {
 public:
  LoopbackPort() { bind(0); }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void listen() { ::listen(fd_, 4); }
  // A fresh socket on the same port, not listening.
  void reset() {
    ::close(fd_);
    bind(port_);
  }

 private:
  void bind(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

inline std::string sha256Of(const std::vector<std::uint8_t>& bytes) {
  platform::Sha256 hash;
  hash.update(std::string(bytes.begin(), bytes.end()));
  return hash.hexDigest();
}

// The zavod: on come(), accepts the server's dial, greets over a USB 3 link, gets `model` ready
// (uploading it when asked) and sends 20 frames a second, whatever answers them, until leave().
// Asked again for its model while it sends frames ("need_upload" sent unasked), it uploads it
// again only when told to (uploadOnPush).
class PlayedZavod {
 public:
  explicit PlayedZavod(std::vector<std::uint8_t> model) : model_(std::move(model)) {}
  ~PlayedZavod() { leave(); }
  std::uint16_t port() const { return listener_.port(); }
  void uploadOnPush(bool uploads) { uploadsOnPush_ = uploads; }

  void come() {
    if (thread_.joinable()) return;
    stop_ = false;
    listener_.listen();
    thread_ = std::thread([this] {
      try {
        serve();
      } catch (const std::exception& e) {
        std::cerr << "zavod: " << e.what() << "\n";
      }
    });
  }
  void leave() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listener_.reset();
  }

 private:
  void serve() {
    namespace Zavod = torvane::server::testing::Zavod;
    using torvane::server::testing::Frame;
    auto client = torvane::server::testing::TestClient::accept(listener_.fd(), 30);
    client->sendJSON(Zavod::helloReq, 1,
                     {{"client", {{"name", "dezove"}, {"nonce", ++nonce_}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}}}});
    if (client->receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");
    client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha256Of(model_)}, {"nbytes", model_.size()}, {"frame_skip", 2}});
    std::uint32_t seq = 3;
    for (bool ready = false; !ready && !stop_;) {
      Frame frame = client->receive(60);
      if (frame.type != Zavod::engineResp) continue;
      const std::string state = frame.json().value("state", "");
      if (state == "failed") throw std::runtime_error("the engine failed");
      if (state == "need_upload") {
        client->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model_));
        client->send(Zavod::uploadDone, seq++);
      }
      ready = state == "ready";
    }
    const auto bytes = static_cast<std::size_t>(
        torvane::server::testing::tinySpec("", static_cast<std::int64_t>(model_.size())).inferReqBytes());
    std::vector<std::uint8_t> body(bytes, 0);
    for (std::uint32_t frameID = 1; !stop_; ++frameID) {
      for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(frameID >> (8 * i));
      client->send(Zavod::inferReq, seq++, body);
      for (Frame reply = client->receive(10); reply.type != Zavod::inferResp && reply.type != Zavod::error;
           reply = client->receive(10)) {
        if (reply.type == Zavod::engineResp && reply.json().value("state", "") == "need_upload" && uploadsOnPush_) {
          client->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model_));
          client->send(Zavod::uploadDone, seq++);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client->close();
  }

  LoopbackPort listener_;
  std::vector<std::uint8_t> model_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> uploadsOnPush_{false};
  int nonce_ = 0;
  std::thread thread_;
};

}  // namespace larkspire::car::testing
