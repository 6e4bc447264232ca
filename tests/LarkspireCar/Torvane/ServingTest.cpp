// The model-server screens while a zavod is served: the host over the real embedded server with
// the fake backend dials a zavod this test plays on loopback (the test client), serves it, and
// what the rows, the screens, the status snapshot and the log say is compared with what the
// zavod gets, as models are imported, used, switched, deleted and fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "LarkspireCar/Torvane/PlayedZavod.h"
#include "LarkspireCar/Torvane/RootView.h"
#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "TorvaneServer/Session/Server.h"
#include "TorvaneUI/HeroCard.h"
#include "TorvaneUI/ModelRowView.h"
#include "TorvaneUI/ModelsScreen.h"
#include "fakes/FakeModelStore.h"
#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneTestClient.h"
#include "TorvaneLog/LogRing.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "platform/ui/Outline.h"
#include "platform/ui/TestHost.h"
#include "support/FullDisk.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using torvane::ModelRow;
using torvane::ModelStatus;
using torvane::server::testing::Frame;
using torvane::server::testing::TestClient;
namespace Zavod = torvane::server::testing::Zavod;
namespace fs = std::filesystem;

using testing_support::randomBytes;

using testing::sha256Of;
using ::testing::HasSubstr;
using ::testing::Not;

// The main loop on a virtual clock, as the screens' test host wants it, which keeps pace with the
// real clock while a test waits for the server's threads.
class PacedLoop {
 public:
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto last = std::chrono::steady_clock::now();;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return done();
      test.loop().runUntil(done, 5ms);
      const auto now = std::chrono::steady_clock::now();
      test.pump(now - last);
      last = now;
    }
  }
  std::size_t runUntilIdle() { return test.loop().runUntilIdle(); }

  platform::ui::TestLoop test;
};

class ServingTest : public ::testing::Test {
 protected:
  // The cache in `cacheFolder`, else in the test's folder.
  explicit ServingTest(std::optional<fs::path> cacheFolder = std::nullopt) {
    cache = cacheFolder.value_or(folder / "cache");
    // The model index lists a model no store has, and two larger than the server takes.
    indexModel = randomBytes(3000, 5);
    indexSHA = sha256Of(indexModel);
    list(indexSHA, static_cast<std::int64_t>(indexModel.size()), "Small Driving Model");
    list(hugeSHA, std::int64_t{5} << 30, "Huge Model");
    list(overSHA, (std::int64_t{2} << 30) + 1, "Just Over");
    PhoneSettings(*defaults).setStores({store.indexURL(), store.modelHub(), store.codeHost()});
    port.listen();
    host = makeHost();
  }
  ~ServingTest() override {
    screens_.reset();
    platform::UserDefaults::setStandard(nullptr);
    if (zavod) zavod->close();
    endHost();
  }

  // The model server's tabs over the app, in a test host.
  platform::ui::TestHost& screens() {
    if (!screens_) {
      platform::UserDefaults::setStandard(defaults.get());
      screens_ = std::make_unique<platform::ui::TestHost>(loop.test, platform::ui::make<RootView>(app()));
    }
    return *screens_;
  }
  // The control or text `text` of the Models screen's row `id`: in the row, its swipe actions or
  // its context menu; an empty Found when it has none.
  platform::ui::Found inRow(const std::string& id, const std::string& text) {
    using platform::ui::Found;
    using platform::ui::Node;
    std::function<Found(const Node&)> search = [&](const Node& node) -> Found {
      if (!node.uid.empty() && platform::ui::displayText(node) == text) return {node.uid, &node};
      for (const auto& child : node.children) {
        if (Found found = search(child.node())) return found;
      }
      if (!node.behavior) return {};
      for (const auto* views : {&node.behavior->swipeTrailing, &node.behavior->contextMenu}) {
        for (const auto& view : *views) {
          if (Found found = search(view.node())) return found;
        }
      }
      return {};
    };
    return search(*screens().findId(id).node);
  }
  // The outline once `shows` is in it (the server's news reaches the screens as it comes).
  std::string shownOnce(const std::string& shows) {
    std::string outline;
    EXPECT_TRUE(loop.runUntil([&] { return (outline = screens().outline()).find(shows) != std::string::npos; }, 30s))
        << "never shown: " << shows << "\n" << outline;
    return outline;
  }

  // The app, over the cache folder of the test.
  std::unique_ptr<TorvaneHost> makeHost() {
    AppModelOptions options;
    options.defaults = defaults.get();
    options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
    options.watchInterfaces = false;
    options.server.zavodDial = {"127.0.0.1", port.port()};
    options.server.dialAlways = true;
    options.server.backend = [this](const PhoneSettings&) { return backend; };
    options.server.cacheDirectory = cache;
    options.server.listenHost = "127.0.0.1";
    options.server.importStaging = folder / "staging";
    return std::make_unique<TorvaneHost>(std::move(options));
  }
  void endHost() {
    host->terminate();
    EXPECT_TRUE(loop.runUntil([&] { return host->waitForServer(0ms); })) << "no thread of a stopped server is left";
    host.reset();
    loop.runUntilIdle();
  }

  AppModel& app() { return host->app(); }

  // Lists a model in the model index (before launch()).
  void list(const std::string& sha, std::int64_t size, const std::string& name) {
    listed.push_back({{"ref", sha.substr(0, 40)}, {"oid", sha}, {"size", size}, {"name", name}});
    store.setIndex(nlohmann::json{{"schema", 1}, {"models", listed}, {"default", indexSHA.substr(0, 40)}}.dump());
  }
  // Lists a model the store serves with `fault`; its SHA-256.
  std::string listServed(const std::string& name, const std::vector<std::uint8_t>& bytes, fakes::FakeModelStore::Fault fault) {
    const std::string sha = store.addObject(std::string(bytes.begin(), bytes.end()), {fakes::FakeModelStore::Store::hub});
    store.setFault(sha, fault);
    list(sha, static_cast<std::int64_t>(bytes.size()), name);
    return sha;
  }

