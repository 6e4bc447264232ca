// The model server's Status screen on the web front over the real embedded server with the fake
// backend, for the browser test (the usage below says how it is steered).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneTestClient.h"
#include "platform/MainLoop.h"
#include "platform/Sha256.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using torvane::server::testing::Frame;
using torvane::server::testing::TestClient;
namespace Zavod = torvane::server::testing::Zavod;

// A socket bound to 127.0.0.1 at a port of the system's choice; it refuses connections until
// listen() and again after reset().
class LoopbackPort {
 public:
  LoopbackPort() { bind(0); }
  ~LoopbackPort() { ::close(fd_); }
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

// The zavod: on come(), accepts the server's dial, gets its model ready and sends frames until
// leave().
class PlayedZavod {
 public:
  PlayedZavod() {
    std::mt19937 random(7);
    model_.resize(4096);
    for (auto& byte : model_) byte = static_cast<std::uint8_t>(random());
    frameBytes_ = static_cast<std::size_t>(
        torvane::server::testing::tinySpec("", static_cast<std::int64_t>(model_.size())).inferReqBytes());
  }
  ~PlayedZavod() { leave(); }
  std::uint16_t port() const { return listener_.port(); }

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
    auto client = TestClient::accept(listener_.fd(), 30);
    platform::Sha256 hash;
    hash.update(std::string(model_.begin(), model_.end()));
    const std::string sha = hash.hexDigest();
    client->sendJSON(Zavod::helloReq, 1,
                     {{"client", {{"name", "dezove"}, {"nonce", 1}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}}}});
    if (client->receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");
    client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha}, {"nbytes", model_.size()}, {"frame_skip", 2}});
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
    std::vector<std::uint8_t> body(frameBytes_, 0);
    for (std::uint32_t frameID = 1; !stop_; ++frameID) {
      for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(frameID >> (8 * i));
      client->send(Zavod::inferReq, seq++, body);
      Frame reply;
      do reply = client->receive(10);
      while (reply.type != Zavod::inferResp);
      std::this_thread::sleep_for(50ms);
    }
    client->close();
  }

  LoopbackPort listener_;
  std::vector<std::uint8_t> model_;
  std::size_t frameBytes_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_status_live\n"
      "The model server's Status screen over the real embedded server with the fake backend. The server\n"
      "dials a zavod on 127.0.0.1 that this program plays: its port is bound from the start but refuses\n"
      "until the zavod is told to come. Prints its address, then reads one command a line on stdin:\n"
      "  launch  starts the server (it dials, and finds no zavod)\n"
      "  zavod   the zavod listens, greets over a USB 3 link, uploads a model and sends 20 frames a second\n"
      "  leave   the zavod hangs up and refuses again\n"
      "  fail    restarts the server with its listener on a port another socket holds, so it fails\n"
      "  free    lets go of that port, so the next start succeeds\n"
      "printing \"done COMMAND\" once each has run, and serves until SIGINT or SIGTERM.\n");
  using namespace larkspire::car;
  platform::MainLoop loop;
  testing_support::TempFolder folder("torvane-status-live");
  auto defaults = platform::UserDefaults::inMemory();
  // Every store address on loopback, where nothing answers.
  PhoneSettings(*defaults).setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
  PlayedZavod zavod;
  AppModelOptions options;
  options.defaults = defaults.get();
  options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
  options.watchInterfaces = false;
  options.server.backend = [](const PhoneSettings&) { return std::make_shared<torvane::server::testing::FakeBackend>(); };
  options.server.cacheDirectory = folder / "cache";
  options.server.listenHost = "127.0.0.1";
  options.server.zavodDial = {"127.0.0.1", zavod.port()};
  options.server.dialAlways = true;
  TorvaneHost host(std::move(options));
  std::optional<LoopbackPort> held;

  platform::ui::Host window(host.screen());
  platform::web::WebFront front({});
  front.addWindow("/", window);

  auto run = [&](const std::string& command) {
    AppModel& app = host.app();
    if (command == "launch") {
      host.launch();
      host.scenePhaseChanged(platform::ui::ScenePhase::active);
    } else if (command == "zavod") {
      zavod.come();
    } else if (command == "leave") {
      zavod.leave();
    } else if (command == "fail") {
      held.emplace();
      held->listen();
      app.settings().setPort(held->port());
      app.settings().setDeveloper(true);
      app.server().restart();
    } else if (command == "free") {
      held.reset();
    }
    std::printf("done %s\n", command.c_str());
    std::fflush(stdout);
  };
  std::thread reader([&loop, &run] {
    std::string line;
    while (std::getline(std::cin, line)) loop.post([&run, line] { run(line); });
  });
  reader.detach();
  const int status = testing_support::serveUntilSignalled(loop, front);
  host.terminate();
  loop.runUntil([&] { return host.waitForServer(0ms); }, 10s);
  zavod.leave();
  return status;
}
