// The control plane over the real registry and a loopback model store.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/TorvaneHostFakes.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/Control/ModelRegistry.h"
#include "TorvaneServer/Control/ServerController.h"
#include "fakes/FakeModelStore.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"
#include "support/TempFolder.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;
using fakes::FakeModelStore;

namespace {

const std::string refA = std::string(40, 'a');

// Puts a real Registry, wired to the loopback store's addresses, behind the bridge. SetUp makes
// the cache first because the registry takes its layout.
class RegistryBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::RegistrySettings settings;
    settings.stores.indexURL = store.indexURL();
    settings.stores.modelHub = store.modelHub();
    settings.stores.codeHost = store.codeHost();
    // Reports 2^40 bytes free, so the result does not depend on the disk of the machine running
    // the test.
    settings.download.freeBytes = [](const std::filesystem::path&) { return std::optional<std::int64_t>(1ll << 40); };
    settings.resolveTimeout = 5;
    cache = std::make_shared<ServerCache>(folder.path(), std::make_shared<FakeBackend>());
    auto real = std::make_shared<registry::Registry>(cache->layout(), std::make_shared<platform::net::HttpClient>(), settings);
    bridge = std::make_shared<RegistryBridge>(real);
  }

  // Turns a coroutine into a blocking call: it is spawned on the loop, the loop runs until a
  // result or an exception is stored, and the exception is rethrown here so that tests can catch
  // it by type.
  template <class T>
  T await(platform::Async<T> work) {
    std::optional<T> result;
    std::exception_ptr error;
    platform::Task::spawn([&]() -> platform::Async<void> {
      try {
        result = co_await std::move(work);
      } catch (...) {
        error = std::current_exception();
      }
    });
    loop.runUntil([&] { return result || error; });
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  platform::MainLoop loop;
  testing_support::TempFolder folder;
  FakeModelStore store;
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<RegistryBridge> bridge;
};

// The registry's own error type, kind and sentence come through the bridge. A digest nobody has
// registered is no error: both halves of the pair come back empty.
TEST_F(RegistryBridgeTest, ResolveFailuresPassUnchangedAndUnknownModelsHaveNoNames) {
  try {
    await(bridge->resolvePointer("not a ref"));
    FAIL();
  } catch (const registry::RegistryError& e) {
    EXPECT_EQ(e.kind(), registry::RegistryError::Kind::registry);
    EXPECT_EQ(e.message(), "'not a ref' is not a 40 character commit");
  }
  auto [name, ref] = bridge->name(std::string(64, 'f'));
  EXPECT_FALSE(name);
  EXPECT_FALSE(ref);
}

TEST_F(RegistryBridgeTest, ImportsRunToTheirEnd) {
  auto file = folder / "picked.onnx";
  std::ofstream(file) << "an imported model";
  std::vector<double> fractions;
  std::string digest = await(bridge->importModelFile(file, "Picked", [&](double f) { fractions.push_back(f); }));
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_TRUE(std::filesystem::exists(cache->modelPath(digest)));
  // Must be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_EQ(bridge->name(digest).first, "Picked");
}

TEST_F(RegistryBridgeTest, TheControllerDownloadsAModelFromTheStoreOverLoopback) {
  const std::string bytes(300000, 'z');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::hub});
  // The index entry ties refA to the object's digest and true size, which lets the download below
  // be asked for by ref and the file be looked up by digest.
  store.setIndex(R"({"schema": 1, "models": [{"ref": ")" + refA + R"(", "oid": ")" + oid + R"(", "size": )" +
                 std::to_string(bytes.size()) + R"(, "name": "Loopback"}]})");
  ManualClock clock;
  auto host = EngineHost::create(cache, ServerHooks{}, clock.clock());
  auto controller = ServerController::create(host, bridge);
  std::mutex lock;
  std::vector<std::string> states;
  controller->observe([&](const ControlEvent& e) {
    // Events of other kinds are left out, so positions in states count just catalog, download and
    // inventory events.
    std::lock_guard g(lock);
    if (const auto* d = std::get_if<DownloadEvent>(&e.payload)) states.push_back(d->state);
    if (std::holds_alternative<CatalogEvent>(e.payload)) states.push_back("catalog");
    if (std::holds_alternative<InventoryEvent>(e.payload)) states.push_back("inventory");
  });
  // Looks at the newest state alone, so it must be asked for a state after which nothing more is
  // expected.
  auto done = [&](const std::string& last) {
    std::lock_guard g(lock);
    return !states.empty() && states.back() == last;
  };

  EXPECT_TRUE(await(controller->handle({ControlCommand::Catalog{true}})).ok);
  // The reply can come before the refresh has ended, so the event is waited for before the
  // download relies on the index.
  loop.runUntil([&] { return done("catalog"); });
  ReplyEvent reply = await(controller->handle({ControlCommand::Download{refA, std::nullopt}}));
  EXPECT_TRUE(reply.ok) << reply.error.value_or("");
  loop.runUntil([&] { return done("inventory"); });
  {
    std::lock_guard g(lock);
    // The shortest run is catalog, started, done, inventory, which makes four. Progress states may
    // lie between started and done, so done is found from the end.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states[1], "started");
    EXPECT_EQ(states[states.size() - 2], "done");
  }
  std::ifstream in(cache->modelPath(oid), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  // Asking again by digest is refused, because the file is now in the cache; the sentence shortens
  // the digest to 16 digits.
  EXPECT_EQ(await(controller->handle({ControlCommand::Download{std::nullopt, oid}})).error,
            "model " + oid.substr(0, 16) + " is already downloaded");
  // Finishing publishes an event to the observer, which uses lock and states. Those are destroyed
  // before the controller, so it is done here while they still exist.
  controller->finish();
  host->close();
}

}  // namespace