  // Launches, takes the server's dial and greets; `pick` is the zavod's pick object, if any.
  void dialIn(const nlohmann::json& pick = nullptr) {
    host->launch();
    zavod = TestClient::accept(port.fd(), 30);
    greet(pick);
    ASSERT_TRUE(loop.runUntil([&] { return app().server().link().state == torvane::LinkState::connected; }, 20s));
  }
  // A greeting on the open link; its reply.
  nlohmann::json greet(const nlohmann::json& pick = nullptr) {
    nlohmann::json client{{"name", "dezove"}, {"nonce", ++nonce}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}};
    if (!pick.is_null()) client["pick"] = pick;
    zavod->sendJSON(Zavod::helloReq, seq++, {{"client", client}});
    for (;;) {
      Frame frame = zavod->receive(20);
      if (frame.type == Zavod::helloResp) return frame.json();
    }
  }
  // Asks for `model`, uploading it when the phone wants it, until the engine is ready.
  void serve(const std::vector<std::uint8_t>& model) {
    const std::string sha = sha256Of(model);
    zavod->sendJSON(Zavod::engineReq, seq++, {{"sha256", sha}, {"nbytes", model.size()}, {"frame_skip", 2}});
    for (;;) {
      Frame frame = zavod->receive(30);
      if (frame.type != Zavod::engineResp) continue;
      const auto body = frame.json();
      const std::string state = body.value("state", "");
      ASSERT_NE(state, "failed") << body.dump();
      if (state == "need_upload") {
        zavod->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model));
        zavod->send(Zavod::uploadDone, seq++);
      }
      if (state == "ready" && body.value("sha256", "") == sha) break;
    }
    ASSERT_TRUE(loop.runUntil([&] { return app().server().engine().state == torvane::EngineState::ready &&
                                           app().server().engine().sha256 == sha; }, 20s));
  }
  // Until the server's engine serves `sha` and the app has heard so. The app's view alone can
  // still show the engine as it was before a switch whose log line is already written.
  bool servesAgain(const std::string& sha) {
    return loop.runUntil([&] {
      const torvane::EngineEvent real = app().server().server()->host()->snapshot();
      return real.state == torvane::EngineState::ready && real.sha256 == sha &&
             app().server().engine().state == torvane::EngineState::ready && app().server().engine().sha256 == sha;
    }, 20s);
  }
  // The next engine reply the server sends unasked in `state`, skipping what comes before it,
  // once the server went back to the zavod's model after a job (the app's work runs meanwhile).
  nlohmann::json push(const std::string& state) {
    EXPECT_TRUE(loop.runUntil([&] { return logged("serving the zavod's model " + sha256Of(zavodModel).substr(0, 16) + " again"); }, 30s));
    for (;;) {
      Frame frame = zavod->receive(30);
      if (frame.type == Zavod::engineResp && frame.seq == 0 && frame.json().value("state", "") == state) return frame.json();
    }
  }
  // Uploads `model` for the pending request; true once its engine is ready.
  bool upload(const std::vector<std::uint8_t>& model) {
    zavod->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model));
    zavod->send(Zavod::uploadDone, seq++);
    for (;;) {
      Frame frame = zavod->receive(30);
      if (frame.type != Zavod::engineResp) continue;
      const auto body = frame.json();
      if (body.value("state", "") == "failed") return false;
      if (body.value("state", "") == "ready" && body.value("sha256", "") == sha256Of(model)) return true;
    }
  }
  // The zavod goes: its link closes, and the server's dials find no one until it comes back.
  void zavodLeaves() {
    zavod->close();
    port.reset();
    ASSERT_TRUE(loop.runUntil([&] { return app().server().link().state != torvane::LinkState::connected; }, 20s));
  }
  void zavodComesBack(int timeoutSeconds = 30) {
    port.listen();
    zavod = TestClient::accept(port.fd(), timeoutSeconds);
  }
  // The zavod's model deleted while it is served: no model serves it any more.
  void deleteTheZavodsModel() {
    ASSERT_TRUE(loop.runUntil([&] { return row(sha256Of(zavodModel)).has_value(); }, 20s)) << "its row is listed";
    app().models().forget(*row(sha256Of(zavodModel)), true, true);
    ASSERT_TRUE(loop.runUntil([&] { return app().server().engine().state == torvane::EngineState::none; }, 20s));
  }
  std::string subtitleOf(const std::string& sha) { return torvane::ui::ModelRowView{*row(sha), {}, {}, {}}.subtitle(); }

  // One frame of the zavod's model; whether it was run (an INFER_RESP with status ok).
  bool frameServed() {
    const std::size_t bytes = static_cast<std::size_t>(
        torvane::server::testing::tinySpec("", static_cast<std::int64_t>(zavodModel.size())).inferReqBytes());
    std::vector<std::uint8_t> body(bytes, 0);
    const std::uint32_t id = ++frameID;
    for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(id >> (8 * i));
    zavod->send(Zavod::inferReq, seq++, body);
    for (;;) {
      Frame reply = zavod->receive(20);
      if (reply.type == Zavod::error) return false;
      if (reply.type == Zavod::inferResp) return reply.word(1) == 0;
    }
  }

  // Imports a file of `bytes` named `name` as the Models screen does; its SHA-256.
  std::string import(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path picked = folder / "picked";
    fs::create_directories(picked);
    std::ofstream(picked / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    torvane::ui::ModelsScreen screen({&app().models(), [](const std::string&) {}, folder / "staging", "computer"});
    screen.stageImport(picked / name);
    const std::string sha = sha256Of(bytes);
    // The screen stays while its copy is imported.
    EXPECT_TRUE(loop.runUntil(
        [&] {
          const auto& imports = app().models().imports();
          return std::any_of(imports.begin(), imports.end(), [&](const torvane::ImportEvent& event) {
            return event.path.ends_with("-" + name) && event.state == "done";
          });
        },
        30s))
        << name << " is imported";
    EXPECT_TRUE(loop.runUntil([&] { return row(sha).has_value(); }, 30s)) << name << " is listed";
    return sha;
  }

  std::optional<ModelRow> row(const std::string& sha) {
    for (const auto& row : app().models().rows()) {
      if (row.sha256 == sha) return row;
    }
    return std::nullopt;
  }
  bool logged(const std::string& text) {
    const auto lines = app().server().logs().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // The catalogue's row of the index's model, once the catalogue came.
  std::optional<ModelRow> catalogRow() {
    EXPECT_TRUE(loop.runUntil([&] { return row(indexSHA).has_value(); }, 30s)) << "the catalogue came";
    return row(indexSHA);
  }

  bool benchmarking() {
    const auto& benchmark = app().server().state().benchmark();
    return benchmark && !benchmark->isFinished();
  }
  // The Status screen's hero card as text.
  std::string heroText() { return platform::ui::renderOutline(torvane::ui::HeroCard{app().status()}); }
  torvane::ReplyEvent send(torvane::ControlCommand command) {
    std::optional<torvane::ReplyEvent> reply;
    platform::Task::spawn([&]() -> platform::Async<void> { reply = co_await app().server().send(std::move(command)); });
    EXPECT_TRUE(loop.runUntil([&] { return reply.has_value(); }, 20s));
    return reply.value_or(torvane::ReplyEvent{});
  }

  PacedLoop loop;
  fakes::FakeModelStore store;
  nlohmann::json listed = nlohmann::json::array();
  std::vector<std::uint8_t> indexModel;
  std::string indexSHA;
  const std::string hugeSHA = std::string(32, 'c') + std::string(32, 'd');
  const std::string overSHA = std::string(32, 'e') + std::string(32, 'f');
  testing_support::TempFolder folder{"torvane-serving"};
  fs::path cache;
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<torvane::server::testing::FakeBackend> backend =
      std::make_shared<torvane::server::testing::FakeBackend>();
  testing::LoopbackPort port;
  std::unique_ptr<TorvaneHost> host;
  std::unique_ptr<TestClient> zavod;
  std::vector<std::uint8_t> zavodModel = randomBytes(4096, 7);
  std::uint32_t seq = 1;
  std::uint32_t frameID = 0;
  int nonce = 0;

 private:
  std::unique_ptr<platform::ui::TestHost> screens_;
};

// An imported model is picked under the name the person picked: the greeting the zavod gets,
// the log and the phone's records carry it, never the staged copy's name.
TEST_F(ServingTest, AnImportedModelIsPickedUnderThePickedName) {
  dialIn();
  serve(zavodModel);
  const std::string sha = import("My Model (June 1, 2025).onnx", randomBytes(2048, 11));
  ASSERT_TRUE(loop.runUntil([&] { return row(sha)->status.kind == ModelStatus::Kind::downloaded; }, 20s));
  EXPECT_EQ(row(sha)->name, "My Model (June 1, 2025)") << "the inventory's record";

  app().models().use(*row(sha), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("picked here: "); }, 20s));
  EXPECT_TRUE(logged("picked here: My Model (June 1, 2025)"));
  EXPECT_FALSE(logged("import-"));

  const auto hello = greet();
  ASSERT_TRUE(hello["pick"].is_object()) << hello.dump();
  EXPECT_EQ(hello["pick"]["name"], "My Model (June 1, 2025)");
  EXPECT_EQ(hello["pick"]["sha256"], sha);
}

