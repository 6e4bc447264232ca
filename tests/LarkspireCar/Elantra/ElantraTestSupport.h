#pragma once
// The car store's tests: a main loop on a virtual clock, an in-memory keychain, a Live
// Activity manager of the test's own, the fake car server, and the store over them.
#include "LarkspireCar/Elantra/ElantraStore.h"
#include "LarkspireShared/SharedStore.h"
#include "fakes/FakeCarServer.h"
#include "platform/Keychain.h"
#include "platform/Task.h"
#include "platform/activity/ActivityManager.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace larkspire::car::testing_elantra {

class ElantraFixture : public ::testing::Test {
 protected:
  ElantraFixture() { platform::Keychain::setStandard(keychain.get()); }
  ~ElantraFixture() override { platform::Keychain::setStandard(nullptr); }

  // Saves a configuration for the fake server (address and token unless given) and makes the
  // store over it.
  ElantraStore& makeStore(std::optional<shared::ElantraConfig> config = std::nullopt) {
    shared::SharedStore::saveConfig(config.value_or(shared::ElantraConfig(server.baseURL(), server.token(), "+1 555 0100")));
    store = std::make_unique<ElantraStore>(ElantraStore::Options{
        .openURL = [this](const std::string& url) { opened.push_back(url); },
        .reloadWidgets = [this] { ++reloads; }});
    return *store;
  }

  // Runs an operation made by `make` on the loop until it ends (real time for the sockets).
  template <class Make>
  auto await(Make make) {
    using Result = typename decltype(make())::value_type;
    auto done = std::make_shared<bool>(false);
    if constexpr (std::is_void_v<Result>) {
      platform::ui::spawn([make, done]() -> platform::Async<void> {
        co_await make();
        *done = true;
      });
      EXPECT_TRUE(loop.loop().runUntil([&] { return *done; }));
    } else {
      auto result = std::make_shared<Result>();
      platform::ui::spawn([make, done, result]() -> platform::Async<void> {
        *result = co_await make();
        *done = true;
      });
      EXPECT_TRUE(loop.loop().runUntil([&] { return *done; }));
      return *result;
    }
  }
  // Runs an operation of the store until it ends.
  template <class T>
  T run(platform::Async<T> (ElantraStore::*op)()) {
    return await([this, op] { return (store.get()->*op)(); });
  }
  bool send(std::string cmd, std::optional<std::string> arg1 = std::nullopt, ElantraStore::MadeAt madeAt = std::nullopt) {
    return await([this, cmd, arg1, madeAt] { return store->sendCommand(cmd, arg1, std::nullopt, madeAt); });
  }
  void wake(ElantraStore::MadeAt madeAt = std::nullopt) {
    await([this, madeAt] { return store->wakeServer(madeAt); });
  }
  // Starts an operation without waiting for it; the flag turns true when it ends.
  std::shared_ptr<bool> start(std::function<platform::Async<void>()> make) {
    auto done = std::make_shared<bool>(false);
    platform::ui::spawn([make, done]() -> platform::Async<void> {
      co_await make();
      *done = true;
    });
    return done;
  }

  std::vector<fakes::RecordedRequest> requestsTo(std::string_view path) const {
    std::vector<fakes::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path() == path) out.push_back(r);
    return out;
  }

  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::ui::TestLoop loop;
  platform::activity::ActivityManager activities;
  platform::activity::ScopedActivityManager scopedActivities{activities};
  fakes::FakeCarServer server;
  int reloads = 0;
  std::vector<std::string> opened;
  std::unique_ptr<ElantraStore> store;
};

}  // namespace larkspire::car::testing_elantra
