#pragma once
// The engine of the "ort" backend: a chain of runtime sessions run one after the other on every
// frame, bound once to the host buffers (one binding set per parity when state loops), so
// nothing is copied or allocated per frame. Keeps the CPU warm between frames when asked.
#include <memory>
#include <string>
#include <vector>

#include "TorvaneORT/CPUKeepWarm.h"
#include "TorvaneORT/MetalKeepAlive.h"
#include "TorvaneORT/Ort.h"
#include "TorvaneORT/PerformanceHint.h"
#include "TorvaneORT/SessionPlan.h"
#include "TorvaneServer/Engine/EngineCore.h"

namespace torvane::ort {

class OrtEngine final : public server::EngineCore {
 public:
  OrtEngine(const std::vector<SessionPlan>& plans, std::string device, bool keepAlive, bool keepCPUWarm);
  ~OrtEngine() override;

  const std::vector<std::string>& providers() const { return providers_; }
  const std::string& device() const { return device_; }
  bool usesNeuralEngine() const { return usesNeuralEngine_; }
  bool keepsCPUWarm() const { return keepWarm_ != nullptr || hint_ != nullptr; }
  // The CPU keep-warm thread, when there is one.
  const CPUKeepWarm* keepWarm() const { return keepWarm_.get(); }

  std::string notes() const override;
  bool coolsWhenIdle() const override { return usesNeuralEngine_; }
  void run() override;
  void runIdle() override;
  std::string warm() override;
  void close() override;
  std::string className() const override { return "OrtEngine"; }

 protected:
  void bindLoop(const std::vector<server::StatePair>& pairs) override;
  void bindViews() override;
  void execute() override;

 private:
  struct Chain;
  OrtEngine(Chain chain, const std::vector<SessionPlan>& plans, std::string device, bool keepAlive, bool keepCPUWarm);
  static Chain open(const std::vector<SessionPlan>& plans);
  void rebind(const std::vector<server::StatePair>& pairs);

  std::string device_;
  std::vector<std::string> providers_;
  std::vector<std::unique_ptr<OrtSession>> chain_;
  // The chain's bindings for each parity and view, at parity · viewCount() + view. Declared
  // after the sessions: bindings go first.
  std::vector<std::vector<std::unique_ptr<OrtBinding>>> bindings_;
  std::unique_ptr<MetalKeepAlive> keepAlive_;
  std::unique_ptr<CPUKeepWarm> keepWarm_;
  std::unique_ptr<PerformanceHint> hint_;
  bool usesNeuralEngine_ = false;
};

}  // namespace torvane::ort