// A download that failed says why on its row only until something newer is true of the model:
// here the same model added by hand, then used.
TEST_F(ServingTest, AFailedDownloadsRowFollowsTheModelAddedByHand) {
  dialIn();
  serve(zavodModel);
  app().models().use(*catalogRow(), true);
  ASSERT_TRUE(loop.runUntil([&] { return row(indexSHA)->status.kind == ModelStatus::Kind::failed; }, 30s));
  const std::string reason = row(indexSHA)->status.reason;
  EXPECT_EQ(reason, "None of the model stores has this model.")
      << "in the app's words: no class name, no checksum, and no word of a connection that works";
  const torvane::ui::ModelRowView shown{*row(indexSHA), {}, {}, {}};
  EXPECT_NE(shown.subtitle().find(reason), std::string::npos);

  import("Small Driving Model.onnx", indexModel);
  ASSERT_TRUE(loop.runUntil([&] { return row(indexSHA)->status.kind != ModelStatus::Kind::failed; }, 20s))
      << "still " << row(indexSHA)->status.reason;
  EXPECT_EQ(row(indexSHA)->status.kind, ModelStatus::Kind::downloaded);

  app().models().use(*row(indexSHA), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine ready: " + indexSHA.substr(0, 16)); }, 20s));
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  EXPECT_TRUE(frameServed()) << "the zavod is served again";
  EXPECT_NE(row(indexSHA)->status.kind, ModelStatus::Kind::failed);
}

// "Use" on a model the engine cannot run while the zavod is served: the engine goes back to the
// zavod's model, and the row says that this one failed until something newer is true of it.
TEST_F(ServingTest, AModelThatCannotRunSaysSoOnItsRowWhileTheZavodIsServed) {
  dialIn();
  serve(zavodModel);
  const std::string sha = import("Fused.onnx", randomBytes(2048, 13));
  backend->refuse(sha);
  ASSERT_TRUE(loop.runUntil([&] { return row(sha)->status.kind == ModelStatus::Kind::downloaded; }, 20s));

  app().models().use(*row(sha), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine preparation failed for " + sha.substr(0, 16) + ": "); }, 20s));
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel))) << "the zavod's model is back";
  ASSERT_TRUE(loop.runUntil([&] { return row(sha)->status.kind == ModelStatus::Kind::failed; }, 20s))
      << "the row says it failed";
  // Why, in the app's words; and no Retry, which the runtime would refuse again.
  ASSERT_TRUE(loop.runUntil([&] { return !row(sha)->status.reason.empty(); }, 20s));
  EXPECT_EQ(row(sha)->status.reason, "The runtime here can't run this model. See Logs for details.");
  const std::string shown = platform::ui::renderOutline(torvane::ui::ModelRowView{*row(sha), {}, {}, {}});
  EXPECT_NE(shown.find("Failed: The runtime here can't run this model."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Retry"), std::string::npos) << shown;
  EXPECT_TRUE(frameServed()) << "the zavod is served";

  // Tried again (still failing), then deleted: the failure goes with the files.
  app().models().forget(*row(sha), true, true);
  ASSERT_TRUE(loop.runUntil([&] { return !row(sha); }, 20s));
}

// A model the zavod uploads that cannot be prepared says why on its row, and still does once
// the app has started again, offering no Retry that could not succeed.
TEST_F(ServingTest, AnUploadedModelThatFailedToPrepareSaysWhyAfterTheAppStartsAgain) {
  const auto broken = randomBytes(100 * 1024, 59);
  const std::string sha = sha256Of(broken);
  backend->readSpecOf(sha);
  dialIn();
  zavod->sendJSON(Zavod::engineReq, seq++, {{"sha256", sha}, {"nbytes", broken.size()}, {"frame_skip", 2}});
  Frame reply = zavod->receive(20);
  while (reply.type != Zavod::engineResp) reply = zavod->receive(20);
  ASSERT_EQ(reply.json().value("state", ""), "need_upload");
  ASSERT_FALSE(upload(broken));
  const auto saysWhy = [&] {
    return row(sha) && row(sha)->status.kind == ModelStatus::Kind::failed &&
           row(sha)->status.reason == "This file isn't an ONNX model the server can read.";
  };
  ASSERT_TRUE(loop.runUntil(saysWhy, 20s)) << (row(sha) ? torvane::ui::ModelRowView{*row(sha), {}, {}, {}}.subtitle() : "no row");

  zavod->close();
  zavod.reset();
  endHost();
  host = makeHost();
  host->launch();
  ASSERT_TRUE(loop.runUntil(saysWhy, 20s)) << (row(sha) ? torvane::ui::ModelRowView{*row(sha), {}, {}, {}}.subtitle() : "no row");
  const std::string shown = platform::ui::renderOutline(torvane::ui::ModelRowView{*row(sha), {}, {}, {}});
  EXPECT_NE(shown.find("Uploaded Model"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Retry"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Use"), std::string::npos) << shown;

  // Deleted, the model and why it failed go together.
  app().models().forget(*row(sha), true, true);
  ASSERT_TRUE(loop.runUntil([&] { return !row(sha); }, 20s));
  EXPECT_FALSE(std::filesystem::exists(folder / "cache" / "models" / (sha.substr(0, 16) + ".onnx.failed")));
}

// "Use Model" confirmed while the zavod is served: the new model is prepared, the engine serves
// the zavod's model again (which it still asks for) without losing its prepared copy, the row
// and the log say why, and the zavod gets the new pick at its next greeting and asks for it.
TEST_F(ServingTest, ASwitchWhileServingPreparesTheNewModelForTheZavodsNextGreeting) {
  dialIn();
  serve(zavodModel);
  const std::string served = sha256Of(zavodModel);
  // Another model prepared since, so that the zavod's copy is the oldest the cache keeps.
  const std::string other = import("Other.onnx", randomBytes(2048, 17));
  app().models().use(*row(other), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine ready: " + other.substr(0, 16)); }, 20s));
  ASSERT_TRUE(servesAgain(served));

  const auto picked = randomBytes(2048, 19);
  const std::string sha = import("Picked.onnx", picked);
  app().models().use(*row(sha), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine ready: " + sha.substr(0, 16)); }, 20s));
  ASSERT_TRUE(servesAgain(served));
  EXPECT_TRUE(logged("serving the zavod's model " + served.substr(0, 16) + " again, which it asks for; " +
                     sha.substr(0, 16) + " stays prepared for when the zavod asks for it"));
  EXPECT_TRUE(frameServed());
  EXPECT_EQ(backend->builds.load(), 3) << "the zavod's prepared copy was kept, not built again";
  EXPECT_FALSE(logged("discarding "));
  const auto subtitle = [&] { return torvane::ui::ModelRowView{*row(sha), {}, {}, {}}.subtitle(); };
  ASSERT_TRUE(loop.runUntil([&] { return subtitle() == "Picked · The zavod switches to it when it connects again"; }, 20s))
      << subtitle();
  const auto inventory = app().models().inventory();
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(std::any_of(inventory->artifacts.begin(), inventory->artifacts.end(),
                          [&](const auto& artifact) { return artifact.sha256 == served; }));

  // The zavod greets again: the pick made here stands, and it asks for that model.
  const auto hello = greet({{"sha256", served}, {"name", "Small Driving Model"}, {"age_s", 100}});
  EXPECT_EQ(hello["pick"]["sha256"], sha) << hello.dump();
  EXPECT_EQ(hello["pick"]["by"], "here");
  serve(picked);
  ASSERT_TRUE(loop.runUntil([&] { return row(sha)->status.kind == ModelStatus::Kind::loaded; }, 20s));
  EXPECT_EQ(subtitle(), "In Use");
}

// The model in use deleted while the zavod is served: no model answers the zavod's frames, and
// the hero and the summary say that, not that the zavod is waited for.
TEST_F(ServingTest, DeletingTheModelInUseWhileServingSaysTheZavodIsServedNothing) {
  dialIn();
  serve(zavodModel);
  const std::string served = sha256Of(zavodModel);
  // Another model stays prepared on the phone.
  const std::string other = import("Other.onnx", randomBytes(2048, 23));
  app().models().use(*row(other), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine ready: " + other.substr(0, 16)); }, 20s));
  ASSERT_TRUE(servesAgain(served));

  app().models().forget(*row(served), true, true);
  ASSERT_TRUE(loop.runUntil([&] { return app().server().engine().state == torvane::EngineState::none; }, 20s));
  EXPECT_FALSE(frameServed()) << "the zavod's frames go unanswered";
  loop.runUntilIdle();
  const auto status = app().status();
  EXPECT_TRUE(status.hasPreparedModel);
  EXPECT_EQ(status.summary().title, "No Model");
  EXPECT_EQ(status.hero().kind, torvane::ui::StatusState::Hero::Kind::noModel);
  const std::string hero = heroText();
  EXPECT_EQ(hero.find("Waiting for Zavod"), std::string::npos) << hero;
  EXPECT_NE(hero.find("The zavod is connected, and no model answers its frames."), std::string::npos) << hero;
}

// The model in use deleted while the zavod is served, then another one used: the zavod is asked
// for its own model again and does not upload it, so no model answers its frames. The screens
// say that, and that the zavod switches to the new pick when it connects again, until it does.
TEST_F(ServingTest, APickAfterTheServedModelIsDeletedWaitsForAZavodThatDoesNotUploadAgain) {
  dialIn();
  serve(zavodModel);
  const auto pickedModel = randomBytes(2048, 29);
  const std::string picked = import("Road Test Pick.onnx", pickedModel);
  ASSERT_TRUE(loop.runUntil([&] { return row(picked)->status.kind == ModelStatus::Kind::downloaded; }, 20s));
  deleteTheZavodsModel();

  app().models().use(*row(picked));  // nothing is served to interrupt: no question
  push("need_upload");
  ASSERT_TRUE(loop.runUntil([&] { return app().status().summary().title == "No Model"; }, 20s))
      << app().status().subtitle();
  EXPECT_FALSE(frameServed()) << "the zavod is served nothing";
  loop.runUntilIdle();
  EXPECT_EQ(app().status().subtitle(), "No Model");
  EXPECT_EQ(app().status().hero().kind, torvane::ui::StatusState::Hero::Kind::noModel);
  const std::string hero = heroText();
  EXPECT_NE(hero.find("The zavod is connected, and no model answers its frames. It switches to Road Test Pick when it "
                      "connects again."),
            std::string::npos)
      << hero;
  EXPECT_EQ(hero.find("Ready"), std::string::npos) << hero;
  EXPECT_EQ(subtitleOf(picked), "Picked · The zavod switches to it when it connects again");

  // It greets again: the pick stands, and the zavod is served it.
  const auto hello = greet();
  EXPECT_EQ(hello["pick"]["name"], "Road Test Pick") << hello.dump();
  serve(pickedModel);
  ASSERT_TRUE(loop.runUntil([&] { return row(picked)->status.kind == ModelStatus::Kind::loaded; }, 20s));
  EXPECT_EQ(subtitleOf(picked), "In Use");
  EXPECT_EQ(app().status().summary().title, "Connected");
}

// The same with "Get" on the catalogue's model, and a zavod that uploads its own model again
// when asked: it is served that model once it is built, and the new pick's row says that the
// zavod switches to it when it connects again.
TEST_F(ServingTest, APickAfterTheServedModelIsDeletedWaitsForAZavodThatUploadsItAgain) {
  store.addObject(std::string(indexModel.begin(), indexModel.end()), {fakes::FakeModelStore::Store::hub});
  dialIn();
  serve(zavodModel);
  const auto listed = catalogRow();
  ASSERT_TRUE(listed);
  deleteTheZavodsModel();

  app().models().use(*listed);
  push("need_upload");
  ASSERT_TRUE(upload(zavodModel)) << "the zavod's model is built again";
  EXPECT_TRUE(frameServed());
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  ASSERT_TRUE(loop.runUntil(
      [&] { return subtitleOf(indexSHA) == "Picked · The zavod switches to it when it connects again"; }, 20s))
      << subtitleOf(indexSHA);
  ASSERT_TRUE(loop.runUntil([&] { return app().status().subtitle() == "Connected over USB 3 · Uploaded Model"; }, 20s))
      << app().status().subtitle();

  const auto hello = greet();
  EXPECT_EQ(hello["pick"]["sha256"], indexSHA) << hello.dump();
  serve(indexModel);
  ASSERT_TRUE(loop.runUntil([&] { return row(indexSHA)->status.kind == ModelStatus::Kind::loaded; }, 20s));
  EXPECT_EQ(app().status().subtitle(), "Connected over USB 3 · Small Driving Model");
  EXPECT_EQ(subtitleOf(indexSHA), "In Use");
}

// "Get" of a model that never arrives (its bytes do not match, its download is stopped, it is
// too large for the server) leaves the pick made before: the zavod's greeting names that one,
// the model it has, and nothing logs a pick of the other.
TEST_F(ServingTest, AGetThatDoesNotArriveLeavesTheEarlierPick) {
  fakes::FakeModelStore::Fault corrupt;
  corrupt.wrongBytes = true;
  const std::string corruptSHA = listServed("Corrupt Model", randomBytes(3000, 31), corrupt);
  fakes::FakeModelStore::Fault stalls;
  stalls.stallAfter = 1000;
  const std::string stalledSHA = listServed("Stalled Model", randomBytes(3000, 37), stalls);
  dialIn();
  serve(zavodModel);
  const std::string roadTest = import("Road Test Pick.onnx", randomBytes(2048, 41));
  app().models().use(*row(roadTest), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("picked here: Road Test Pick"); }, 20s));
  ASSERT_TRUE(loop.runUntil([&] { return logged("serving the zavod's model"); }, 20s));

  struct Case {
    std::string sha, name;
    bool stop;
  };
  for (const Case& get : {Case{corruptSHA, "Corrupt Model", false}, Case{stalledSHA, "Stalled Model", true},
                          Case{hugeSHA, "Huge Model", false}}) {
    SCOPED_TRACE(get.name);
    ASSERT_TRUE(loop.runUntil([&] { return row(get.sha).has_value(); }, 30s));
    app().models().use(*row(get.sha), true);
    if (get.stop) {
      ASSERT_TRUE(loop.runUntil([&] { return row(get.sha)->status.kind == ModelStatus::Kind::downloading; }, 30s));
      app().models().cancelDownload(*row(get.sha));
      ASSERT_TRUE(loop.runUntil([&] { return row(get.sha)->status.kind == ModelStatus::Kind::notDownloaded; }, 30s));
    } else {
      ASSERT_TRUE(loop.runUntil([&] { return row(get.sha)->status.kind == ModelStatus::Kind::failed; }, 30s));
    }
    const auto hello = greet();
    ASSERT_TRUE(hello["pick"].is_object()) << hello.dump();
    EXPECT_EQ(hello["pick"]["name"], "Road Test Pick");
    EXPECT_EQ(hello["pick"]["sha256"], roadTest);
    EXPECT_FALSE(logged("picked here: " + get.name));
  }
}

// A zavod that comes back on a new link again and again (the same run of its process) and asks
// each time for a model that cannot run, sending frames that are refused: each failure is
// logged once and then counted, and so is each refused kind of frame, a wrong size among them.
TEST_F(ServingTest, AFailureTheZavodRepeatsOnEveryLinkIsLoggedOnceThenCounted) {
  const auto broken = randomBytes(100 * 1024, 43);
  const std::string brokenSHA = sha256Of(broken);
  backend->readSpecOf(brokenSHA);
  host->launch();
  const auto sameRun = [&] {
    zavod->sendJSON(Zavod::helloReq, seq++, {{"client", {{"name", "dezove"}, {"nonce", 4711}}}});
    while (zavod->receive(20).type != Zavod::helloResp) {
    }
  };
  const auto frames = [&](std::size_t bytes, int count, std::uint32_t status) {
    for (int i = 0; i < count; ++i) {
      zavod->send(Zavod::inferReq, seq++, std::vector<std::uint8_t>(bytes, 0));
      Frame reply = zavod->receive(20);
      while (reply.type != Zavod::inferResp) reply = zavod->receive(20);
      ASSERT_EQ(reply.word(1), status);
    }
  };
  constexpr int links = 5;
  for (int link = 0; link < links; ++link) {
    SCOPED_TRACE(link);
    if (zavod) zavod->close();
    zavod = TestClient::accept(port.fd(), 30);
    sameRun();
    zavod->sendJSON(Zavod::engineReq, seq++, {{"sha256", brokenSHA}, {"nbytes", broken.size()}, {"frame_skip", 2}});
    for (bool failed = false; !failed;) {
      Frame frame = zavod->receive(30);
      if (frame.type != Zavod::engineResp) continue;
      const std::string state = frame.json().value("state", "");
      if (state == "need_upload") ASSERT_FALSE(upload(broken)) << "a model that cannot run";
      failed = state == "failed" || state == "need_upload";
    }
    frames(64, 20, 1);
  }
  // A model that serves, given frames of the wrong size.
  serve(zavodModel);
  frames(64, 20, 2);
  host->terminate();  // the counts are written once the server has stopped, at the latest
  ASSERT_TRUE(loop.runUntil([&] { return host->waitForServer(0ms); }, 20s));
  loop.runUntilIdle();

  const auto lines = app().server().logs().lines();
  // Lines holding `text`, told apart from the counts of repeats.
  const auto count = [&](const std::string& text, bool repeats = false) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos && (line.find("the same again") != std::string::npos) == repeats;
    });
  };
  // Prepared once: later links are answered from the failure kept with the model, which is
  // counted, and the model is not read again.
  EXPECT_EQ(count("engine preparation failed for " + brokenSHA.substr(0, 16) + ": "), 1);
  EXPECT_EQ(count("the same again 4 times: engine preparation failed for " + brokenSHA.substr(0, 16) + ": ", true), 1);
  EXPECT_EQ(count("malformed ONNX"), 2) << "its reading failed once, and the preparation with it";
  EXPECT_EQ(count("could not derive a spec from " + brokenSHA.substr(0, 16) + ".onnx: malformed ONNX"), 1);
  EXPECT_EQ(count("could not derive a spec", true), 0);
  EXPECT_EQ(count("answering the frames of dezove/4711 as not ready: no model is loaded"), 1);
  EXPECT_EQ(count("the same again 99 times: answering the frames of dezove/4711 as not ready", true), 1);
  EXPECT_EQ(count("answering the frames of dezove/4711 as the wrong size: 64 bytes, where the model takes "), 1);
  EXPECT_EQ(count("the same again 19 times: answering the frames of dezove/4711 as the wrong size", true), 1);
  EXPECT_EQ(count(".part") + count(".part", true), 0) << "no temporary file is named";
}

