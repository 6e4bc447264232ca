#pragma once
// What the server knows about one driving model apart from its weights: identity, frame skip,
// input and output shapes, named slices of the output vector and the training checkpoint; its
// JSON form; and the request layout, queue shapes and state pairs derived from it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneKit/Pinned.h"
#include "platform/Json.h"

namespace torvane::server {

namespace ModelConstants {
inline constexpr std::int64_t runFrequency = Pinned::modelRunFrequency;
inline constexpr std::int64_t defaultFrameSkip = Pinned::defaultFrameSkip;
inline constexpr std::int64_t chunk = Pinned::uploadChunk;
inline constexpr const char* drivingOutput = "outputs";
inline constexpr const char* hiddenState = "hidden_state";
inline constexpr const char* statefulFrame = "new_img";
inline constexpr const char* stateOutputPrefix = "next_";
}  // namespace ModelConstants

// A half-open range of element positions.
struct IndexRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t length() const { return upper - lower; }
  bool isEmpty() const { return upper <= lower; }
  bool operator==(const IndexRange&) const = default;
};

struct NamedShape {
  std::string name;
  std::vector<std::int64_t> shape;
  NamedShape() = default;
  NamedShape(std::string name, std::vector<std::int64_t> shape) : name(std::move(name)), shape(std::move(shape)) {}
  // Product of the dimensions (1 for an empty shape); HostError on overflow or a negative dimension.
  std::int64_t count() const;
  bool operator==(const NamedShape&) const = default;
};

struct NamedSlice {
  std::string name;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  NamedSlice() = default;
  NamedSlice(std::string name, std::optional<std::int64_t> start, std::optional<std::int64_t> stop)
      : name(std::move(name)), start(start), stop(stop) {}
  // The positions this slice selects from a sequence of n values (as a Python slice does).
  IndexRange range(std::int64_t n) const;
  bool operator==(const NamedSlice&) const = default;
};

struct StatePair {
  std::string input;
  std::string output;
  bool operator==(const StatePair&) const = default;
};

struct PackedEntry {
  std::string name;
  IndexRange range;
  std::vector<std::int64_t> shape;
  bool operator==(const PackedEntry&) const = default;
};

struct ModelSpec {
  std::string sha256;
  std::int64_t nbytes = 0;
  std::int64_t frameSkip = ModelConstants::defaultFrameSkip;
  std::vector<NamedShape> inputShapes;
  std::vector<NamedShape> outputShapes;
  std::vector<NamedSlice> outputSlices;
  std::optional<std::string> checkpoint;

  bool operator==(const ModelSpec&) const = default;

  // "model spec has no valid <name>".
  class DecodeError : public std::runtime_error {
   public:
    static DecodeError missing(const std::string& name) { return DecodeError(name); }
    const std::string& name() const { return name_; }

   private:
    explicit DecodeError(const std::string& name) : std::runtime_error("model spec has no valid " + name), name_(name) {}
    std::string name_;
  };

  const std::vector<std::int64_t>* input(const std::string& name) const;
  const std::vector<std::int64_t>* output(const std::string& name) const;
  ModelSpec withFrameSkip(std::int64_t frameSkip) const;

  platform::json::Value dictionary() const;
  static ModelSpec from(const platform::json::Value& object);

  // Derived quantities. Sizes are overflow-checked: a spec whose sizes do not fit 64 bits
  // throws HostError::failed.
  bool stateful() const;
  std::vector<StatePair> statePairs() const;
  std::vector<std::int64_t> imgShape() const;
  std::int64_t nFrames() const;
  std::pair<std::int64_t, std::int64_t> modelHW() const;
  std::vector<std::int64_t> imgBufShape() const;
  std::vector<std::int64_t> warpedShape() const;
  std::int64_t warpedBytes() const;
  std::int64_t featDim() const;
  std::int64_t prevFeatCount() const;
  std::vector<std::int64_t> featQShape() const;
  std::vector<std::int64_t> desireQShape() const;
  std::vector<NamedShape> packedShapes() const;
  std::vector<PackedEntry> packedLayout() const;
  std::int64_t packedCount() const;
  std::int64_t packedBytes() const;
  std::int64_t outputCount() const;
  std::optional<IndexRange> hiddenRange() const;
  std::int64_t inferReqBytes() const;
};

}  // namespace torvane::server
