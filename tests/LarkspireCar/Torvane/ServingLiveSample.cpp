// The model server's tabs on the web front over the real embedded server with the fake backend,
// serving a zavod the program plays on loopback, with a model store on loopback, for the
// browser test of what the screens say while models fail, switch and go (the usage below says
// how it is steered).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "TorvaneUI/ModelsScreen.h"
#include "fakes/FakeModelStore.h"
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
namespace fs = std::filesystem;

// The bytes of the model named `name`: the same for the same name.
std::vector<std::uint8_t> modelBytes(const std::string& name, std::size_t count = 4096) {
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string sha256Of(const std::vector<std::uint8_t>& bytes) {
  platform::Sha256 hash;
  hash.update(std::string(bytes.begin(), bytes.end()));
  return hash.hexDigest();
}

// The fake backend, refusing to load the models it is told of (as the runtime refuses a model
// with an operator it does not have).
class PickyBackend : public torvane::server::testing::FakeBackend {
 public:
  void refuse(const std::string& sha256) {
    std::lock_guard guard(lock_);
    refused_.insert(sha256.substr(0, 16));
  }
  std::shared_ptr<torvane::server::Engine> load(const fs::path& artifact, const torvane::server::Progress& report) override {
    {
      std::lock_guard guard(lock_);
      if (refused_.contains(artifact.filename().string().substr(0, 16))) {
        throw torvane::server::HostError::failed("Load model from model.onnx failed: Fused is not a registered function/op");
      }
    }
    return FakeBackend::load(artifact, report);
  }

 private:
  std::mutex lock_;
  std::set<std::string> refused_;
};

// A socket bound to 127.0.0.1 at a port of the system's choice; it refuses connections until
// listen() and again after reset().
class LoopbackPort {
 public:
  LoopbackPort() { bind(0); }
  ~LoopbackPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void listen() { ::listen(fd_, 4); }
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

// The zavod: on come(), accepts the server's dial, gets its model ready and sends 20 frames a
// second until leave(), whatever answers them.
class PlayedZavod {
 public:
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
    const auto model = modelBytes("zavod");
    auto client = TestClient::accept(listener_.fd(), 30);
    client->sendJSON(Zavod::helloReq, 1,
                     {{"client", {{"name", "dezove"}, {"nonce", ++nonce_}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}}}});
    if (client->receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");
    client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha256Of(model)}, {"nbytes", model.size()}, {"frame_skip", 2}});
    std::uint32_t seq = 3;
    for (bool ready = false; !ready && !stop_;) {
      Frame frame = client->receive(60);
      if (frame.type != Zavod::engineResp) continue;
      const std::string state = frame.json().value("state", "");
      if (state == "failed") throw std::runtime_error("the engine failed");
      if (state == "need_upload") {
        client->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model));
        client->send(Zavod::uploadDone, seq++);
      }
      ready = state == "ready";
    }
    const auto bytes = static_cast<std::size_t>(
        torvane::server::testing::tinySpec("", static_cast<std::int64_t>(model.size())).inferReqBytes());
    std::vector<std::uint8_t> body(bytes, 0);
    for (std::uint32_t frameID = 1; !stop_; ++frameID) {
      for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(frameID >> (8 * i));
      client->send(Zavod::inferReq, seq++, body);
      Frame reply;
      do reply = client->receive(10);
      while (reply.type != Zavod::inferResp && reply.type != Zavod::error);
      std::this_thread::sleep_for(50ms);
    }
    client->close();
  }

  LoopbackPort listener_;
  std::atomic<bool> stop_{false};
  int nonce_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_serving_live\n"
      "The model server's tabs over the real embedded server with the fake backend and a model store on\n"
      "127.0.0.1 whose index lists \"Small Driving Model\" (which no store has) and \"Huge Model\" (5 GiB).\n"
      "The server dials a zavod on 127.0.0.1 that this program plays. Prints its address, then reads one\n"
      "command a line on stdin:\n"
      "  launch        starts the server\n"
      "  zavod         the zavod greets, gets its model ready and sends 20 frames a second\n"
      "  leave         the zavod hangs up\n"
      "  import NAME   adds NAME.onnx as the Models screen does (the bytes follow from the name)\n"
      "  refuse NAME   the engine refuses to load NAME's model from now on\n"
      "printing \"done COMMAND\" once each has run, and serves until SIGINT or SIGTERM.\n");
  using namespace larkspire::car;
  platform::MainLoop loop;
  testing_support::TempFolder folder("torvane-serving-live");
  fakes::FakeModelStore store;
  const auto listed = modelBytes("Small Driving Model");
  const std::string listedSHA = sha256Of(listed);
  const std::string hugeSHA = std::string(32, 'c') + std::string(32, 'd');
  nlohmann::json models = nlohmann::json::array();
  models.push_back({{"ref", listedSHA.substr(0, 40)}, {"oid", listedSHA}, {"size", listed.size()}, {"name", "Small Driving Model"}});
  models.push_back({{"ref", hugeSHA.substr(0, 40)}, {"oid", hugeSHA}, {"size", std::int64_t{5} << 30}, {"name", "Huge Model"}});
  store.setIndex(nlohmann::json{{"schema", 1}, {"models", models}, {"default", listedSHA.substr(0, 40)}}.dump());
  auto defaults = platform::UserDefaults::inMemory();
  PhoneSettings(*defaults).setStores({store.indexURL(), store.modelHub(), store.codeHost()});
  PlayedZavod zavod;
  auto backend = std::make_shared<PickyBackend>();
  AppModelOptions options;
  options.defaults = defaults.get();
  options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
  options.watchInterfaces = false;
  options.server.backend = [backend](const PhoneSettings&) { return backend; };
  options.server.cacheDirectory = folder / "cache";
  options.server.listenHost = "127.0.0.1";
  options.server.importStaging = folder / "staging";
  options.server.zavodDial = {"127.0.0.1", zavod.port()};
  options.server.dialAlways = true;
  TorvaneHost host(std::move(options));
  // The screens that stage imports stay until the program ends, so each import completes.
  std::vector<std::unique_ptr<torvane::ui::ModelsScreen>> importers;

  platform::ui::Host window(host.screen());
  platform::web::WebFront front({});
  front.addWindow("/", window);

  auto run = [&](const std::string& line) {
    AppModel& app = host.app();
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string name = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "launch") {
      host.launch();
      host.scenePhaseChanged(platform::ui::ScenePhase::active);
    } else if (command == "zavod") {
      zavod.come();
    } else if (command == "leave") {
      zavod.leave();
    } else if (command == "import" && !name.empty()) {
      const auto bytes = modelBytes(name);
      const fs::path picked = folder / "picked";
      fs::create_directories(picked);
      std::ofstream(picked / (name + ".onnx"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      importers.push_back(std::make_unique<torvane::ui::ModelsScreen>(
          torvane::ui::ModelsScreen::Source{&app.models(), [](const std::string&) {}, folder / "staging", "computer"}));
      importers.back()->stageImport(picked / (name + ".onnx"));
    } else if (command == "refuse" && !name.empty()) {
      backend->refuse(sha256Of(modelBytes(name)));
    }
    std::printf("done %s\n", line.c_str());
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