// A zavod whose link ends and is dialled again and again, asking each time for a model this
// machine's runtime refuses (it uploads it on its first link): the model is prepared once, and its
// failure answers every later link at once, before any step of a preparation; its row says it
// failed throughout; the log tells the first link in full and of the links like it only how many
// there were, and the zavod's leaving without a reason is a warning.
TEST_F(ServingTest, AZavodThatComesBackForAModelTheRuntimeRefusesIsAnsweredFromItsFailure) {
  const auto refused = randomBytes(4096, 71);
  const std::string sha = sha256Of(refused);
  backend->refuse(sha);
  platform::LogCapture system;
  host->launch();
  const std::string refusal = "HostError: Load model from model.onnx failed: Fused is not a registered function/op";
  std::vector<ModelStatus::Kind> seen;  // the row's, at each change after the first link
  std::optional<platform::Observable::Token> watch;
  std::int64_t mark = 0;
  constexpr int links = 10;
  for (int link = 0; link < links; ++link) {
    SCOPED_TRACE(link);
    zavod = TestClient::accept(port.fd(), 30);
    seq = 1;
    zavod->sendJSON(Zavod::helloReq, seq++,
                    {{"client", {{"name", "dezove"}, {"nonce", 4711}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}}}});
    while (zavod->receive(20).type != Zavod::helloResp) {
    }
    const std::uint32_t asked = seq++;
    zavod->sendJSON(Zavod::engineReq, asked, {{"sha256", sha}, {"nbytes", refused.size()}, {"frame_skip", 2}});
    Frame reply = zavod->receive(30);
    if (link == 0) {
      while (reply.type != Zavod::engineResp) reply = zavod->receive(30);
      ASSERT_EQ(reply.json().value("state", ""), "need_upload");
      ASSERT_FALSE(upload(refused));
    } else {
      ASSERT_EQ(reply.type, Zavod::engineResp) << "no step of a preparation comes first";
      EXPECT_EQ(reply.seq, asked);
      EXPECT_EQ(reply.json().value("state", ""), "failed");
      EXPECT_EQ(reply.json().value("detail", ""), refusal);
    }
    zavod->sendJSON(Zavod::leave, seq++, nlohmann::json::object());
    zavod->close();
    zavod.reset();
    port.reset();  // away until its next link
    ASSERT_TRUE(loop.runUntil(
        [&] { return app().server().server()->currentLink().state == torvane::LinkState::disconnected; }, 20s));
    port.listen();
    if (link == 0) {
      ASSERT_TRUE(loop.runUntil([&] { return row(sha) && row(sha)->status.kind == ModelStatus::Kind::failed; }, 20s));
      watch = app().models().observe([&] { seen.push_back(row(sha) ? row(sha)->status.kind : ModelStatus::Kind::unresolved); });
      mark = torvane::log::LogRing::shared().total();
    }
  }
  // What the later links wrote: at most the first of the dialler's misses between links.
  const auto later = torvane::log::LogRing::shared().lines(mark).lines;
  EXPECT_LE(later.size(), 1u) << ::testing::PrintToString(later);
  loop.runUntilIdle();
  app().models().unobserve(*watch);
  for (const auto kind : seen) EXPECT_EQ(kind, ModelStatus::Kind::failed) << "the row never reads as preparing";

  app().server().server()->host()->waitForJobs();
  EXPECT_EQ(backend->builds, 1);
  EXPECT_EQ(backend->loads, 1);
  host->terminate();  // the counts are written once the server has stopped, at the latest
  ASSERT_TRUE(loop.runUntil([&] { return host->waitForServer(0ms); }, 20s));
  loop.runUntilIdle();

  const auto lines = app().server().logs().lines();
  const auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  const std::string dialed = "dialed 127.0.0.1:" + std::to_string(port.port());
  const std::string failure = "engine preparation failed for " + sha.substr(0, 16) + ": " + refusal;
  const std::string again = "the same again " + std::to_string(links - 1) + " times: ";
  for (const std::string& line : std::vector<std::string>{dialed, "hello from dezove/4711 (seq 1)",
                                                          "the zavod's hello says its link is USB 3",
                                                          "client disconnected: ", "link closed: ", failure}) {
    EXPECT_EQ(count(line), 2) << line << ": once in full, once counted";
  }
  for (const std::string& line : {dialed, failure}) EXPECT_EQ(count(again + line), 1) << line;
  const std::string leaving = "dezove/4711 is leaving: no reason given";
  EXPECT_EQ(count("WARNING session: " + leaving), 1);
  EXPECT_EQ(count("WARNING session: " + again + leaving), 1);
  EXPECT_EQ(count(folder.path().string()), 0) << "no path of this machine";
  const auto entries = system.entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const platform::Logger::Entry& entry) {
    return entry.message == "dezove/4711 is leaving: no reason given" && entry.level == platform::LogLevel::warning;
  })) << "the system log has it as a warning too";
}

