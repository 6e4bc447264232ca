/*
 * Lets a test drive the server controller step by step: it sends a command, feeds a running fetch
 * one step at a time and compares the events recorded so far. send() and step() both run the main
 * loop until it is idle, so a transfer stays suspended on the registry's step stream between two
 * calls. The registry's public fields are its script as well as its record of calls. TearDown ends
 * the stream before it drains the loop, since a suspended fetch could not finish otherwise.
 */
#pragma once
// A scripted model registry and a controller over a real engine host with the fake backend,
// on a main loop of the test's own, with every published event recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/TorvaneHostFakes.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/ModelRegistry.h"
#include "TorvaneServer/ServerController.h"
#include "platform/AsyncStream.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "support/TempFolder.h"

namespace torvane::server::testing {

using C = ControlCommand;
using Labels = std::vector<std::string>;

// One step of a scripted transfer: a progress report, a stop check, a failure or the end.
struct FetchStep {
  enum class Kind { progress, stopCheck, fail, complete };
  Kind kind = Kind::complete;
  double frac = 0;
  // Set by fail() alone. fetch dereferences it unchecked for Kind::fail, so a failing step built
  // by hand must carry an error.
  std::optional<registry::RegistryError> error;

  static FetchStep progress(double f) { return {Kind::progress, f, std::nullopt}; }
  static FetchStep stopCheck() { return {Kind::stopCheck, 0, std::nullopt}; }
  static FetchStep fail(registry::RegistryError e) { return {Kind::fail, 0, std::move(e)}; }
  static FetchStep complete() { return {}; }
};

// Answers from maps that the test fills and notes the calls it gets. A lookup with no entry
// returns nullopt, except in resolvePointer, which throws.
class FakeRegistry : public ModelRegistry {
 public:
  explicit FakeRegistry(registry::CacheLayout layout) : layout_(std::move(layout)) {}

