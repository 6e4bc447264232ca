/*
 * Runs a chain of onnxruntime sessions as one engine, with tensors passed between sessions through
 * host buffers found by name. open() works out which tensors enter and leave the chain, and
 * EngineCore receives these with the buffer sizes. rebind() then prepares bindings for each
 * combination of state parity and input view, so that execute() only selects a set and runs it.
 * Looping state needs a second buffer per input, so bindLoop() doubles the buffers before it
 * rebinds.
 */
#include "TorvaneORT/OrtEngine.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "TorvaneServer/Engine/ElementType.h"

namespace torvane::ort {

using server::HostError;
using server::StatePair;

// What open() learns from the sessions, handed over in one piece because the base class needs the
// maps before this class's members exist. `inputs` and `outputs` hold only the chain's ends, while
// `sizes` also covers tensors passed between sessions.
struct OrtEngine::Chain {
  std::vector<std::unique_ptr<OrtSession>> sessions;
  std::map<std::string, TensorSpec> inputs;
  std::map<std::string, TensorSpec> outputs;
  std::map<std::string, std::int64_t> sizes;
};

// For a first session reading x and writing h, and a second reading h and writing y, the inputs
// are {x}, the outputs {y} and the sizes cover x, h and y. All sessions are opened first, because
// an output can only be classed once the later sessions are known.
OrtEngine::Chain OrtEngine::open(const std::vector<SessionPlan>& plans) {
  Chain chain;
  for (const auto& plan : plans) {
    chain.sessions.push_back(std::make_unique<OrtSession>(plan.model, plan.provider, plan.options,
                                                          std::map<std::string, std::string>{},
                                                          static_cast<std::int32_t>(plan.threads)));
  }
  const auto& sessions = chain.sessions;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    for (const auto& in : sessions[i]->inputs()) {
      bool writtenEarlier = std::any_of(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(i),
                                        [&](const auto& s) {
                                          return std::any_of(s->outputs().begin(), s->outputs().end(),
                                                             [&](const TensorSpec& o) { return o.name == in.name; });
                                        });
      // When several sessions read the same outside tensor, the first one's spec is kept.
      if (!writtenEarlier && !chain.inputs.count(in.name)) chain.inputs[in.name] = in;
    }
    for (const auto& out : sessions[i]->outputs()) {
      bool readLater = std::any_of(sessions.begin() + static_cast<std::ptrdiff_t>(i) + 1, sessions.end(),
                                   [&](const auto& s) {
                                     return std::any_of(s->inputs().begin(), s->inputs().end(),
                                                        [&](const TensorSpec& x) { return x.name == out.name; });
                                   });
      if (!readLater) chain.outputs[out.name] = out;
    }
    for (const auto* list : {&sessions[i]->inputs(), &sessions[i]->outputs()}) {
      for (const auto& spec : *list) {
        // A new entry starts at 0. Sessions share a buffer by name, so it must fit the largest
        // use: 4000 bytes in one and 8000 in another give 8000.
        auto& size = chain.sizes[spec.name];
        size = std::max(size, spec.byteCount());
      }
    }
  }
  return chain;
}

OrtEngine::OrtEngine(const std::vector<SessionPlan>& plans, std::string device, bool keepAlive, bool keepCPUWarm)
    : OrtEngine(open(plans), plans, std::move(device), keepAlive, keepCPUWarm) {}

OrtEngine::OrtEngine(Chain chain, const std::vector<SessionPlan>& plans, std::string device, bool keepAlive,
                     bool keepCPUWarm)
    : EngineCore(std::move(chain.inputs), std::move(chain.outputs), std::move(chain.sizes)),
      device_(std::move(device)),
      chain_(std::move(chain.sessions)) {
  for (const auto& plan : plans) providers_.push_back(plan.label);
  bool anyGPU = std::any_of(plans.begin(), plans.end(), [](const SessionPlan& p) { return p.usesGPU; });
  usesNeuralEngine_ = std::any_of(plans.begin(), plans.end(), [](const SessionPlan& p) { return p.usesNeuralEngine; });
  try {
    if (keepAlive && anyGPU) keepAlive_ = MetalKeepAlive::make();
    if (keepCPUWarm && usesNeuralEngine_) {
      // The keep-warm helper is the fallback for when no performance hint can be made, so the two
      // are never active together.
      hint_ = PerformanceHint::make();
      if (!hint_) keepWarm_ = std::make_unique<CPUKeepWarm>();
    }
    // Binds without a loop, so the engine can run before bindLoop() is called.
    rebind({});
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the helpers started
    // above are closed here.
    close();
    throw;
  }
}