// A zavod that comes while a benchmark runs is told its model is ready, and its frames go
// unanswered until the benchmark ends: the summary and the hero say so meanwhile.
TEST_F(ServingTest, AZavodThatComesDuringABenchmarkIsToldWhileItLasts) {
  dialIn();
  serve(zavodModel);
  zavodLeaves();
  ASSERT_TRUE(send({torvane::ControlCommand::Benchmark{60}}).ok);
  ASSERT_TRUE(loop.runUntil([&] { return benchmarking(); }, 20s));

  zavodComesBack(60);
  greet();
  serve(zavodModel);
  EXPECT_FALSE(frameServed()) << "the benchmark holds the engine";
  loop.runUntilIdle();
  EXPECT_EQ(app().status().summary().title, "Benchmarking");
  EXPECT_EQ(app().status().subtitle().find("Connected"), std::string::npos) << app().status().subtitle();
  EXPECT_NE(heroText().find("Benchmark Running"), std::string::npos) << heroText();

  ASSERT_TRUE(send({torvane::ControlCommand::CancelBenchmark{}}).ok);
  ASSERT_TRUE(loop.runUntil([&] { return !benchmarking(); }, 20s));
  EXPECT_TRUE(frameServed());
  EXPECT_EQ(app().status().summary().title, "Connected");
}

