// larkspire-car stopped or killed while its model server prepares a zavod's model, on the CPU
// runtime, held at the pauses a test may set (platform/TestPause.h) where the runtime takes
// seconds for a large model or where an artifact takes its place: a stop ends within the
// signal's time and leaves nothing a clean stop would not, and a kill leaves nothing the next
// start does not sweep.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TorvaneORT/ServedModel.h"
#include "support/AppProcess.h"
#include "support/PausePipe.h"
#include "support/TempFolder.h"

namespace larkspire::car::stopping {
namespace {

using namespace std::chrono_literals;
using namespace torvane::ort::testing;
namespace fs = std::filesystem;
namespace Zavod = torvane::server::testing::Zavod;

// A zavod listening on loopback for the app to dial.
class ZavodListener {
 public:
  ZavodListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("no listener for the zavod");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ZavodListener() { ::close(fd_); }
  ZavodListener(const ZavodListener&) = delete;
  ZavodListener& operator=(const ZavodListener&) = delete;

  std::unique_ptr<TestClient> accept() { return TestClient::accept(fd_, 60); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The zavod's greeting and its engine request; gives the engine reply and the next sequence
// number.
std::pair<nlohmann::json, std::uint32_t> ask(TestClient& zavod, const std::vector<std::uint8_t>& model) {
  zavod.sendJSON(Zavod::helloReq, 1, nlohmann::json::object());
  while (zavod.receive(30).type != Zavod::helloResp) {
  }
  zavod.sendJSON(Zavod::engineReq, 2, {{"sha256", sha256Of(model)}, {"nbytes", model.size()}, {"frame_skip", 2}});
  for (;;) {
    Frame frame = zavod.receive(30);
    if (frame.type == Zavod::engineResp) return {frame.json(), 3};
  }
}

// The zavod's greeting and engine request, answered "need_upload", and the whole model sent.
void upload(TestClient& zavod, const std::vector<std::uint8_t>& model) {
  auto [reply, seq] = ask(zavod, model);
  ASSERT_EQ(reply.value("state", ""), "need_upload");
  zavod.send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model));
  zavod.send(Zavod::uploadDone, seq++);
}

// Until the engine reply that says "ready" or "failed": that reply.
nlohmann::json outcome(TestClient& zavod) {
  for (;;) {
    Frame frame = zavod.receive(120);
    if (frame.type != Zavod::engineResp) continue;
    const std::string state = frame.json().value("state", "");
    if (state == "ready" || state == "failed") return frame.json();
  }
}

class AppStop : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDrivingModel(home / "driving.onnx", true);
    model = readBytes(home / "driving.onnx");
  }

  // The app dialling the zavod, with `environment` beside its own.
  std::unique_ptr<testing_support::AppProcess> start(std::vector<std::string> environment = {}) {
    testing_support::AppLaunch launch;
    // Every peer on loopback, and the zavod dialled always (in place of the cable's).
    launch.appPeers = false;
    for (const std::string& argument : testing_support::loopbackAppArguments()) {
      if (!launch.arguments.empty() && launch.arguments.back() == "--torvane-cable-dial") {
        launch.arguments.back() = "--torvane-dial";
        launch.arguments.push_back(zavod.address());
      } else {
        launch.arguments.push_back(argument);
      }
    }
    launch.errorOutput = log;
    launch.environment = std::move(environment);
    return std::make_unique<testing_support::AppProcess>(LARKSPIRE_CAR_EXE, home, launch);
  }

  // The names in one of the cache's folders, those a start sweeps first.
  std::vector<std::string> namesIn(const char* folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache / folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> buildFolders() const {
    auto names = namesIn("engines");
    std::erase_if(names, [](const std::string& name) { return name.rfind("tmp", 0) != 0; });
    return names;
  }
  std::string appLog() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << appLog();
  }

  testing_support::TempFolder home{"larkspire-app-stop"};
  const fs::path log = home / "app.log";
  const fs::path cache = home / "data" / "larkspire" / "Torvane" / "cache";
  ZavodListener zavod;
  std::vector<std::uint8_t> model;
};

