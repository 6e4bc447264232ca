#pragma once
// Frame input staging: turns one inference request (the two newest warped images and the
// packed floats) into the engine's input tensors, keeping the histories the model wants.
// PolicyQueues keeps ring queues of past images, desire vectors and fed-back features;
// StateLoop serves models that carry their own state (looped engine buffers).
//
// Every read from the request and every write into an engine buffer is sized when the staging
// is built, against the request layout and the engine's buffers; a model whose sizes do not
// line up is refused then, so the frame path needs no checks and allocates nothing.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Base/AlignedBuffer.h"
#include "TorvaneServer/Engine/Backend.h"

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
  // The input that is missing (missingInput only).
  const std::string& input() const { return input_; }

 private:
  StagingError(Kind kind, const std::string& text, std::string input = {})
      : std::runtime_error(text), kind_(kind), input_(std::move(input)) {}
  Kind kind_;
  std::string input_;
};

// An engine's inputs or outputs by name, as the staging sizes them before any buffer is touched.
using TensorTable = std::map<std::string, TensorSpec>;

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

// How much of one arriving request's warped section prestage() has put in place.
struct Prestaged {
  std::uint64_t arrival = 0;
  std::int64_t bytes = 0;

  // Counts the first `arrived` bytes as in place for `request` (not 0), starting over for another
  // request; gives the range [from, to) that is new (empty when nothing is).
  std::pair<std::int64_t, std::int64_t> extend(std::uint64_t request, std::int64_t arrived) {
    if (request == 0) return {0, 0};
    if (request != arrival) *this = {request, 0};
    const std::int64_t from = bytes;
    bytes = std::max(bytes, arrived);
    return {from, bytes};
  }
  // What is in place for `request` (nothing for 0 or another arrival); forgets it either way.
  std::int64_t take(std::uint64_t request) {
    const std::int64_t ready = request != 0 && request == arrival ? bytes : 0;
    *this = {};
    return ready;
  }
};

// Fixed rows of half-precision values; the oldest row is overwritten first.
class RingQueue {
 public:
  // The most memory one queue may take. The row count grows with the frame skip the device
  // asks for, so it is bounded before anything is allocated.
  static constexpr std::int64_t maxBytes = 256ll * 1024 * 1024;

  // The rows and the values in a row of a queue of `shape`; StagingError::badSize for a shape
  // without rows or beyond maxBytes.
  struct Size {
    std::int64_t rows;
    std::int64_t rowCount;
  };
  static Size measure(const std::vector<std::int64_t>& shape);
  // How many rows gather(step) writes from `rows` rows.
  static std::int64_t gatheredRows(std::int64_t rows, std::int64_t step) { return (rows + step - 1) / step; }

  // StagingError::badSize as measure() gives it.
  explicit RingQueue(const std::vector<std::int64_t>& shape);

  std::int64_t rows() const { return rows_; }
  std::int64_t rowCount() const { return rowCount_; }
  void reset();
  void pushF32(const std::uint8_t* row);
  void pushF16(const std::uint16_t* row);
  // Row i counted from the oldest (0) to the newest (rows − 1).
  const std::uint16_t* row(std::int64_t i) const;
  // Rows 0, step, 2·step, … (oldest first) into consecutive rows of `into` as `type`.
  void gather(std::int64_t step, void* into, ElementType type) const;
  // How many rows gather(step) writes.
  std::int64_t gatheredRows(std::int64_t step) const { return gatheredRows(rows_, step); }

 private:
  std::int64_t rows_;
  std::int64_t rowCount_;
  std::vector<std::uint16_t> buffer_;
  std::int64_t head_ = 0;
};