// A zavod that comes while a benchmark of another model runs does not end it: it hears that its
// model waits for the run, its frames are answered as not ready until the run ends, and then it
// is served its own model.
TEST_F(ServingTest, AZavodThatComesDuringABenchmarkOfAnotherModelWaitsForItsEnd) {
  dialIn();
  serve(zavodModel);
  zavodLeaves();
  const std::string other = import("Bench Model.onnx", randomBytes(2048, 53));
  app().models().use(*row(other));
  ASSERT_TRUE(loop.runUntil([&] { return app().server().engine().sha256 == other &&
                                         app().server().engine().state == torvane::EngineState::ready; }, 20s));
  ASSERT_TRUE(send({torvane::ControlCommand::Benchmark{60}}).ok);
  ASSERT_TRUE(loop.runUntil([&] { return benchmarking(); }, 20s));

  zavodComesBack(60);
  greet();
  const std::string served = sha256Of(zavodModel);
  zavod->sendJSON(Zavod::engineReq, seq++, {{"sha256", served}, {"nbytes", zavodModel.size()}, {"frame_skip", 2}});
  Frame reply = zavod->receive(20);
  while (reply.type != Zavod::engineResp) reply = zavod->receive(20);
  EXPECT_EQ(reply.json().value("state", ""), "building") << reply.json().dump();
  EXPECT_EQ(reply.json().value("detail", ""), "waiting for the benchmark running on the phone to end");
  EXPECT_FALSE(frameServed());
  loop.runUntilIdle();
  EXPECT_TRUE(benchmarking()) << "the run goes on";
  EXPECT_EQ(app().status().summary().title, "Benchmarking");

  ASSERT_TRUE(send({torvane::ControlCommand::CancelBenchmark{}}).ok);
  ASSERT_TRUE(loop.runUntil([&] { return !benchmarking(); }, 20s));
  EXPECT_EQ(app().server().state().benchmark()->state, "cancelled");
  for (;;) {  // the zavod's model, prepared once the run has ended
    Frame frame = zavod->receive(30);
    if (frame.type == Zavod::engineResp && frame.json().value("state", "") == "ready") break;
  }
  EXPECT_TRUE(frameServed());
  EXPECT_FALSE(logged("benchmark failed"));
}

