#pragma once
// Frame input staging: turns one inference request (the two newest warped images and the
// packed floats) into the engine's input tensors, keeping the histories the model wants.
// PolicyQueues keeps ring queues of past images, desire vectors and fed-back features;
// StateLoop serves models that carry their own state (looped engine buffers).
//
// Every read from the request and every write into an engine buffer is sized when the staging
// is built, against the request layout and the engine's buffers; a model whose sizes do not
// line up is refused then, so the frame path needs no checks and allocates nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TorvaneServer/Backend.h"

namespace torvane::server {

struct FrameLayout {
  std::int64_t requestBytes = 0;
  std::int64_t warpedBytes = 0;
  std::int64_t outputCount = 0;
  std::optional<ElementType> outputType;
  const void* output = nullptr;
  std::optional<IndexRange> hidden;

  FrameLayout() = default;
  FrameLayout(const ModelSpec& spec, const Engine& engine);
};

class StagingError : public std::runtime_error {
 public:
  enum class Kind { missingInput, noHiddenState, noStatePairs, unsupportedType, badSize };
  static StagingError missingInput(const std::string& name);
  static StagingError noHiddenState(std::int64_t count);
  static StagingError noStatePairs();
  // "images staged as ", "scalars staged as ", "queue staged as ", "desire_pulse staged as " + type name.
  static StagingError unsupportedType(const std::string& what, ElementType type);
  static StagingError badSize(const std::string& text);
  Kind kind() const { return kind_; }

 private:
  StagingError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

struct StagingTarget {
  void* pointer = nullptr;
  ElementType type = ElementType::float_;
  std::int64_t count = 0;  // elements the engine's buffer holds

  StagingTarget() = default;
  // StagingError::missingInput when the engine has no such input or no buffer for it.
  StagingTarget(Engine& engine, const std::string& name);
};

namespace Stage {
// Copy `count` elements into `into` as `type`; unsupported target types write nothing.
void storeU8(const std::uint8_t* src, std::int64_t count, void* into, ElementType type);
void storeF32(const std::uint8_t* src, std::int64_t count, void* into, ElementType type);
void storeF16(const std::uint16_t* src, std::int64_t count, void* into, ElementType type);
bool supportsU8(ElementType type);
bool supportsF32(ElementType type);
bool supportsF16(ElementType type);
}  // namespace Stage

// Fixed rows of half-precision values; the oldest row is overwritten first.
class RingQueue {
 public:
  // The most memory one queue may take. The row count grows with the frame skip the device
  // asks for, so it is bounded before anything is allocated.
  static constexpr std::int64_t maxBytes = 256ll * 1024 * 1024;

  // StagingError::badSize for a shape without rows or beyond maxBytes.
  explicit RingQueue(const std::vector<std::int64_t>& shape);

  std::int64_t rows() const { return rows_; }
  std::int64_t rowCount() const { return rowCount_; }
  void reset();
  void pushU8(const std::uint8_t* row);
  void pushF32(const std::uint8_t* row);
  void pushF16(const std::uint16_t* row);
  // Pushes a row of whole numbers held as `type` (half, byte or single), as pushU8 would have.
  void pushFrom(const void* row, ElementType type);
  // Row i counted from the oldest (0) to the newest (rows − 1).
  const std::uint16_t* row(std::int64_t i) const;
  // Rows 0, step, 2·step, … (oldest first) into consecutive rows of `into` as `type`.
  void gather(std::int64_t step, void* into, ElementType type) const;
  // What gather(step) writes after pushU8(newest), without the push: the older rows from the
  // queue as it stands, the newest converted from `newest`.
  void gatherAhead(std::int64_t step, const std::uint8_t* newest, void* into, ElementType type) const;
  // How many rows gather(step) writes.
  std::int64_t gatheredRows(std::int64_t step) const { return (rows_ + step - 1) / step; }

 private:
  std::int64_t rows_;
  std::int64_t rowCount_;
  std::vector<std::uint16_t> buffer_;
  std::int64_t head_ = 0;
};

class PolicyQueues final : public FrameStaging {
 public:
  PolicyQueues(const ModelSpec& spec, Engine& engine);

  const FrameLayout& layout() const override { return layout_; }
  void reset() override;
  void newClient() override;
  // The camera images go from the request straight into the engine's inputs; settle() then
  // pushes them into their queues from there.
  void stage(const std::uint8_t* warped, const std::uint8_t* packed) override;
  void settle() override;
  void keep(const void* outputs, ElementType type) override;

 private:
  struct Gather {
    RingQueue* queue;
    StagingTarget target;
    std::int64_t cameraOffset;  // where an image queue's row starts in the warped section; -1: not an image
  };
  struct Scalar {
    std::int64_t offset;
    std::int64_t count;
    StagingTarget target;
  };
  void sampleDesire(void* into, ElementType type) const;

  FrameLayout layout_;
  std::int64_t frameSkip_;
  std::int64_t cameraBytes_;
  IndexRange hidden_;
  std::unique_ptr<RingQueue> imgQueue_, bigImgQueue_, featQueue_, desireQueue_;
  std::vector<Gather> gathers_;
  StagingTarget desire_;
  std::vector<Scalar> scalars_;
  std::int64_t desireOffset_ = 0;
  std::vector<std::uint16_t> prevFeat_;
  bool unsettled_ = false;  // the last staged images are in the engine's inputs, not yet queued
};

class StateLoop final : public FrameStaging {
 public:
  StateLoop(const ModelSpec& spec, std::shared_ptr<Engine> engine);

  const FrameLayout& layout() const override { return layout_; }
  void reset() override;
  void newClient() override {}
  void stage(const std::uint8_t* warped, const std::uint8_t* packed) override;
  void keep(const void*, ElementType) override {}

 private:
  struct Scalar {
    std::int64_t offset;
    std::int64_t count;
    StagingTarget target;
  };
  FrameLayout layout_;
  std::shared_ptr<Engine> engine_;
  StagingTarget frame_;
  std::vector<Scalar> scalars_;
};

namespace Staging {
std::unique_ptr<FrameStaging> forModel(const ModelSpec& spec, std::shared_ptr<Engine> engine);
}

}  // namespace torvane::server