// Memory for `lanes` lanes of `laneBytes` each, where every lane appears twice in a row: the
// same pages are mapped at its first half and again right after it, so a byte written in one
// half is in the other too. Empty (data() null) when laneBytes is not a whole number of pages
// or the system refuses the mapping.
class MirroredLanes {
 public:
  MirroredLanes(std::int64_t lanes, std::int64_t laneBytes);
  ~MirroredLanes();
  MirroredLanes(const MirroredLanes&) = delete;
  MirroredLanes& operator=(const MirroredLanes&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;  // the whole mapping, both halves of every lane
};

// The history of one camera's images, laid out so that the engine reads each frame's images in
// place: frame t goes into lane t mod step, and each lane is a doubled ring of `window` slots
// (slots k and k + window hold the same image), so the images of frames t − (window − 1)·step,
// …, t − step, t always lie side by side, oldest first, as one window of one lane. There are
// step · window such windows; the engine is bound to all of them once and told per frame which
// one to read. A frame's image is written once where its window reads it before the run. With
// rows of whole pages the two halves of a lane are one memory mapped twice (MirroredLanes), so
// the twin holds it too; otherwise settle() copies it there after the run, off the reply's path.
class WindowRing {
 public:
  // StagingError::badSize for a history without rows or beyond RingQueue::maxBytes.
  WindowRing(std::int64_t window, std::int64_t step, std::int64_t rowBytes);

  std::int64_t windowCount() const { return step_ * window_; }
  // Where every window starts, by window number.
  std::vector<void*> windows() const;
  // Starts the next frame: the slot its image goes into (the last row of its window).
  std::uint8_t* advance();
  // The slot the next advance() gives, to write its image into ahead of the frame; it counts as
  // written from here on (a reset clears it).
  std::uint8_t* nextSlot();
  // Asks the processor to bring that slot into its cache for writing.
  void prefetchNext() const;
  // The window the frame started last reads.
  std::int64_t window() const { return lane_ * window_ + start_; }
  // Copies the newest image to its twin slot, where later windows read it; nothing to do when
  // the twins are the same memory (mirrored()).
  void settle();
  // Whether each lane's slots k and k + window are one memory (rows of whole pages).
  bool mirrored() const { return mirror_.data() != nullptr; }
  // All images zero; the next frame is the first. Only the slots written since the last reset
  // are cleared: the rest are still zero (a new ring's memory is, as the system hands it out), so
  // a first drive touches no page its frames do not.
  void reset();

 private:
  std::uint8_t* base() const { return mirrored() ? mirror_.data() : buffer_.data(); }
  // Where frame `frame`'s window starts: its image goes into slot k = (frame / step) mod window
  // of its lane, and its window is the `window` slots that end there or at the twin k + window.
  std::int64_t startOf(std::int64_t frame) const { return ((frame / step_) % window_ + 1) % window_; }
  std::uint8_t* slot(std::int64_t lane, std::int64_t k) const { return base() + (lane * 2 * window_ + k) * rowBytes_; }
  // The slot frame `frame`'s image goes into: the last of its window.
  std::uint8_t* slotOf(std::int64_t frame) const { return slot(frame % step_, startOf(frame) + window_ - 1); }

  std::int64_t window_;
  std::int64_t step_;
  std::int64_t rowBytes_;
  MirroredLanes mirror_;
  AlignedBuffer buffer_;  // without a mirror: every lane's 2 · window slots
  std::int64_t frame_ = -1;  // frames started since the reset, minus one
  std::int64_t written_ = -1;  // the newest frame whose slot may hold an image since the reset
  std::int64_t lane_ = 0;
  std::int64_t start_ = 0;
};

// The engine reads the camera images from this staging's memory: the staging must outlive the
// engine's runs.
class PolicyQueues final : public FrameStaging {
 public:
  // What staging `spec` takes of an engine with these inputs and outputs, worked out from their
  // types and sizes alone: every refusal the construction gives for such an engine (but a
  // listed input without a buffer), with nothing allocated.
  struct Plan {
    IndexRange hidden;             // of the driving output, fed back as features
    std::int64_t window = 0;       // images the engine reads per camera
    std::int64_t imageCount = 0;   // values of one image
    std::int64_t desireOffset = 0; // bytes into the packed floats
    std::vector<std::pair<std::string, std::int64_t>> scalars;  // input, bytes into the packed floats
  };
  static Plan plan(const ModelSpec& spec, const TensorTable& inputs, const TensorTable& outputs);