// The app stopped while the engine builds a model the zavod has just uploaded: the build ends
// with the server, and the verified upload stays for the next start, where the zavod is asked
// only to finish it (it "has" all of it) and is served once it has been checked again.
TEST_F(ServingTest, AStopWhileAnUploadBuildsEndsTheBuildAndKeepsTheVerifiedUpload) {
  torvane::server::testing::Gate held;
  backend->reportingBuild = &held;
  dialIn();
  const std::string sha = sha256Of(zavodModel);
  const auto ask = [&] {
    zavod->sendJSON(Zavod::engineReq, seq++, {{"sha256", sha}, {"nbytes", zavodModel.size()}, {"frame_skip", 2}});
    Frame reply = zavod->receive(20);
    while (reply.type != Zavod::engineResp) reply = zavod->receive(20);
    return reply.json();
  };
  ASSERT_EQ(ask().value("state", ""), "need_upload");
  zavod->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, zavodModel));
  zavod->send(Zavod::uploadDone, seq++);
  ASSERT_TRUE(loop.runUntil([&] { return backend->builds.load() == 1; }, 20s)) << "the upload builds";

  app().server().stop();
  const bool ended = loop.runUntil([&] { return host->waitForServer(0ms); }, 20s);
  held.open();
  ASSERT_TRUE(ended) << "the build ends with the server";

  app().server().start();
  // Kept for the zavod's next link, the upload shows on no row, and is not counted among the
  // models downloaded.
  ASSERT_TRUE(send({torvane::ControlCommand::Inventory{}}).ok);  // its inventory is in once this answers
  loop.runUntilIdle();
  screens().selectTab("Models");
  const std::string kept = screens().outline();
  EXPECT_THAT(kept, HasSubstr("0 bytes Downloaded")) << kept;
  EXPECT_THAT(kept, Not(HasSubstr("Uploaded")));
  zavod = TestClient::accept(port.fd(), 30);
  greet();
  const auto status = ask();
  EXPECT_EQ(status.value("state", ""), "need_upload");
  EXPECT_EQ(status.value("detail", ""), "have " + std::to_string(zavodModel.size()) + " of the model");
  zavod->send(Zavod::uploadDone, seq++);
  for (;;) {
    Frame frame = zavod->receive(30);
    if (frame.type == Zavod::engineResp && frame.json().value("state", "") == "ready") break;
  }
  EXPECT_TRUE(frameServed());
  EXPECT_EQ(backend->builds.load(), 2) << "built again from the upload it kept";
}

// A model larger than the server takes, by far or by one byte, fails in the app's words with a
// true figure, and offers no Retry (no retry could get it).
TEST_F(ServingTest, AModelTooLargeToDownloadSaysSoWithoutARetry) {
  dialIn();
  serve(zavodModel);
  for (const std::string& sha : {hugeSHA, overSHA}) {
    SCOPED_TRACE(sha.substr(0, 4));
    ASSERT_TRUE(loop.runUntil([&] { return row(sha).has_value(); }, 30s));
    app().models().use(*row(sha), true);
    ASSERT_TRUE(loop.runUntil([&] { return row(sha)->status.kind == ModelStatus::Kind::failed; }, 30s));
    EXPECT_EQ(row(sha)->status.reason, "This model is larger than the 2.1 GB the server takes for a model.");
    const torvane::ui::ModelRowView view{*row(sha), {}, {}, {}};
    const std::string shown = platform::ui::renderOutline(view);
    EXPECT_EQ(shown.find("Retry"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Failed: This model is larger than"), std::string::npos) << shown;
  }
  EXPECT_TRUE(frameServed()) << "the zavod's model stays in service";
}

// "Use" of another model while the zavod is served asks first, and the question says what then
// happens, as it does: the zavod's frames go unanswered (its small model drives) while the new
// model is prepared, its own model answers them again after that, and the new model's row says
// that the zavod switches to it when it connects again.
TEST_F(ServingTest, TheSwitchQuestionSaysWhatTheZavodIsServed) {
  dialIn();
  serve(zavodModel);
  const std::string sha = import("Next Model.onnx", randomBytes(2048, 67));
  torvane::server::testing::Gate held;
  backend->reportingBuild = &held;
  screens().selectTab("Models");
  screens().tap(inRow(sha, "Use"));
  const std::string asked = shownOnce("Use Next Model?");
  EXPECT_THAT(asked, HasSubstr("The zavod uses its small model while this one is prepared, then its own model again. "
                               "It switches to this one when it connects again."));
  EXPECT_TRUE(frameServed()) << "nothing changes before the answer";
  screens().tap(screens().findAll("Use Model").back());  // the question's, after the rows' menus
  ASSERT_TRUE(loop.runUntil([&] { return app().server().engine().sha256 == sha; }, 20s));
  EXPECT_FALSE(frameServed()) << "the zavod's small model drives while this one is prepared";
  held.open();
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  EXPECT_TRUE(frameServed()) << "then its own model again";
  shownOnce("Picked · The zavod switches to it when it connects again");
}

// "Use" of a model on the phone that its engine cannot prepare leaves the pick as it was, as a
// Get that does not arrive does: the zavod's next greeting names the model picked before. The
// row says why and offers neither Retry nor "Use Model", which the runtime would refuse again.
TEST_F(ServingTest, AUseThatFailsLeavesTheEarlierPickAndOffersNoUseAgain) {
  dialIn();
  serve(zavodModel);
  const std::string roadTest = import("Road Test Pick.onnx", randomBytes(2048, 71));
  app().models().use(*row(roadTest), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("picked here: Road Test Pick"); }, 20s));
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  const std::string fused = import("Fused.onnx", randomBytes(2048, 73));
  backend->refuse(fused);

  screens().selectTab("Models");
  ASSERT_TRUE(inRow(fused, "Use Model")) << "offered before it failed";
  screens().tap(inRow(fused, "Use"));
  shownOnce("Use Fused?");
  screens().tap(screens().findAll("Use Model").back());
  shownOnce("Failed: The runtime here can't run this model.");
  EXPECT_FALSE(inRow(fused, "Retry"));
  EXPECT_FALSE(inRow(fused, "Use Model"));
  EXPECT_TRUE(inRow(roadTest, "Use Model")) << "a model that can run still offers it";
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  EXPECT_TRUE(frameServed());

  const auto hello = greet();
  ASSERT_TRUE(hello["pick"].is_object()) << hello.dump();
  EXPECT_EQ(hello["pick"]["sha256"], roadTest);
  EXPECT_EQ(hello["pick"]["name"], "Road Test Pick");
  EXPECT_FALSE(logged("picked here: Fused"));
}