// SIGTERM while the engine checks a verified upload by loading it, SIGHUP while the start loads
// the engine loaded last: the app ends within the signal's time by itself (exit status 0: 1 is
// the signal thread's own end 1.5 s after the signal), the build folder is gone, and the upload
// is the zavod's partial upload again, whole, which the next start has checked and built.
TEST_F(AppStop, AStopWhileTheEngineLoadsEndsInTimeAndLeavesNothingToRecover) {
  struct Case {
    const char* load;
    int signal;
    bool ofTheUpload;  // else the engine loaded last, loaded as the server starts
  };
  const Case cases[] = {{"the check of an uploaded model", SIGTERM, true},
                        {"the engine loaded last", SIGHUP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load);
    fs::remove_all(cache);
    fs::remove(log);
    if (!c.ofTheUpload) {
      auto app = start();
      auto client = zavod.accept();
      ASSERT_NO_FATAL_FAILURE(upload(*client, model));
      ASSERT_EQ(outcome(*client).value("state", ""), "ready");
      ASSERT_EQ(app->terminate(10s)->status, 0);
    }
    const auto artifacts = namesIn("engines");

    testing_support::PausePipe pause("LARKSPIRE_TEST_PAUSE_IN_ENGINE_LOAD", home / "pause");
    auto app = start({pause.environment()});
    std::unique_ptr<TestClient> client;
    if (c.ofTheUpload) {
      client = zavod.accept();
      ASSERT_NO_FATAL_FAILURE(upload(*client, model));
    }
    ASSERT_TRUE(pause.waitForPause(120s)) << "the engine never loaded";
    const auto ended = app->terminate(10s, c.signal);
    pause.release();
    ASSERT_TRUE(ended) << "the app did not end";
    EXPECT_EQ(ended->status, 0) << "it did not end by itself within the signal's time, but after " << ended->took.count()
                                << " ms";
    EXPECT_EQ(appLog().find("did not end within"), std::string::npos);
    EXPECT_EQ(buildFolders(), std::vector<std::string>{});
    for (const std::string& name : namesIn("models")) {
      EXPECT_FALSE(name.ends_with(".arrived")) << "an upload was left on its way to its place: " << name;
    }
    if (!c.ofTheUpload) {
      EXPECT_EQ(namesIn("engines"), artifacts) << "the artifact and its sidecar stay as they were";
      continue;
    }
    EXPECT_EQ(fs::file_size(cache / "models" / ("." + sha256Of(model) + ".upload")), model.size());

    app = start();
    client = zavod.accept();
    auto [reply, seq] = ask(*client, model);
    EXPECT_EQ(reply.value("state", ""), "need_upload");
    EXPECT_EQ(reply.value("detail", ""), "have " + std::to_string(model.size()) + " of the model");
    client->send(Zavod::uploadDone, seq++);
    EXPECT_EQ(outcome(*client).value("state", ""), "ready");
    EXPECT_EQ(app->terminate(10s)->status, 0);
  }
}

// A kill where the artifact of a model just prepared takes its place, after its sidecar and
// before its name: the next start sweeps what it left before it lists anything (the zavod is
// told of no prepared engine), and prepares the model again from its file, whole.
TEST_F(AppStop, AnArtifactAKillLeftHalfInPlaceIsSweptAtTheNextStartAndPreparedAgain) {
  {
    testing_support::PausePipe pause("LARKSPIRE_TEST_PAUSE_BEFORE_ARTIFACT_NAME", home / "pause");
    auto app = start({pause.environment()});
    auto client = zavod.accept();
    ASSERT_NO_FATAL_FAILURE(upload(*client, model));
    ASSERT_EQ(outcome(*client).value("state", ""), "ready");
    ASSERT_TRUE(pause.waitForPause(60s)) << "the artifact never took its place";
    ASSERT_TRUE(app->terminate(10s, SIGKILL));
  }

  auto app = start();
  auto client = zavod.accept();
  // The server has started, and opened its cache: only whole artifacts are left, none here.
  EXPECT_EQ(namesIn("engines"), std::vector<std::string>{});
  client->sendJSON(Zavod::helloReq, 1, nlohmann::json::object());
  Frame hello = client->receive(30);
  while (hello.type != Zavod::helloResp) hello = client->receive(30);
  EXPECT_EQ(hello.json().value("cached_models", nlohmann::json()), nlohmann::json::array());
  client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha256Of(model)}, {"nbytes", model.size()}, {"frame_skip", 2}});
  EXPECT_EQ(outcome(*client).value("state", ""), "ready") << "prepared again from the model's file";
  EXPECT_EQ(app->terminate(10s)->status, 0);
  const auto engines = namesIn("engines");
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_TRUE(engines[0].ends_with(".json") && engines[1].ends_with(".ortcache"));
}

}  // namespace
}  // namespace larkspire::car::stopping
