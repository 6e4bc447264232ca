/*
 * Lets a test play out a command step by step. `send` runs the loop until the command has replied,
 * and `step` then feeds a waiting download one scripted step and runs the loop until it is idle
 * again. Events reach a locked list through the controller's observer, and the reading helpers
 * return copies from it. Work on the host's jobs and on the benchmark's thread is not covered by
 * an idle loop, so tests wait for it separately.
 */
#pragma once
// A controller over a real engine host with the fake backend and the scripted fake registry, on
// a main loop of the test's own, with every published event recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/TorvaneFakeRegistry.h"
#include "fakes/TorvaneHostFakes.h"
#include "TorvaneServer/Control/ServerController.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "support/TempFolder.h"
#include "support/TorvaneEventLabels.h"

namespace torvane::server::testing {

using C = ControlCommand;
using Labels = std::vector<std::string>;

// The base of the controller tests. Each test gets its own folder, clock, host and controller, so
// no cache or event carries over.
class ControllerTest : public ::testing::Test {
 protected:
  // Each digest has 64 characters and opens with 16 equal letters, which is the part that messages
  // and logs show for a model.
  static inline const std::string shaA = std::string(16, 'a') + std::string(48, '1');
  static inline const std::string shaB = std::string(16, 'b') + std::string(48, '2');
  static inline const std::string shaC = std::string(16, 'c') + std::string(48, '3');
  static inline const std::string refA = std::string(40, '7');

  // The order follows the dependencies: the host needs the cache, the registry its layout, and the
  // controller both. The observer is added before any command, so no event of a test is missed.
  void SetUp() override {
    cache = std::make_shared<ServerCache>(folder.path(), backend);
    host = EngineHost::create(cache, ServerHooks{}, clock.clock());
    registry = std::make_shared<FakeRegistry>(cache->layout());
    controller = ServerController::create(host, registry);
    controller->observe([this](const ControlEvent& e) {
      std::lock_guard g(eventsLock);
      events.push_back(e);
    });
  }
  // Ending the steps first lets a fetch that waits for one finish. The benchmark is joined before
  // the host closes under it, and the last run of the loop handles what closing left there.
  void TearDown() override {
    registry->steps.finish();
    loop.runUntilIdle();
    controller->joinBenchmark();
    host->close();
    loop.runUntilIdle();
  }

  ReplyEvent send(ControlCommand::Case command) {
    std::optional<ReplyEvent> reply;
    // The command is captured by value and the reply by reference. An idle loop does not mean the
    // work is over: a download may still wait for its next step.
    platform::Task::spawn([&, command]() -> platform::Async<void> {
      reply = co_await controller->handle(ControlCommand{command});
    });
    loop.runUntilIdle();
    EXPECT_TRUE(reply) << "the command did not finish";
    return reply.value_or(ReplyEvent{});
  }
  // Once this returns, the events that the step caused on the loop are recorded and can be
  // checked.
  void step(FetchStep s) {
    registry->steps.yield(std::move(s));
    loop.runUntilIdle();
  }
  std::vector<std::string> labels() {
    std::lock_guard g(eventsLock);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(label(e));
    return out;
  }
  // Picks the events whose payload is a `T`, in the order they came, as copies that stay valid
  // when more events arrive.
  template <class T>
  std::vector<T> payloads() {
    std::lock_guard g(eventsLock);
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* p = std::get_if<T>(&e.payload)) out.push_back(*p);
    }
    return out;
  }
  // The states of the download events of one model, in order.
  std::vector<std::string> downloadStates(const std::string& sha) {
    std::vector<std::string> out;
    for (const auto& d : payloads<DownloadEvent>()) {
      if (d.sha256 == sha) out.push_back(d.state);
    }
    return out;
  }
  void clearEvents() {
    std::lock_guard g(eventsLock);
    events.clear();
  }
  // Just the file's size matters here: the content is filler and has nothing to do with `sha`.
  void putModel(const std::string& sha, std::int64_t bytes) {
    std::ofstream(cache->modelPath(sha), std::ios::binary) << std::string(static_cast<std::size_t>(bytes), 'm');
  }
  // Reports the link as up without putting a session in the host; a test that needs one sets it as
  // well.
  void connect() { host->emit(LinkEvent{LinkState::connected, "", "127.0.0.1:5599", "tcp", "zavod", std::nullopt}); }
  // Builds and loads `sha` from a model file on disk.
  void loadModel(const std::string& sha, std::int64_t bytes = 100) {
    putModel(sha, bytes);
    host->request(Request(sha, bytes, 2), nullptr);
    host->waitForJobs();
    // A failed ASSERT returns from this helper alone, so the calling test goes on after it.
    ASSERT_EQ(host->loadedSHA(), sha);
  }

  // Declared first and so destroyed last, after the objects that may still use it.
  platform::MainLoop loop;
  testing_support::TempFolder folder;
  ManualClock clock;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  std::shared_ptr<FakeRegistry> registry;
  std::shared_ptr<ServerController> controller;
  // Guards `events`, which is also written from other threads, such as the benchmark's.
  std::mutex eventsLock;
  std::vector<ControlEvent> events;
};

}  // namespace torvane::server::testing