// A zavod served its own model while another was picked here leaves, comes back on a new link,
// hears the pick at its greeting and asks for its own model all the same: the picked row, which
// said the zavod switches to it, now says what the zavod did. Once the zavod asks for the pick,
// the row follows the engine.
TEST_F(ServingTest, AZavodThatAsksForItsOwnModelWhenItComesBackIsToldOnThePickedRow) {
  dialIn();
  serve(zavodModel);
  const auto pickedModel = randomBytes(2048, 79);
  const std::string picked = import("Road Test Pick.onnx", pickedModel);
  screens().selectTab("Models");
  app().models().use(*row(picked), true);
  ASSERT_TRUE(loop.runUntil([&] { return logged("engine ready: " + picked.substr(0, 16)); }, 20s));
  ASSERT_TRUE(servesAgain(sha256Of(zavodModel)));
  shownOnce("Picked · The zavod switches to it when it connects again");

  zavodLeaves();
  EXPECT_EQ(subtitleOf(picked), "Picked · The zavod switches to it when it connects again") << "while it is away";
  zavodComesBack();
  const auto hello = greet();
  EXPECT_EQ(hello["pick"]["sha256"], picked) << hello.dump();
  ASSERT_TRUE(loop.runUntil([&] { return app().server().link().state == torvane::LinkState::connected; }, 20s));
  EXPECT_EQ(subtitleOf(picked), "Picked · The zavod switches to it when it connects again") << "it has asked for nothing yet";
  serve(zavodModel);
  EXPECT_TRUE(frameServed());
  shownOnce("Picked · The zavod asked for its own model when it connected again");

  serve(pickedModel);
  ASSERT_TRUE(loop.runUntil([&] { return row(picked)->status.kind == ModelStatus::Kind::loaded; }, 20s));
  EXPECT_EQ(subtitleOf(picked), "In Use");
  EXPECT_THAT(screens().outline(), Not(HasSubstr("Picked ·")));
}

// A car without internet: the model index cannot be reached, and the zavod's model is deleted
// while it is served and another model used. The hero says both that the models could not be
// loaded and that the zavod switches to the pick when it connects again.
TEST_F(ServingTest, WithoutTheModelIndexTheHeroStillSaysWhatTheZavodSwitchesTo) {
  app().settings().setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
  dialIn();
  serve(zavodModel);
  ASSERT_TRUE(loop.runUntil([&] { return app().status().catalogUnavailable; }, 30s));
  const std::string picked = import("Road Test Pick.onnx", randomBytes(2048, 83));
  deleteTheZavodsModel();
  app().models().use(*row(picked));
  push("need_upload");
  const std::string hero = shownOnce("Couldn't load models. Check your connection.");
  EXPECT_THAT(hero, HasSubstr("The zavod is connected, and no model answers its frames. It switches to Road Test Pick "
                              "when it connects again."));
  EXPECT_TRUE(screens().has("Try Again"));
  EXPECT_FALSE(frameServed());
}

// The cache on a small disk of its own, mounted before any thread of the test starts.
struct SmallDisk {
  testing_support::FullDisk disk{std::size_t{72} << 20};
};

class ServingRoomTest : public SmallDisk, public ServingTest {
 protected:
  ServingRoomTest() : ServingTest(disk / "cache") {}

  // A file of `bytes` that takes room on the disk.
  void ballast(const std::string& name, std::int64_t bytes) {
    std::ofstream file(disk / name, std::ios::binary);
    const std::vector<char> block(1 << 16, 'x');
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size()))
      file.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
  }
  // The free space the Models screen's row and foot give, once they give it: the row's first.
  std::pair<std::string, std::string> freeSpaceShown() {
    const std::string outline = shownOnce(" are free.");
    const auto figure = [&](const std::string& before, const std::string& after) {
      const auto end = outline.find(after);
      if (end == std::string::npos) return std::string("(none)");
      const auto begin = outline.rfind(before, end);
      return begin == std::string::npos ? std::string("(none)") : outline.substr(begin + before.size(), end - begin - before.size());
    };
    return {figure(", and ", " are free."), figure(" Prepared · ", " Free")};
  }
};

// A Get that finds no room for its model: the row says so with the free space the list's foot
// gives, and goes on saying so, with that one figure, while files come and go and the model still
// does not fit (a megabyte and a half more taken, a megabyte given back); once room is made the
// row offers Get again, and Get brings the model.
TEST_F(ServingRoomTest, ANoRoomFailureStaysUntilTheModelFitsAndTheScreenShowsOneFreeSpace) {
  SKIP_WITHOUT_FULL_DISK(disk);
  const auto model = randomBytes(1'500'000, 61);
  const std::string sha = listServed("Roomy Model", model, {});
  const std::string id = "ref:" + sha.substr(0, 40);
  host->launch();
  screens().selectTab("Models");
  shownOnce("Roomy Model");
  // Room for all but 2 MB of what the download needs: the model and the spare kept for the system.
  const auto needed = static_cast<std::int64_t>(model.size()) + torvane::registry::LFS::freeSlack;
  ballast("ballast-1", static_cast<std::int64_t>(fs::space(disk.path()).available) - (needed - 2'000'000));
  screens().tap(inRow(id, "Get"));
  auto [onRow, onFoot] = freeSpaceShown();
  EXPECT_EQ(onRow, onFoot);
  EXPECT_FALSE(inRow(id, "Retry"));
  EXPECT_FALSE(inRow(id, "Get"));

  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::int64_t>>{{"ballast-2", 1'500'000}, {"ballast-2", 500'000}}) {
    SCOPED_TRACE(bytes);
    const std::string before = onFoot;
    ballast(name, bytes);
    // The screen reads the disk again every few seconds while the failure shows.
    ASSERT_TRUE(loop.runUntil([&] { return screens().outline().find(" Prepared · " + before + " Free") == std::string::npos; }, 30s));
    std::tie(onRow, onFoot) = freeSpaceShown();
    EXPECT_EQ(onRow, onFoot) << "one figure of the free space on the screen";
    EXPECT_NE(onFoot, before);
    EXPECT_FALSE(inRow(id, "Get")) << "the model still does not fit";
  }

  fs::remove(disk / "ballast-1");
  fs::remove(disk / "ballast-2");
  ASSERT_TRUE(loop.runUntil([&] { return static_cast<bool>(inRow(id, "Get")); }, 30s)) << screens().outline();
  EXPECT_THAT(screens().outline(), Not(HasSubstr("are free")));
  screens().tap(inRow(id, "Get"));
  ASSERT_TRUE(loop.runUntil([&] { return row(sha) && row(sha)->status.kind == ModelStatus::Kind::loaded; }, 30s))
      << screens().outline();
}

}  // namespace
}  // namespace larkspire::car
