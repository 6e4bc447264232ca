/*
 * Runs frames without hardware: execute() counts the call, advances a simulated clock by
 * frameNanoseconds and passes the engine to onExecute, so the test decides a frame's results,
 * failure and duration. The public fields also set what the engine reports about itself and count
 * its idle runs and flushes.
 */
#pragma once
// An engine over host buffers whose frame is a callback, with a clock the test moves.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TorvaneServer/Engine/EngineCore.h"

namespace torvane::server::testing {

// Keys the specs by name for EngineCore; of two specs with one name, the later wins.
inline std::map<std::string, TensorSpec> tensors(std::vector<TensorSpec> specs) {
  std::map<std::string, TensorSpec> m;
  for (auto& s : specs) m[s.name] = s;
  return m;
}

class FakeEngine final : public EngineCore {
 public:
  FakeEngine(std::vector<TensorSpec> inputs, std::vector<TensorSpec> outputs,
             std::optional<std::map<std::string, std::int64_t>> sizes = std::nullopt,
             HostAllocator allocator = HostAllocator::heap())
      : EngineCore(tensors(std::move(inputs)), tensors(std::move(outputs)), std::move(sizes), std::move(allocator)) {}
  // Closed here while the overrides and fields of this class still exist; in the base destructor
  // they are already gone.
  ~FakeEngine() override { close(); }

  // Runs as one frame; may throw. Default: nothing.
  std::function<void(FakeEngine&)> onExecute;
  // Nanoseconds that each frame takes on the engine's clock.
  std::uint64_t frameNanoseconds = 0;
  bool canLoop = true;
  bool cools = false;
  std::string notesText;
  int executions = 0;
  int idleRuns = 0;
  int flushes = 0;

  std::string className() const override { return "FakeEngine"; }
  bool coolsWhenIdle() const override { return cools; }
  std::string notes() const override { return notesText; }
  void runIdle() override {
    ++idleRuns;
    run();
  }
  void flushTiming() override { ++flushes; }

  std::uint64_t clock = 1'000'000;

 protected:
  void bindLoop(const std::vector<StatePair>& pairs) override {
    if (!canLoop) EngineCore::bindLoop(pairs);
    std::vector<std::string> names;
    for (const auto& p : pairs) names.push_back(p.input);
    doubleBuffer(names);
  }
  void execute() override {
    ++executions;
    // The clock moves before the callback, so onExecute sees the frame's end time, and a throwing
    // frame still takes its time.
    clock += frameNanoseconds;
    if (onExecute) onExecute(*this);
  }
  std::uint64_t nowNanoseconds() const override { return clock; }
};

}  // namespace torvane::server::testing
