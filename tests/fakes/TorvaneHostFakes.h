#pragma once
// A session, a fetcher and a clock for engine host tests, beside the fake backend.
#include <atomic>
#include <functional>
#include <mutex>

#include "fakes/TorvaneFakeBackend.h"
#include "TorvaneServer/Host/EngineHost.h"

namespace torvane::server::testing {

class FakeSession : public EngineSession {
 public:
  std::optional<Request> pendingRequest() const override {
    std::lock_guard g(lock);
    return pending;
  }
  void progress(const std::string& stage, double frac, const std::string& msg) override {
    std::lock_guard g(lock);
    steps.push_back({stage, frac, msg});
  }
  void engineUpdate() override {
    std::lock_guard g(lock);
    ++updates;
    if (onUpdate) onUpdate();
  }
  mutable std::mutex lock;
  std::optional<Request> pending;
  std::vector<ProgressHostEvent> steps;
  int updates = 0;
  std::function<void()> onUpdate;
};

class FakeFetcher : public ModelFetching {
 public:
  void fetch(const Request& r) override { fetched.push_back(r); }
  std::optional<std::pair<std::int64_t, std::int64_t>> downloading(const std::string& sha) override {
    if (download && sha == downloadSha) return download;
    return std::nullopt;
  }
  bool canFetch() override { return true; }
  std::vector<Request> fetched;
  std::string downloadSha;
  std::optional<std::pair<std::int64_t, std::int64_t>> download;
};

// Uptime that moves only when told (or when a sleep asks it to).
struct ManualClock {
  std::atomic<double> now{1000};
  std::atomic<int> sleeps{0};
  std::function<void()> onSleep;  // runs before each sleep ends
  void advance(double seconds) { now = now + seconds; }
  HostClock clock() {
    return {[this] { return now.load(); },
            [this](double until) {
              ++sleeps;
              if (onSleep) onSleep();
              now = std::max(now.load(), until);
            }};
  }
};

}  // namespace torvane::server::testing
