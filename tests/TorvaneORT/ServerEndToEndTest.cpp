// The whole model server in this process, as a host application runs it: the embedded server
// over the real registry (whose model stores are a loopback fake), the engine host with the "ort"
// backend on the CPU and the ONNX model preparation. Control commands go through the embedded
// server and the zavod's client talks to it over loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "ServedModel.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneServer/Control/EmbeddedServer.h"
#include "TorvaneServer/Control/ModelRegistry.h"
#include "fakes/FakeModelStore.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"
#include "support/TempFolder.h"
#include "support/TorvaneEventLabels.h"

namespace torvane::ort::testing {
namespace {

using fakes::FakeModelStore;
using namespace std::chrono_literals;
using C = ControlCommand;
using server::testing::label;  // "server:serving", "download:done", "engine:ready", ...

const std::string modelRef = std::string(40, 'a');

class ServerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDrivingModel(folder / "driving.onnx", true);
    model = readBytes(folder / "driving.onnx");
    sha = store.addObject(std::string(model.begin(), model.end()), {FakeModelStore::Store::hub});
    store.setIndex(R"({"schema": 1, "models": [{"ref": ")" + modelRef + R"(", "oid": ")" + sha +
                   R"(", "size": )" + std::to_string(model.size()) + R"(, "name": "Loopback driving"}]})");

    server::ServerConfiguration configuration;
    configuration.host = "127.0.0.1";
    configuration.port = 0;
    configuration.cacheRoot = folder / "cache";
    configuration.listen = true;
    configuration.preload = false;
    auto server = server::Server::create(
        configuration, std::make_shared<OrtBackend>(OrtProfile::cpu, server::ONNXPreparer::standard(), false, false));

    registry::RegistrySettings settings;
    settings.stores.indexURL = store.indexURL();
    settings.stores.modelHub = store.modelHub();
    settings.stores.codeHost = store.codeHost();
    settings.download.freeBytes = [](const fs::path&) { return std::optional<std::int64_t>(1ll << 40); };
    settings.resolveTimeout = 5;
    auto real = std::make_shared<registry::Registry>(server->cache()->layout(),
                                                     std::make_shared<platform::net::HttpClient>(), settings);
    embedded = std::make_unique<server::EmbeddedServer>(server, std::make_shared<server::RegistryBridge>(real));
    embedded->controller()->observe([this](const ControlEvent& e) {
      std::lock_guard g(lock);
      events.push_back(e);
    });
  }

  void TearDown() override {
    if (!embedded) return;
    embedded->stop(true);
    embedded->server()->join();
    loop.runUntilIdle();
  }

  // Runs one command through the embedded server, on the main loop.
  std::optional<ReplyEvent> handle(C::Case command) {
    auto reply = std::make_shared<std::optional<ReplyEvent>>();
    platform::Task::spawn([this, reply, command]() -> platform::Async<void> {
      *reply = co_await embedded->handle(ControlCommand{command});
    });
    loop.runUntil([&] { return reply->has_value(); }, 60s);
    return *reply;
  }

  std::vector<std::string> labels() {
    std::lock_guard g(lock);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(label(e));
    return out;
  }
  // Waits for an event labelled `wanted` at or after index `from` of the events seen; gives its index.
  std::optional<std::size_t> waitFor(const std::string& wanted, std::size_t from, std::chrono::milliseconds timeout = 60s) {
    std::optional<std::size_t> at;
    loop.runUntil(
        [&] {
          auto seen = labels();
          for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i] == wanted) return (at = i).has_value();
          }
          return false;
        },
        timeout);
    return at;
  }
  template <class T>
  T payloadAt(std::size_t index) {
    std::lock_guard g(lock);
    return std::get<T>(events.at(index).payload);
  }
  // The payload of the last event of that kind seen.
  template <class T>
  std::optional<T> last() {
    std::lock_guard g(lock);
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (const auto* payload = std::get_if<T>(&e->payload)) return *payload;
    }
    return std::nullopt;
  }
  std::size_t seenCount() {
    std::lock_guard g(lock);
    return events.size();
  }

  platform::MainLoop loop;
  testing_support::TempFolder folder{"torvane-server-e2e"};
  FakeModelStore store;
  std::vector<std::uint8_t> model;
  std::string sha;
  std::unique_ptr<server::EmbeddedServer> embedded;
  std::mutex lock;
  std::vector<ControlEvent> events;
};

bool hasModel(const InventoryEvent& inventory, const std::string& sha) {
  return std::any_of(inventory.models.begin(), inventory.models.end(),
                     [&](const InventoryModel& m) { return m.sha256 == sha; });
}

