/*
 * Keeps the host memory, looped-state records and timing that inference backends share, leaving
 * the computation to execute(). Buffers are allocated zeroed at construction, and loopState() then
 * binds outputs back to inputs and clears the state. When spare buffers exist, each completed
 * run() flips the parity, which selects the buffer that hostInput() hands out next.
 * Caller-supplied views take precedence over owned buffers. close() frees the owned memory, after
 * which run() refuses to work.
 */
#include "TorvaneServer/Engine/EngineCore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "platform/Clock.h"

namespace torvane::server {

const HostAllocator& HostAllocator::heap() {
  static const HostAllocator allocator{
      [](std::int64_t bytes) -> void* {
        // Aligned operator new throws on failure instead of returning null, and its memory must go
        // back through the delete overload with the same alignment.
        return ::operator new(static_cast<std::size_t>(bytes), std::align_val_t(64));
      },
      [](void* p) { ::operator delete(p, std::align_val_t(64)); }};
  return allocator;
}

namespace {

std::vector<std::string> sortedNames(const std::map<std::string, TensorSpec>& tensors) {
  std::vector<std::string> names;
  for (const auto& [name, spec] : tensors) names.push_back(name);
  return names;  // std::map keeps names ascending
}

}  // namespace

// Given sizes replace the computed ones entirely, so a tensor they omit gets no buffer. Computed
// entries are keyed by spec.name while lookups use the map key, so the two have to agree.
EngineCore::EngineCore(std::map<std::string, TensorSpec> inputs, std::map<std::string, TensorSpec> outputs,
                       std::optional<std::map<std::string, std::int64_t>> sizes, HostAllocator allocator)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)), allocator_(std::move(allocator)) {
  hostInputs_ = sortedNames(inputs_);
  hostOutputs_ = sortedNames(outputs_);
  std::map<std::string, std::int64_t> toAllocate;
  if (sizes) {
    toAllocate = *sizes;
  } else {
    for (const auto& [key, spec] : inputs_) toAllocate[spec.name] = spec.byteCount();
    for (const auto& [key, spec] : outputs_) toAllocate[spec.name] = spec.byteCount();
  }
  try {
    for (const auto& [name, size] : toAllocate) buffers_[name] = allocateZeroed(size);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the buffers allocated
    // so far are freed here.
    freeBuffers();
    throw;
  }
}

void* EngineCore::allocateZeroed(std::int64_t bytes) {
  // An empty tensor still gets one byte, and so a real pointer.
  std::int64_t size = std::max<std::int64_t>(bytes, 1);
  void* p = allocator_.allocate(size);
  std::memset(p, 0, static_cast<std::size_t>(size));
  return p;
}

void EngineCore::freeBuffers() {
  for (auto& [name, p] : buffers_) allocator_.free(p);
  for (auto& [name, p] : spares_) allocator_.free(p);
  // Clearing the maps makes a second call harmless and lets later lookups give nullptr instead of
  // a freed pointer.
  buffers_.clear();
  spares_.clear();
}

void* EngineCore::buffer(const std::string& name, int parity) const {
  if (parity == 1) {
    if (auto it = spares_.find(name); it != spares_.end()) return it->second;
  }
  // Tensors without a spare share this one buffer at both parities.
  auto it = buffers_.find(name);
  return it == buffers_.end() ? nullptr : it->second;
}

void* EngineCore::hostInput(const std::string& name) {
  if (!inputs_.count(name)) return nullptr;
  if (void* view = viewOf(name, view_)) return view;
  return buffer(name, parity_);
}

void* EngineCore::viewOf(const std::string& name, std::int64_t view) const {
  auto it = views_.find(name);
  // The index is not range-checked; it must lie between 0 and viewCount() - 1.
  return it == views_.end() ? nullptr : it->second[static_cast<std::size_t>(view)];
}

void EngineCore::viewInputs(const std::map<std::string, std::vector<void*>>& views) {
  // Every list must match the first one's length. An empty map gives a count of 1 and drops all
  // views, returning the inputs to their own buffers.
  std::int64_t count = views.empty() ? 1 : static_cast<std::int64_t>(views.begin()->second.size());
  for (const auto& [name, list] : views) {
    bool looped = std::any_of(looped_.begin(), looped_.end(), [&](const StatePair& p) { return p.input == name; });
    if (!inputs_.count(name) || looped) throw HostError::failed(className() + " cannot view " + name);
    if (list.empty() || static_cast<std::int64_t>(list.size()) != count ||
        std::any_of(list.begin(), list.end(), [](void* p) { return p == nullptr; })) {
      throw HostError::failed(fmt::format("{} views of {} do not match the {} expected", list.size(), name, count));
    }
  }
  // The new views go in before bindViews() so that an override can read them through viewOf(); if
  // it throws, the former lists and count are put back.
  auto before = std::exchange(views_, views);
  std::int64_t countBefore = std::exchange(viewCount_, count);
  view_ = 0;
  try {
    bindViews();
  } catch (...) {
    views_ = std::move(before);
    viewCount_ = countBefore;
    throw;
  }
}

const void* EngineCore::output(const std::string& name) const {
  // A looped output is written into an input's buffer, so there is no separate result for the host
  // to read.
  if (!outputs_.count(name) || loopedOutputs_.count(name)) return nullptr;
  return buffer(name, parity_);
}