  std::optional<CatalogEvent> cachedCatalog() override {
    std::lock_guard g(lock);
    return cached;
  }
  platform::Async<CatalogEvent> catalog(bool refresh, double maxAge) override {
    std::lock_guard g(lock);
    catalogCalls.emplace_back(refresh, maxAge);
    // Copied while the guard is held. No co_await lies inside the guard, so the mutex is not kept
    // over a suspension.
    co_return fetchedCatalog;
  }
  platform::Async<std::pair<std::string, std::int64_t>> resolvePointer(std::string ref) override {
    std::optional<std::pair<std::string, std::int64_t>> found;
    {
      std::lock_guard g(lock);
      if (auto it = pointers.find(ref); it != pointers.end()) found = it->second;
    }
    // Thrown after the lock is released. The message takes the first ten characters, so refA would
    // appear as ten sevens.
    if (!found) throw registry::RegistryError::registry(ref.substr(0, 10) + " is not in the model index");
    co_return *found;
  }
  std::optional<std::int64_t> size(const std::string& sha256) override {
    std::lock_guard g(lock);
    auto it = sizes.find(sha256);
    return it == sizes.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> ref(const std::string& sha256) override {
    std::lock_guard g(lock);
    auto it = refs.find(sha256);
    return it == refs.end() ? std::nullopt : std::optional(it->second);
  }
  Naming name(const std::string& sha256) override {
    std::optional<std::string> found;
    {
      std::lock_guard g(lock);
      if (auto it = names.find(sha256); it != names.end()) found = it->second;
    }
    // The guard above must be gone by now: ref() takes the same mutex, and std::mutex cannot be
    // locked twice by one thread.
    return {found, ref(sha256)};
  }
  // Follows the steps the test feeds; "complete" writes a file of the asked size.
  platform::Async<std::filesystem::path> fetch(std::string sha256, std::int64_t size, Progress progress,
                                               ShouldStop shouldStop) override {
    {
      // The scope closes before the first co_await. Held over a suspension, the lock would block
      // the test as soon as it called another method.
      std::lock_guard g(lock);
      fetches.emplace_back(sha256, size);
    }
    for (;;) {
      // Suspends until step() yields. An empty result means the stream was finished, which
      // TearDown does to let an abandoned fetch end with an error.
      auto step = co_await steps.next();
      if (!step) throw registry::RegistryError::registry("the test ended");
      switch (step->kind) {
        case FetchStep::Kind::progress:
          progress(step->frac);
          break;
        case FetchStep::Kind::stopCheck:
          // Asked only when the test feeds a stopCheck, so a cancel takes effect at a point the
          // test chooses and not at the next progress report.
          if (shouldStop()) throw registry::RegistryError::cancelled("the download of " + sha256.substr(0, 16) + " was cancelled");
          break;
        case FetchStep::Kind::fail:
          throw *step->error;
        case FetchStep::Kind::complete: {
          auto path = layout_.modelPath(sha256);
          // The temporary stream closes at the end of this statement, so the whole file is on disk
          // before the path is returned.
          std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'm');
          co_return path;
        }
      }
    }
  }
  platform::Async<std::string> importModelFile(std::filesystem::path file, std::optional<std::string>,
                                               Progress progress) override {
    // Fractions go out before the error is looked at, so a scripted failure follows partial
    // progress and leaves no entry in imports. Both fields are read without the lock: set them
    // before the command is sent.
    for (double f : importFractions) progress(f);
    if (importError) throw *importError;
    std::lock_guard g(lock);
    imports.push_back(file);
    co_return importDigest;
  }
  InventoryEvent inventory(const std::optional<std::string>& tag, const std::string& suffix,
                           const std::optional<std::string>& loaded) override {
    std::lock_guard g(lock);
    // Raised before it is stored below, so the first snapshot shows 1 free byte and the third
    // shows 3.
    ++inventoryCalls;
    lastInventoryArgs = {tag.value_or(""), suffix};
    InventoryEvent event;
    event.loaded = loaded;
    event.disk.freeBytes = inventoryCalls;  // tells snapshots apart
    return event;
  }
  void remove(const std::string& sha256, bool artifacts, bool model) override {
    // Comes first, so a scripted failure deletes nothing and records no removal.
    if (removeError) throw *removeError;
    if (artifacts) {
      std::error_code ec;
      // With the error code passed in, a missing engines folder gives an empty range instead of an
      // exception.
      for (const auto& e : std::filesystem::directory_iterator(layout_.engines(), ec)) {
        // A test for "starts with": engines belong to a model if their names begin with its first
        // 16 digits.
        if (e.path().filename().string().rfind(sha256.substr(0, 16), 0) == 0) std::filesystem::remove_all(e.path(), ec);
      }
    }
    if (model) std::filesystem::remove(layout_.modelPath(sha256));
    std::lock_guard g(lock);
    removals.push_back({sha256, artifacts, model});
  }

  std::mutex lock;
  std::optional<CatalogEvent> cached;
  CatalogEvent fetchedCatalog;
  std::vector<std::pair<bool, double>> catalogCalls;
  std::map<std::string, std::pair<std::string, std::int64_t>> pointers;
  std::map<std::string, std::int64_t> sizes;
  std::map<std::string, std::string> refs;
  std::map<std::string, std::string> names;
  std::vector<std::pair<std::string, std::int64_t>> fetches;
  platform::AsyncStream<FetchStep> steps;
  std::vector<double> importFractions;
  std::optional<registry::RegistryError> importError;
  std::string importDigest;
  std::vector<std::filesystem::path> imports;
  int inventoryCalls = 0;
  std::pair<std::string, std::string> lastInventoryArgs;
  struct Removal {
    std::string sha256;
    bool artifacts, model;
    bool operator==(const Removal&) const = default;
  };
  std::vector<Removal> removals;
  std::optional<registry::RegistryError> removeError;

 private:
  registry::CacheLayout layout_;
};

// "server:serving", "download:started", "engine:ready", "inventory", ...
inline std::string label(const ControlEvent& event) {
  std::string name(event.name());
  // The payload type picks the form at compile time. States that are text are appended as they
  // are, engine and link states go through rawValue, and other payloads give the bare name. Labels
  // leave out fractions and other fields; payloads() shows those.
  return std::visit(
      [&](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ServerEvent> || std::is_same_v<T, DownloadEvent> || std::is_same_v<T, ImportEvent>) {
          return name + ":" + payload.state;
        } else if constexpr (std::is_same_v<T, EngineEvent>) {
          return name + ":" + std::string(rawValue(payload.state));
        } else if constexpr (std::is_same_v<T, LinkEvent>) {
          return name + ":" + std::string(rawValue(payload.state));
        } else {
          return name;
        }
      },
      event.payload);
}

