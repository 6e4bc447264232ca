#pragma once
// The base of every inference engine: owns the zero-filled, aligned host buffers of the
// engine's tensors (a second buffer for every input that receives looped state), keeps the
// looped-state bookkeeping and the double-buffer parity, times runs, warms up and closes.
// A backend subclass supplies execute() and bindLoop().
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TorvaneServer/Engine/Backend.h"

namespace torvane::server {

struct HostAllocator {
  std::function<void*(std::int64_t bytes)> allocate;
  std::function<void(void*)> free;

  // 64-byte aligned allocations of exactly the requested size.
  static const HostAllocator& heap();
};

class EngineCore : public Engine {
 public:
  EngineCore(std::map<std::string, TensorSpec> inputs, std::map<std::string, TensorSpec> outputs,
             std::optional<std::map<std::string, std::int64_t>> sizes, HostAllocator allocator = HostAllocator::heap());
  ~EngineCore() override = default;
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  const std::map<std::string, TensorSpec>& inputs() const override { return inputs_; }
  const std::map<std::string, TensorSpec>& outputs() const override { return outputs_; }
  std::uint32_t lastGpuUs() const override { return lastGpuUs_; }

  void* hostInput(const std::string& name) override;
  const void* output(const std::string& name) const override;
  // The buffer of a tensor for a parity: the spare for parity 1 when there is one, else the primary.
  void* buffer(const std::string& name, int parity) const;

  // HostError::failed for an unknown or looped input, an empty or null view, or lists of
  // different lengths.
  void viewInputs(const std::map<std::string, std::vector<void*>>& views) override;
  void useView(std::int64_t view) override { view_ = view; }
  // The memory input `name` reads in view `view`, or nullptr when it is not viewed.
  void* viewOf(const std::string& name, std::int64_t view) const;
  std::int64_t viewCount() const { return viewCount_; }
  void loopState(const std::vector<StatePair>& pairs) override;
  void resetState() override;
  void doubleBuffer(const std::vector<std::string>& names);
  void releaseHostBuffers(const std::vector<std::string>& names);

  void run() override;
  std::string warm() override;
  void close() override;

  const std::vector<std::string>& hostInputs() const { return hostInputs_; }
  const std::vector<std::string>& hostOutputs() const { return hostOutputs_; }
  const std::vector<StatePair>& looped() const { return looped_; }
  int parity() const { return parity_; }
  std::uint64_t lastRunNanoseconds() const { return lastRunNanoseconds_; }
  bool isClosed() const { return isClosed_; }

  // Refuses (HostError::failed) a pair whose input and output differ in element type or size:
  // the output of one frame is written straight into the input buffer of the next.
  static void checkLoopable(const std::map<std::string, TensorSpec>& inputs,
                            const std::map<std::string, TensorSpec>& outputs, const std::vector<StatePair>& pairs);

  // The concrete engine's plain class name, used in messages.
  virtual std::string className() const;

 protected:
  // Binds the runtime for both parities; the base cannot loop state.
  virtual void bindLoop(const std::vector<StatePair>& pairs);
  // Binds the runtime to every view after viewInputs(); the base reads through hostInput().
  virtual void bindViews() {}
  virtual void stateDidReset() {}
  // Computes one frame from the bound buffers.
  virtual void execute();
  // The monotonic clock in nanoseconds.
  virtual std::uint64_t nowNanoseconds() const;

  std::vector<std::string> hostInputs_;
  std::vector<std::string> hostOutputs_;
  std::vector<StatePair> looped_;
  int parity_ = 0;
  std::int64_t view_ = 0;
  std::int64_t viewCount_ = 1;
  std::uint64_t lastRunNanoseconds_ = 0;
  std::uint32_t lastGpuUs_ = 0;
  bool isClosed_ = false;

 private:
  void* allocateZeroed(std::int64_t bytes);
  void freeBuffers();

  std::map<std::string, TensorSpec> inputs_;
  std::map<std::string, TensorSpec> outputs_;
  HostAllocator allocator_;
  std::map<std::string, void*> buffers_;
  std::map<std::string, void*> spares_;
  std::map<std::string, std::vector<void*>> views_;
  std::set<std::string> loopedOutputs_;
};

}  // namespace torvane::server