void EngineCore::checkLoopable(const std::map<std::string, TensorSpec>& inputs,
                               const std::map<std::string, TensorSpec>& outputs, const std::vector<StatePair>& pairs) {
  for (const auto& pair : pairs) {
    auto in = inputs.find(pair.input);
    auto out = outputs.find(pair.output);
    // Names absent from either map are passed over here, not refused.
    if (in == inputs.end() || out == outputs.end()) continue;
    // Shapes may differ as long as the bytes agree: float32 [1, 4, 8] and [1, 32] both take 128.
    if (in->second.type != out->second.type || in->second.byteCount() != out->second.byteCount()) {
      throw HostError::failed(fmt::format("state {} {} {} cannot be fed back from {} {} {}", pair.input,
                                          elementName(in->second.type), formatShape(in->second.shape), pair.output,
                                          elementName(out->second.type), formatShape(out->second.shape)));
    }
  }
}

void EngineCore::loopState(const std::vector<StatePair>& pairs) {
  checkLoopable(inputs_, outputs_, pairs);
  // Binding comes before any bookkeeping changes, so a backend that throws leaves the previous
  // pairs and name lists in place.
  bindLoop(pairs);
  looped_ = pairs;
  loopedOutputs_.clear();
  for (const auto& p : pairs) loopedOutputs_.insert(p.output);
  // Both lists are rebuilt from the full maps, so a later call replaces the earlier loop instead
  // of adding to it.
  hostInputs_.clear();
  for (const auto& [name, spec] : inputs_) {
    bool isLooped = std::any_of(pairs.begin(), pairs.end(), [&](const StatePair& p) { return p.input == name; });
    if (!isLooped) hostInputs_.push_back(name);
  }
  hostOutputs_.clear();
  for (const auto& [name, spec] : outputs_) {
    if (!loopedOutputs_.count(name)) hostOutputs_.push_back(name);
  }
  resetState();
}

void EngineCore::bindLoop(const std::vector<StatePair>&) { throw HostError::failed(className() + " cannot loop state"); }

void EngineCore::resetState() {
  for (const auto& pair : looped_) {
    auto in = inputs_.find(pair.input);
    if (in == inputs_.end()) continue;
    auto bytes = static_cast<std::size_t>(in->second.byteCount());
    // Both buffers are cleared, since the spare becomes the current one at parity 1 and would
    // bring old state back.
    if (auto it = buffers_.find(pair.input); it != buffers_.end()) std::memset(it->second, 0, bytes);
    if (auto it = spares_.find(pair.input); it != spares_.end()) std::memset(it->second, 0, bytes);
  }
  parity_ = 0;
  // Called last, so an override sees zeroed buffers and parity 0.
  stateDidReset();
}

void EngineCore::doubleBuffer(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // An input that already has a spare keeps it, contents included.
    if (spares_.count(name)) continue;
    auto in = inputs_.find(name);
    if (in == inputs_.end()) continue;
    spares_[name] = allocateZeroed(in->second.byteCount());
  }
}

void EngineCore::releaseHostBuffers(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (auto it = buffers_.find(name); it != buffers_.end()) {
      allocator_.free(it->second);
      // Erasing the entry makes buffer() return nullptr for this name and keeps freeBuffers() from
      // freeing it twice.
      buffers_.erase(it);
    }
    if (auto it = spares_.find(name); it != spares_.end()) {
      allocator_.free(it->second);
      spares_.erase(it);
    }
  }
}

std::uint64_t EngineCore::nowNanoseconds() const {
  auto t = platform::Clock::current().monotonic().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

void EngineCore::run() {
  if (isClosed_) throw HostError::failed("engine is closed");
  std::uint64_t t0 = nowNanoseconds();
  execute();
  // execute() works with the old parity, and the flip follows only if it returns: successive runs
  // see 0, 1, 0. A throw leaves parity and timings unchanged.
  if (!spares_.empty()) parity_ ^= 1;
  std::uint64_t t1 = nowNanoseconds();
  lastRunNanoseconds_ = t1 - t0;
  std::uint64_t us = lastRunNanoseconds_ / 1000;
  // Saturates instead of wrapping; 32 bits of microseconds last about 71 minutes.
  lastGpuUs_ = us > 4294967295ull ? 4294967295u : static_cast<std::uint32_t>(us);
}

void EngineCore::execute() {
  fmt::print(stderr, "{} does not execute\n", className());
  // A backend that fails to override execute() ends the process here, whereas the base bindLoop()
  // throws.
  std::abort();
}

std::string EngineCore::warm() {
  // Two runs: a runtime may lay out its working memory from what a session's first run took and
  // take it fresh on the second (ONNX Runtime's memory pattern), so the first frame, the run
  // after these, finds its memory taken and pays no fresh pages.
  run();
  // With spares, the second flip brings parity back to its starting value, but whatever execute()
  // wrote into state buffers stays until resetState().
  run();
  return fmt::format("{} warm in {} us", className(), lastGpuUs_);
}

void EngineCore::close() {
  if (isClosed_) return;
  isClosed_ = true;
  // Frees owned buffers only; memory passed to viewInputs() stays with the caller.
  freeBuffers();
}

std::string EngineCore::className() const { return plainTypeName(typeid(*this)); }

}  // namespace torvane::server