TEST_F(ServerEndToEnd, DownloadPrepareServeAZavodThenForgetUnloadAndStop) {
  embedded->start();
  ASSERT_TRUE(waitFor("server:serving", 0));

  auto status = handle(C::Status{});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  ASSERT_TRUE(waitFor("inventory", 0));

  // The model index comes from the loopback store.
  std::size_t mark = seenCount();
  auto catalog = handle(C::Catalog{true});
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->ok) << catalog->error.value_or("");
  auto catalogAt = waitFor("catalog", mark);
  ASSERT_TRUE(catalogAt);
  auto index = payloadAt<CatalogEvent>(*catalogAt);
  EXPECT_FALSE(index.error) << index.error.value_or("");
  ASSERT_EQ(index.models.size(), 1u);

  // Download by ref: started, progress up to 1, done, then a fresh inventory with the model.
  mark = seenCount();
  auto download = handle(C::Download{modelRef, std::nullopt});
  ASSERT_TRUE(download);
  ASSERT_TRUE(download->ok) << download->error.value_or("");
  auto doneAt = waitFor("download:done", mark);
  ASSERT_TRUE(doneAt);
  auto inventoryAt = waitFor("inventory", *doneAt);
  ASSERT_TRUE(inventoryAt);
  EXPECT_TRUE(hasModel(payloadAt<InventoryEvent>(*inventoryAt), sha));
  {
    auto seen = labels();
    std::vector<std::string> downloads;
    for (std::size_t i = mark; i <= *doneAt; ++i) {
      if (seen[i].rfind("download:", 0) == 0) downloads.push_back(seen[i]);
    }
    ASSERT_GE(downloads.size(), 3u);
    EXPECT_EQ(downloads.front(), "download:started");
    EXPECT_EQ(downloads[downloads.size() - 2], "download:progress");
    EXPECT_EQ(payloadAt<DownloadEvent>(*doneAt).sha256, sha);
  }
  EXPECT_EQ(readBytes(embedded->server()->cache()->modelPath(sha)), model);

  // Prepare builds and loads the engine with the "ort" backend.
  constexpr std::int64_t skip = 2;
  mark = seenCount();
  auto prepare = handle(C::Prepare{sha, skip, std::nullopt});
  ASSERT_TRUE(prepare);
  ASSERT_TRUE(prepare->ok) << prepare->error.value_or("");
  ASSERT_TRUE(waitFor("engine:ready", mark, 120s));
  EXPECT_EQ(embedded->server()->host()->loadedSHA(), sha);

  // The zavod greets over loopback, asks for the downloaded model, gets it served and one frame answered.
  mark = seenCount();
  TestClient client(*embedded->server()->port());
  std::uint32_t seq = 0;
  ASSERT_NO_THROW(seq = requestEngine(client, model, skip));
  ASSERT_TRUE(waitFor("link:connected", mark));
  std::vector<std::uint8_t> warped(2 * 6 * 8 * 16, 7);
  std::vector<float> packed(12, 0.25f);
  client.send(Zavod::inferReq, seq, inferBody(41, Zavod::resetQueues, warped, packed));
  Frame reply = client.receive(30);
  ASSERT_EQ(reply.type, Zavod::inferResp);
  EXPECT_EQ(reply.word(0), 41u);
  EXPECT_EQ(reply.word(1), 0u) << "status";

  // No benchmark while the zavod drives.
  auto benchmark = handle(C::Benchmark{5});
  ASSERT_TRUE(benchmark);
  EXPECT_FALSE(benchmark->ok);
  EXPECT_EQ(benchmark->error, "a zavod is connected; disconnect it to benchmark, or watch the live numbers");

  // Forgetting the artifacts unloads the engine and keeps the model file. The inventory the app
  // holds once the command is answered (the last one published) says so, also when the build's
  // own, read before the deletion, came out beside it.
  // The job keeps its records, its artifact put in its place among them, after its engine
  // serves, and then publishes the inventory that lists the artifact: that is what there is to
  // forget.
  ASSERT_TRUE(loop.runUntil(
      [&] {
        auto inventory = last<InventoryEvent>();
        return inventory && std::any_of(inventory->artifacts.begin(), inventory->artifacts.end(),
                                        [&](const InventoryArtifact& a) { return a.sha256 == sha; });
      },
      60s));
  auto forget = handle(C::Forget{sha, true, false});
  ASSERT_TRUE(forget);
  EXPECT_TRUE(forget->ok) << forget->error.value_or("");
  auto afterForget = last<InventoryEvent>();
  ASSERT_TRUE(afterForget);
  EXPECT_TRUE(hasModel(*afterForget, sha));
  EXPECT_TRUE(std::none_of(afterForget->artifacts.begin(), afterForget->artifacts.end(),
                           [&](const InventoryArtifact& a) { return a.sha256 == sha; }));
  EXPECT_FALSE(embedded->server()->host()->loadedSHA());

  auto unload = handle(C::Unload{});
  ASSERT_TRUE(unload);
  EXPECT_TRUE(unload->ok) << unload->error.value_or("");

  mark = seenCount();
  auto shutdown = handle(C::Shutdown{});
  ASSERT_TRUE(shutdown);
  EXPECT_TRUE(shutdown->ok);
  EXPECT_TRUE(waitFor("server:stopping", mark));

  embedded->stop(true);
  embedded->server()->join();
  EXPECT_FALSE(embedded->server()->isListening());
  embedded.reset();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace torvane::ort::testing