  PolicyQueues(const ModelSpec& spec, Engine& engine);

  const FrameLayout& layout() const override { return layout_; }
  void reset() override;
  void newClient() override;
  // The camera images go from the request straight into the windows the engine reads;
  // settle() then copies them to their twin slots where the twins are not one memory, and
  // brings the slots of the next frame's images into the cache.
  void stage(const std::uint8_t* warped, const std::uint8_t* packed, std::uint64_t arrival = 0) override;
  // The images that are in go into the slots the next stage() takes.
  void prestage(std::uint64_t arrival, const std::uint8_t* warped, std::int64_t arrived) override;
  void settle() override;
  void keep(const void* outputs, ElementType type) override;

 private:
  struct Camera {
    std::unique_ptr<WindowRing> ring;
    ElementType type;
    std::int64_t offset;  // where its image starts in the warped section
  };
  // The part of bytes [from, to) of the warped section that is `camera`'s image, into `slot`.
  void storeImage(const Camera& camera, const std::uint8_t* warped, std::int64_t from, std::int64_t to,
                  std::uint8_t* slot) const;
  struct Scalar {
    std::int64_t offset;
    std::int64_t count;
    StagingTarget target;
  };
  void sampleDesire(void* into, ElementType type) const;
  // Copies the last staged images to their twin slots, once.
  void fileImages();

  FrameLayout layout_;
  Engine& engine_;
  std::int64_t frameSkip_;
  std::int64_t cameraBytes_;
  IndexRange hidden_;
  std::vector<Camera> cameras_;
  std::unique_ptr<RingQueue> featQueue_, desireQueue_;
  StagingTarget features_;
  StagingTarget desire_;
  std::vector<Scalar> scalars_;
  std::int64_t desireOffset_ = 0;
  std::vector<std::uint16_t> prevFeat_;
  bool unsettled_ = false;  // the last staged images are not yet in their twin slots
  Prestaged prestaged_;
};

class StateLoop final : public FrameStaging {
 public:
  // Every refusal the construction gives for an engine with these inputs (but a listed input
  // without a buffer), from their types and sizes alone.
  static void check(const ModelSpec& spec, const TensorTable& inputs);

  StateLoop(const ModelSpec& spec, std::shared_ptr<Engine> engine);

  const FrameLayout& layout() const override { return layout_; }
  void reset() override;
  void newClient() override {}
  void stage(const std::uint8_t* warped, const std::uint8_t* packed, std::uint64_t arrival = 0) override;
  // The image bytes that are in go into the engine's frame input.
  void prestage(std::uint64_t arrival, const std::uint8_t* warped, std::int64_t arrived) override;
  void keep(const void*, ElementType) override {}

 private:
  struct Scalar {
    std::int64_t offset;
    std::int64_t count;
    StagingTarget target;
  };
  // Bytes [from, to) of the warped section into the frame input.
  void storeFrame(const std::uint8_t* warped, std::int64_t from, std::int64_t to);

  FrameLayout layout_;
  std::shared_ptr<Engine> engine_;
  StagingTarget frame_;
  std::vector<Scalar> scalars_;
  Prestaged prestaged_;
};

namespace Staging {
std::unique_ptr<FrameStaging> forModel(const ModelSpec& spec, std::shared_ptr<Engine> engine);
// Checks, allocating nothing, that `spec` can be staged for an engine that takes and gives every
// tensor the spec names, in its shape, at single precision: the StagingError forModel() gives
// for such an engine, or HostError::failed for sizes that do not fit 64 bits.
void checkSpec(const ModelSpec& spec);
// The most memory serving `spec` holds, in bytes, known before anything is allocated: the
// engine's buffer of every input and output (and the spare of each looped state), the staging's
// image histories (every lane's slots and their twins) and queues, a request as read and the
// zeros staged to warm the engine. Every tensor element counts as single precision, the widest
// type the staging writes. HostError::failed when the sizes do not fit 64 bits.
std::int64_t memoryBound(const ModelSpec& spec);
}  // namespace Staging

}  // namespace torvane::server