class ControllerTest : public ::testing::Test {
 protected:
  // Full 64-digit names that already differ in their first 16 characters, the part that remove()
  // matches engine folders by.
  static inline const std::string shaA = std::string(16, 'a') + std::string(48, '1');
  static inline const std::string shaB = std::string(16, 'b') + std::string(48, '2');
  static inline const std::string shaC = std::string(16, 'c') + std::string(48, '3');
  static inline const std::string refA = std::string(40, '7');

  void SetUp() override {
    cache = std::make_shared<ServerCache>(folder.path(), backend);
    host = EngineHost::create(cache, ServerHooks{}, clock.clock());
    // Shares the cache's layout, so a fetched file lands in the same folder tree that the host's
    // cache was given.
    registry = std::make_shared<FakeRegistry>(cache->layout());
    controller = ServerController::create(host, registry);
    // Attached before the test body runs, so the events of its first command are recorded too.
    controller->observe([this](const ControlEvent& e) {
      std::lock_guard g(eventsLock);
      events.push_back(e);
    });
  }
  void TearDown() override {
    // The order matters: the finished stream wakes a waiting fetch, the loop lets it unwind, and
    // only then are the benchmark joined and the host closed. The last drain runs whatever the
    // close left on the loop.
    registry->steps.finish();
    loop.runUntilIdle();
    controller->joinBenchmark();
    host->close();
    loop.runUntilIdle();
  }

  // Works only for commands that finish without further steps, because the task writes into this
  // call's local reply. The command is captured by copy.
  ReplyEvent send(ControlCommand::Case command) {
    std::optional<ReplyEvent> reply;
    platform::Task::spawn([&, command]() -> platform::Async<void> {
      reply = co_await controller->handle(ControlCommand{command});
    });
    loop.runUntilIdle();
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. An
    // unfinished command yields a blank reply and the test goes on.
    EXPECT_TRUE(reply) << "the command did not finish";
    return reply.value_or(ReplyEvent{});
  }
  // When it returns, the fetch has dealt with the step and is waiting for the next one or has
  // ended, so events can be checked at once.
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
  // Returns copies of the payloads of one type in the order they were published and skips the
  // others.
  template <class T>
  std::vector<T> payloads() {
    std::lock_guard g(eventsLock);
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* p = std::get_if<T>(&e.payload)) out.push_back(*p);
    }
    return out;
  }
  void clearEvents() {
    std::lock_guard g(eventsLock);
    events.clear();
  }
  void putModel(const std::string& sha, std::int64_t bytes) {
    std::ofstream(cache->modelPath(sha), std::ios::binary) << std::string(static_cast<std::size_t>(bytes), 'm');
  }
  void connect() { host->emit(LinkEvent{LinkState::connected, "", "127.0.0.1:5599", "tcp", "zavod"}); }
  // Builds and loads `sha` from a model file on disk.
  void loadModel(const std::string& sha, std::int64_t bytes = 100) {
    putModel(sha, bytes);
    // Asks the host directly, so no controller command is involved, and then waits for its jobs.
    host->request(Request(sha, bytes, 2), nullptr);
    host->waitForJobs();
    // ASSERT leaves only this helper on failure; the calling test carries on unless it checks for
    // a fatal failure itself.
    ASSERT_EQ(host->loadedSHA(), sha);
  }

  // Declared first and so destroyed last, after the host and controller that were used with it.
  platform::MainLoop loop;
  testing_support::TempFolder folder;
  ManualClock clock;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  std::shared_ptr<FakeRegistry> registry;
  std::shared_ptr<ServerController> controller;
  // The lock and the events are destroyed before the controller whose observer uses them, so
  // TearDown has to end all publishing first.
  std::mutex eventsLock;
  std::vector<ControlEvent> events;
};

}  // namespace torvane::server::testing