OrtEngine::~OrtEngine() { close(); }

// Builds the sets in the order execute() indexes them: with 3 views, parity 1 and view 2 is set 1
// * 3 + 2 = 5. Without pairs there is one parity. The new sets replace bindings_ only at the end,
// so a throw leaves the old ones in place.
void OrtEngine::rebind(const std::vector<StatePair>& pairs) {
  std::map<std::string, std::string> loopedInput;  // output name -> input name
  for (const auto& pair : pairs) {
    // An output is bound to one buffer per run, so it cannot feed two inputs.
    if (!loopedInput.emplace(pair.output, pair.input).second) {
      throw HostError::failed("state output " + pair.output + " is looped twice");
    }
  }
  auto bufferOf = [&](const std::string& name, int parity) {
    void* p = buffer(name, parity);
    if (!p) throw HostError::failed(name + " has no host buffer in " + className());
    return p;
  };
  // A view's memory takes precedence; an input without one uses its ordinary buffer.
  auto inputOf = [&](const std::string& name, int parity, std::int64_t view) {
    void* p = viewOf(name, view);
    return p ? p : bufferOf(name, parity);
  };
  int parities = pairs.empty() ? 1 : 2;
  std::vector<std::vector<std::unique_ptr<OrtBinding>>> made;
  for (int p = 0; p < parities; ++p) {
    for (std::int64_t v = 0; v < viewCount(); ++v) {
      auto& set = made.emplace_back();
      for (const auto& session : chain_) {
        std::vector<OrtBinding::Tensor> in;
        std::vector<OrtBinding::Tensor> out;
        for (const auto& spec : session->inputs()) in.emplace_back(spec, inputOf(spec.name, p, v));
        for (const auto& spec : session->outputs()) {
          auto looped = loopedInput.find(spec.name);
          // A looped output is written to its input's buffer of the other parity. A run at parity
          // 0 reads buffer 0 and writes buffer 1, which the run at parity 1 then reads, so state
          // moves on without a copy.
          out.emplace_back(spec, looped == loopedInput.end() ? bufferOf(spec.name, p) : bufferOf(looped->second, 1 - p));
        }
        set.push_back(std::make_unique<OrtBinding>(*session, in, out));
      }
    }
  }
  bindings_ = std::move(made);
}

void OrtEngine::bindLoop(const std::vector<StatePair>& pairs) {
  for (const auto& pair : pairs) {
    // All names are checked before any buffer is doubled, so a bad pair changes nothing.
    if (!buffer(pair.input, 0) || !buffer(pair.output, 0)) {
      throw HostError::failed("state " + pair.input + " from " + pair.output + " names a tensor " + className() +
                              " does not have");
    }
  }
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair.input);
  doubleBuffer(names);
  rebind(pairs);
}

// Passes the current pairs again, since rebinding with none would undo the state loop.
void OrtEngine::bindViews() { rebind(looped()); }

void OrtEngine::execute() {
  // Chain order is required: a later session reads what an earlier one has just written to the
  // shared buffers.
  for (const auto& binding : bindings_[static_cast<std::size_t>(parity_ * viewCount() + view_)]) binding->run();
}

// The helpers are pulsed before the run so that they are active during it. A failed run pauses the
// GPU keep-alive and passes the error on; its duration is not reported to the hint.
void OrtEngine::run() {
  if (keepAlive_) keepAlive_->pulse();
  if (keepWarm_) keepWarm_->pulse();
  try {
    EngineCore::run();
  } catch (...) {
    if (keepAlive_) keepAlive_->pause();
    throw;
  }
  if (hint_) hint_->report(lastRunNanoseconds_);
}

// Leaves the helpers alone, so an idle run does not prolong them or count in the hint's timings.
void OrtEngine::runIdle() { EngineCore::run(); }

std::string OrtEngine::warm() {
  EngineCore::warm();
  std::string sessions;
  for (const auto& label : providers_) sessions += (sessions.empty() ? "" : " then ") + label;
  return "onnxruntime " + OrtRuntime::version() + " on " + device_ + " in process, sessions " + sessions;
}

std::string OrtEngine::notes() const { return keepsCPUWarm() ? "CPU keep-warm on" : "CPU keep-warm off"; }

// Reached from the destructor, the constructor's error path and callers, so a repeated call does
// nothing. Bindings point into the host buffers and are cleared before EngineCore closes.
void OrtEngine::close() {
  if (isClosed_) return;
  if (keepAlive_) keepAlive_->close();
  if (keepWarm_) keepWarm_->close();
  if (hint_) hint_->close();
  bindings_.clear();
  EngineCore::close();
}

}  // namespace torvane::ort
