/*
 * Writes a request's image bytes and packed floats into engine input buffers, converting them to
 * the type each input holds. Staging::forModel picks StateLoop for stateful specs and PolicyQueues
 * otherwise; both check all sizes while being built, with the same check() and plan() that
 * checkSpec runs on a bare spec. Per frame, prestage() may write image bytes early, stage() adds
 * the rest and the floats, and after the engine's run keep() saves the hidden slice that the next
 * stage() pushes as features. PolicyQueues binds the engine once to its WindowRings' windows and
 * then only names the window to read.
 */
#include "TorvaneServer/Engine/Staging.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "TorvaneServer/Engine/Convert.h"
#include "platform/Checked.h"

namespace torvane::server {

namespace {

// Goes through the 32-bit pattern and memcpy, because reading an integer through a float pointer
// would break the aliasing rules.
float widen(std::uint16_t h) {
  std::uint32_t bits = IntegerHalf::single(h);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Multiplies element counts as well as bytes. An overflowing product becomes a badSize refusal
// instead of a wrapped number that could pass a later size check.
std::int64_t checkedBytes(std::int64_t count, std::int64_t size) {
  auto n = platform::checkedMul<std::int64_t>(count, size);
  if (!n) throw StagingError::badSize("the model's staging sizes are too large");
  return *n;
}

// Refuses a write of `count` elements into a tensor of `capacity`.
void checkFits(std::int64_t capacity, std::int64_t count, const std::string& name) {
  // An exact fit passes, and so does a smaller write, which leaves the tail of the tensor as it
  // was.
  if (count < 0 || count > capacity) {
    throw StagingError::badSize(fmt::format("staging writes {} values into {}, which holds {}", count, name, capacity));
  }
}

// The tensor `name` of `table`; StagingError::missingInput when there is none.
const TensorSpec& tensor(const TensorTable& table, const std::string& name) {
  auto it = table.find(name);
  if (it == table.end()) throw StagingError::missingInput(name);
  return it->second;
}

// Refuses a read of `bytes` bytes at `offset` from a section of `available` bytes.
void checkRead(std::int64_t offset, std::int64_t bytes, std::int64_t available, const std::string& what) {
  // An end that overflows counts as past the section, and a read that ends exactly at `available`
  // passes: 8 bytes at 24 fit a section of 32, 8 bytes at 25 do not.
  auto end = platform::checkedAdd<std::int64_t>(offset, bytes);
  if (offset < 0 || bytes < 0 || !end || *end > available) {
    throw StagingError::badSize(
        fmt::format("staging reads {} bytes of {} at {}, past the {} bytes of the request", bytes, what, offset, available));
  }
}

}  // namespace

FrameLayout::FrameLayout(const ModelSpec& spec, const Engine& engine)
    : requestBytes(spec.inferReqBytes()),
      warpedBytes(spec.warpedBytes()),
      outputCount(spec.outputCount()),
      output(engine.output(ModelConstants::drivingOutput)),
      hidden(spec.hiddenRange()) {
  // outputType stays empty when the engine lists no driving output.
  auto it = engine.outputs().find(ModelConstants::drivingOutput);
  if (it != engine.outputs().end()) outputType = it->second.type;
}

StagingError StagingError::missingInput(const std::string& name) {
  return {Kind::missingInput, "the engine has no input " + name + " to stage", name};
}
StagingError StagingError::noHiddenState(std::int64_t count) {
  return {Kind::noHiddenState, fmt::format("a queued graph needs a hidden_state output of {} floats to feed back", count)};
}
StagingError StagingError::noStatePairs() {
  return {Kind::noStatePairs, "the graph takes new_img but returns no next_state_ outputs"};
}
StagingError StagingError::unsupportedType(const std::string& what, ElementType type) {
  return {Kind::unsupportedType, what + " staged as " + elementName(type)};
}
StagingError StagingError::badSize(const std::string& text) { return {Kind::badSize, text}; }

StagingTarget::StagingTarget(Engine& engine, const std::string& name) {
  auto it = engine.inputs().find(name);
  // The buffer is asked for only when the input is listed. An unlisted name and a null buffer both
  // end in the throw below, so `it` is valid where type and count are read.
  void* p = it == engine.inputs().end() ? nullptr : engine.hostInput(name);
  if (!p) throw StagingError::missingInput(name);
  pointer = p;
  type = it->second.type;
  count = it->second.count();
}

namespace Stage {

// These three must name exactly the types that the store functions below have a case for: plan()
// and StateLoop::check() refuse a model by them, while the stores skip any other type without an
// error.
bool supportsU8(ElementType t) { return t == ElementType::float_ || t == ElementType::uint8 || t == ElementType::float16; }
bool supportsF32(ElementType t) { return t == ElementType::float_ || t == ElementType::float16; }
bool supportsF16(ElementType t) { return supportsU8(t); }

void storeU8(const std::uint8_t* src, std::int64_t count, void* into, ElementType type) {
  if (count <= 0) return;
  switch (type) {
    case ElementType::float_: {
      auto* dst = static_cast<float*>(into);
      for (std::int64_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]);
      break;
    }
    case ElementType::uint8: std::memcpy(into, src, static_cast<std::size_t>(count)); break;
    case ElementType::float16: Convert::u8ToF16(src, static_cast<std::uint16_t*>(into), count); break;
    default: break;
  }
}

void storeF32(const std::uint8_t* src, std::int64_t count, void* into, ElementType type) {
  if (count <= 0) return;
  switch (type) {
    // `src` is a byte pointer into the request and need not be aligned for floats, hence a byte
    // copy.
    case ElementType::float_: std::memcpy(into, src, static_cast<std::size_t>(count) * 4); break;
    case ElementType::float16: Convert::f32ToF16(src, static_cast<std::uint16_t*>(into), count); break;
    default: break;
  }
}

void storeF16(const std::uint16_t* src, std::int64_t count, void* into, ElementType type) {
  if (count <= 0) return;
  switch (type) {
    case ElementType::float_: Convert::f16ToF32(src, static_cast<float*>(into), count); break;
    case ElementType::uint8: Convert::f16ToU8(src, static_cast<std::uint8_t*>(into), count); break;
    case ElementType::float16: std::memcpy(into, src, static_cast<std::size_t>(count) * 2); break;
    default: break;
  }
}

}  // namespace Stage

RingQueue::Size RingQueue::measure(const std::vector<std::int64_t>& shape) {
  const std::int64_t rows = shape.empty() ? 0 : shape[0];
  // The row size is the product of every dimension after the first. An empty shape must not step
  // past begin(); it gets zero rows and is refused just below.
  auto rowCount = platform::checkedProduct<std::int64_t>(std::vector<std::int64_t>(shape.begin() + (shape.empty() ? 0 : 1), shape.end()));
  if (rows < 1 || !rowCount) {
    throw StagingError::badSize("the model's history queue has no rows or an invalid shape");
  }
  auto total = platform::checkedMul<std::int64_t>(rows, *rowCount);
  // Two bytes per half-precision value, so 256 MiB allows 134,217,728 values. A product that
  // overflows is refused like one that is too large.
  auto bytes = total ? platform::checkedMul<std::int64_t>(*total, 2) : std::nullopt;
  if (!bytes || *bytes > maxBytes) {
    throw StagingError::badSize(fmt::format("a history queue of {} rows of {} values is more than the {} MiB allowed",
                                            rows, *rowCount, maxBytes / (1024 * 1024)));
  }
  return {rows, *rowCount};
}

RingQueue::RingQueue(const std::vector<std::int64_t>& shape) {
  const Size size = measure(shape);
  rows_ = size.rows;
  rowCount_ = size.rowCount;
  buffer_.assign(static_cast<std::size_t>(rows_ * rowCount_), 0);
}

// Zeroed rows count as history: row() and gather() have no notion of a queue that is only partly
// filled.
void RingQueue::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  head_ = 0;
}

// Writes over the oldest row and then moves head_ on, so that head_ marks the oldest row again
// after the push. `row` must hold rowCount_ floats.
void RingQueue::pushF32(const std::uint8_t* row) {
  Convert::f32ToF16(row, buffer_.data() + head_ * rowCount_, rowCount_);
  head_ = (head_ + 1) % rows_;
}

void RingQueue::pushF16(const std::uint16_t* row) {
  if (rowCount_ > 0) std::memcpy(buffer_.data() + head_ * rowCount_, row, static_cast<std::size_t>(rowCount_) * 2);
  head_ = (head_ + 1) % rows_;
}

// With 4 rows, five pushes fill slots 0, 1, 2, 3, 0 and leave head_ at 1: row(0) is slot 1, the
// second push, and row(3) is slot 0, the fifth.
const std::uint16_t* RingQueue::row(std::int64_t i) const { return buffer_.data() + ((i + head_) % rows_) * rowCount_; }

// Five rows at step 2 give rows 0, 2 and 4, the three that gatheredRows() counts. Four rows give 0
// and 2, so the newest row is included only when rows − 1 is a multiple of step. `into` must have
// room for all of them.
void RingQueue::gather(std::int64_t step, void* into, ElementType type) const {
  auto* dst = static_cast<std::uint8_t*>(into);
  std::int64_t rowBytes = rowCount_ * elementSize(type);
  std::int64_t k = 0;
  for (std::int64_t e = 0; e < rows_; e += step, ++k) Stage::storeF16(row(e), rowCount_, dst + k * rowBytes, type);
}

namespace {

// The bytes of step lanes of 2 · window rows; StagingError::badSize beyond RingQueue::maxBytes.
std::int64_t ringBytes(std::int64_t window, std::int64_t step, std::int64_t rowBytes) {
  auto rows = platform::checkedProduct<std::int64_t>(std::vector<std::int64_t>{2, window, step});
  auto bytes = rows ? platform::checkedMul<std::int64_t>(*rows, rowBytes) : std::nullopt;
  if (window < 1 || step < 1 || rowBytes < 1 || !bytes || *bytes > RingQueue::maxBytes) {
    throw StagingError::badSize(fmt::format("an image history of {} rows of {} bytes is more than the {} MiB allowed",
                                            rows ? fmt::to_string(*rows) : "too many", rowBytes,
                                            RingQueue::maxBytes / (1024 * 1024)));
  }
  return *bytes;
}

}  // namespace

// Backs the lanes with one memory file that holds each lane once, and maps each lane's part of it
// at two neighbouring addresses. For lane 1 with lanes of L bytes, the halves sit at 2L and 3L in
// the area and both show file offset L. Any failure returns with data_ null, which WindowRing
// takes as the sign to use a plain buffer.
MirroredLanes::MirroredLanes(std::int64_t lanes, std::int64_t laneBytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // mmap takes file offsets and fixed addresses only in whole pages, and both are multiples of the
  // lane size here.
  if (lanes < 1 || laneBytes < 1 || page <= 0 || laneBytes % page != 0) return;
  const auto lane = static_cast<std::size_t>(laneBytes);
  const std::size_t size = 2 * lane * static_cast<std::size_t>(lanes);
  const int fd = ::memfd_create("torvane-image-history", MFD_CLOEXEC);
  if (fd < 0) return;
  void* area = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(lane * static_cast<std::size_t>(lanes))) == 0) {
    // Reserves one unbroken address range first. The MAP_FIXED calls below replace whatever lies
    // at their address, so they must land only inside a range this object owns.
    area = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  bool mapped = area != MAP_FAILED;
  for (std::int64_t i = 0; mapped && i < lanes; ++i) {
    auto* at = static_cast<std::uint8_t*>(area) + 2 * lane * static_cast<std::size_t>(i);
    const auto offset = static_cast<off_t>(lane * static_cast<std::size_t>(i));
    for (std::uint8_t* half : {at, at + lane}) {
      // After the first failure `mapped` stays false and no further half is mapped.
      mapped = mapped && ::mmap(half, lane, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, offset) != MAP_FAILED;
    }
  }
  ::close(fd);  // the mappings keep the memory
  if (!mapped) {
    // Unmapping the whole area drops the reservation together with the halves that were already
    // placed in it.
    if (area != MAP_FAILED) ::munmap(area, size);
    return;
  }
  data_ = static_cast<std::uint8_t*>(area);
  size_ = size;
}

MirroredLanes::~MirroredLanes() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

// ringBytes() refuses bad sizes before its result is divided, and the quotient is one lane: window
// · rowBytes bytes. It is this lane, not a single row, that has to fill whole pages. A window of 1
// asks for no lanes, since it has no use for twins, and gets the plain buffer. mirror_ must stay
// declared before buffer_, whose size depends on mirrored().
WindowRing::WindowRing(std::int64_t window, std::int64_t step, std::int64_t rowBytes)
    : window_(window),
      step_(step),
      rowBytes_(rowBytes),
      mirror_(window > 1 ? step : 0, ringBytes(window, step, rowBytes) / (2 * step)),
      buffer_(mirrored() ? 0 : ringBytes(window, step, rowBytes), 64) {}

// The order is part of the contract: window k of a lane has number lane · window_ + k, just as
// window() computes it. Starts run only to window_ − 1, so the last window still ends inside the
// doubled lane.
std::vector<void*> WindowRing::windows() const {
  std::vector<void*> starts;
  for (std::int64_t lane = 0; lane < step_; ++lane) {
    for (std::int64_t k = 0; k < window_; ++k) starts.push_back(slot(lane, k));
  }
  return starts;
}

// With window 3 and step 2, frame 7 goes to lane 1 with start (7/2 mod 3 + 1) mod 3 = 1, so its
// image goes into slot 3. Its window is slots 1, 2, 3, which hold frames 3, 5 and 7; frame 3 was
// written to slot 4 and is in slot 1 as its twin.
std::uint8_t* WindowRing::advance() {
  ++frame_;
  written_ = std::max(written_, frame_);
  lane_ = frame_ % step_;
  start_ = startOf(frame_);
  return slot(lane_, start_ + window_ - 1);
}

// frame_ does not move, so repeated calls give the same slot until advance(). written_ does move,
// so that reset() also clears an image that was begun here but never staged.
std::uint8_t* WindowRing::nextSlot() {
  written_ = std::max(written_, frame_ + 1);
  return slotOf(frame_ + 1);
}

void WindowRing::prefetchNext() const {
  const std::uint8_t* next = slotOf(frame_ + 1);
  // One request per 64 bytes; the arguments 1 and 3 ask for write access and for keeping the data
  // in all cache levels. It is only a hint and changes no data.
  for (std::int64_t at = 0; at < rowBytes_; at += 64) __builtin_prefetch(next + at, 1, 3);
}

// Works from lane_ and start_ of the current frame, so it has to run before the next advance()
// moves them.
void WindowRing::settle() {
  if (frame_ < 0) return;
  std::int64_t last = start_ + window_ - 1;
  // The twin is `window` slots away in whichever half the image is not: with window 3, slot 3 is
  // copied to slot 0 and slot 2 to slot 5.
  std::int64_t twin = last < window_ ? last + window_ : last - window_;
  if (window_ > 1 && !mirrored()) std::memcpy(slot(lane_, twin), slot(lane_, last), static_cast<std::size_t>(rowBytes_));
}

void WindowRing::reset() {
  // With nothing written since the last reset, written_ is −1 and no lane is visited.
  for (std::int64_t lane = 0; lane < step_ && lane <= written_; ++lane) {
    // Frames lane, lane + step, … up to written_ went into this lane's slots 0, 1, … in turn
    // (and their twins), wrapping around after `window` of them.
    const std::int64_t slots = std::min(window_, (written_ - lane) / step_ + 1);
    // With window 3, step 2 and written_ = 2, lane 0 has frames 0 and 2 and clears two slots,
    // while lane 1 has only frame 1 and clears one. Without a mirror the same number is cleared in
    // the second half.
    const auto bytes = static_cast<std::size_t>(slots * rowBytes_);
    std::memset(slot(lane, 0), 0, bytes);
    if (!mirrored()) std::memset(slot(lane, window_), 0, bytes);
  }
  frame_ = -1;
  written_ = -1;
  lane_ = 0;
  start_ = 0;
}

// Does the sizing for both the constructor and checkSpec(), so a limit added here holds for both.
// The values in the returned Plan are what the frame path later uses without checking again.
PolicyQueues::Plan PolicyQueues::plan(const ModelSpec& spec, const TensorTable& inputs, const TensorTable& outputs) {
  Plan plan;
  const std::int64_t frameSkip = spec.frameSkip;
  // The warped section is two images of equal size, one after the other: the first half for img,
  // the second for big_img.
  const std::int64_t cameraBytes = spec.warpedBytes() / 2;
  auto hidden = spec.hiddenRange();
  if (!hidden || hidden->length() != spec.prevFeatCount()) throw StagingError::noHiddenState(spec.prevFeatCount());
  plan.hidden = *hidden;
  // A model that lacks an input is not a driving model, whatever its sizes.
  for (const char* name : {"img", "big_img", "features_buffer", "desire_pulse", "traffic_convention", "action_t"})
    tensor(inputs, name);
  // Has to come before the remainder and divisions by frameSkip below.
  if (frameSkip < 1) throw StagingError::badSize("the frame skip must be 1 or more");

  // Each camera's history: frames t − (window − 1)·skip, …, t − skip, t, read in place.
  auto imgShape = spec.imgBufShape();
  auto imageCount = platform::checkedProduct<std::int64_t>(std::vector<std::int64_t>(imgShape.begin() + 1, imgShape.end()));
  if (imgShape[0] < 1 || !imageCount) throw StagingError::badSize("the model's history queue has no rows or an invalid shape");
  // The newest image is always read, as the last row.
  if ((imgShape[0] - 1) % frameSkip != 0) {
    throw StagingError::badSize(fmt::format("an image history of {} rows does not end on a frame skip of {}",
                                            imgShape[0], frameSkip));
  }
  // The warped section has one byte per image value, so a row's value count can be compared with a
  // byte count directly.
  if (*imageCount != cameraBytes || checkedBytes(cameraBytes, 2) > spec.warpedBytes()) {
    throw StagingError::badSize(fmt::format("an image row of {} bytes does not match the {} warped bytes of a request",
                                            *imageCount, spec.warpedBytes()));
  }
  plan.imageCount = *imageCount;
  // A history of 5 rows at a skip of 4 gives a window of 2: rows 0 and 4.
  plan.window = (imgShape[0] - 1) / frameSkip + 1;
  for (const char* name : {"img", "big_img"}) {
    const TensorSpec& images = tensor(inputs, name);
    if (!Stage::supportsU8(images.type)) throw StagingError::unsupportedType("images", images.type);
    // checkFits refuses an input that is too small and the test below one that is too large.
    // checkedBytes has by then shown that window · imageCount does not overflow, so it can be
    // multiplied plainly there.
    checkFits(images.count(), checkedBytes(plan.window, plan.imageCount), name);
    // The engine reads exactly one window.
    if (images.count() != plan.window * plan.imageCount) {
      throw StagingError::badSize(fmt::format("{} holds {} values, not the {} of {} images", name, images.count(),
                                              plan.window * plan.imageCount, plan.window));
    }
    // Called only for its refusal: a history that is too large is turned down before a ring is
    // allocated.
    ringBytes(plan.window, frameSkip, checkedBytes(plan.imageCount, elementSize(images.type)));
  }

  const RingQueue::Size features = RingQueue::measure(spec.featQShape());
  const RingQueue::Size desire = RingQueue::measure(spec.desireQShape());

  std::map<std::string, IndexRange> packed;
  for (const auto& entry : spec.packedLayout()) packed[entry.name] = entry.range;
  const std::int64_t packedBytes = spec.packedBytes();

  const TensorSpec& featuresInput = tensor(inputs, "features_buffer");
  if (!Stage::supportsF16(featuresInput.type)) throw StagingError::unsupportedType("queue", featuresInput.type);
  // Counts rows rounded up, as gather() writes them. The desire input below rounds down, as
  // sampleDesire() writes only full groups.
  checkFits(featuresInput.count(), checkedBytes(RingQueue::gatheredRows(features.rows, frameSkip), features.rowCount),
            "features_buffer");

  const TensorSpec& desireInput = tensor(inputs, "desire_pulse");
  if (!Stage::supportsF32(desireInput.type)) throw StagingError::unsupportedType("desire_pulse", desireInput.type);
  checkFits(desireInput.count(), checkedBytes(desire.rows / frameSkip, desire.rowCount), "desire_pulse");

  for (const char* name : {"traffic_convention", "action_t"}) {
    const TensorSpec& scalars = tensor(inputs, name);
    if (!Stage::supportsF32(scalars.type)) throw StagingError::unsupportedType("scalars", scalars.type);
    // Layout ranges count floats, offsets count bytes: a lower bound of 8 becomes offset 32.
    const std::int64_t offset = checkedBytes(packed[name].lower, 4);
    // The length comes from the engine's tensor, not from the packed range, because stage() copies
    // as many values as the tensor holds.
    checkRead(offset, checkedBytes(scalars.count(), 4), packedBytes, name);
    plan.scalars.emplace_back(name, offset);
  }

  plan.desireOffset = checkedBytes(packed["desire"].lower, 4);
  // Each frame pushes one desire row, read from the packed section.
  checkRead(plan.desireOffset, checkedBytes(desire.rowCount, 4), packedBytes, "desire");
  // stage() pushes prevFeat_, which is sized by the hidden range, while pushF16() reads rowCount
  // values from it. Unequal lengths would read past its end or shift the features.
  if (features.rowCount != plan.hidden.length()) {
    throw StagingError::badSize(fmt::format("a feature row of {} values does not match the {} fed back",
                                            features.rowCount, plan.hidden.length()));
  }
  // keep() reads the hidden slice out of the driving output.
  if (auto output = outputs.find(ModelConstants::drivingOutput); output != outputs.end()) {
    if (plan.hidden.upper > output->second.count()) {
      throw StagingError::badSize(fmt::format("the hidden_state slice ends at {}, past the {} values of the output",
                                              plan.hidden.upper, output->second.count()));
    }
  }
  return plan;
}

PolicyQueues::PolicyQueues(const ModelSpec& spec, Engine& engine)
    : layout_(spec, engine), engine_(engine), frameSkip_(spec.frameSkip), cameraBytes_(spec.warpedBytes() / 2) {
  // Runs before anything is allocated or bound, so a refused model leaves the engine's inputs as
  // they were.
  const Plan sized = plan(spec, engine.inputs(), engine.outputs());
  hidden_ = sized.hidden;
  std::map<std::string, std::vector<void*>> views;
  for (const char* name : {"img", "big_img"}) {
    StagingTarget target(engine, name);
    auto ring = std::make_unique<WindowRing>(sized.window, frameSkip_, checkedBytes(sized.imageCount, elementSize(target.type)));
    views[name] = ring->windows();
    // The first camera starts at 0 and the second at cameraBytes_, so the order of the names in
    // this loop must match the order of the images in the request.
    cameras_.push_back({std::move(ring), target.type, cameras_.empty() ? 0 : cameraBytes_});
  }
  featQueue_ = std::make_unique<RingQueue>(spec.featQShape());
  desireQueue_ = std::make_unique<RingQueue>(spec.desireQShape());
  features_ = StagingTarget(engine, "features_buffer");
  desire_ = StagingTarget(engine, "desire_pulse");
  for (const auto& [name, offset] : sized.scalars) {
    StagingTarget target(engine, name);
    scalars_.push_back({offset, target.count, target});
  }
  desireOffset_ = sized.desireOffset;
  prevFeat_.assign(static_cast<std::size_t>(hidden_.length()), 0);
  // Last: from here on the engine reads the images from the rings.
  engine.viewInputs(views);
}

// Forgets only the features kept from the last run; the image, feature and desire histories stay.
void PolicyQueues::newClient() { std::fill(prevFeat_.begin(), prevFeat_.end(), 0); }

void PolicyQueues::reset() {
  unsettled_ = false;
  // The rings are about to be zeroed. Were the count kept, the next stage() would skip bytes it
  // believes are in place and the engine would read zeros there.
  prestaged_ = {};
  for (auto& camera : cameras_) camera.ring->reset();
  featQueue_->reset();
  desireQueue_->reset();
  newClient();
}

// The order matters. fileImages() needs the rings still on the previous frame, and take() has to
// say how much of the slot is filled before advance() hands out that same slot. With arrival 0, or
// one that differs from the prestaged request, `ready` is 0 and the whole image is written over
// whatever was there.
void PolicyQueues::stage(const std::uint8_t* warped, const std::uint8_t* packed, std::uint64_t arrival) {
  fileImages();
  const std::int64_t ready = prestaged_.take(arrival);
  desireQueue_->pushF32(packed + desireOffset_);
  // These are the features of the run before, or zeros after newClient(), so a frame never sees
  // its own output.
  featQueue_->pushF16(prevFeat_.data());
  for (const auto& camera : cameras_) storeImage(camera, warped, ready, layout_.warpedBytes, camera.ring->advance());
  unsettled_ = true;
  engine_.useView(cameras_.front().ring->window());  // the cameras' rings move in step
  featQueue_->gather(frameSkip_, features_.pointer, features_.type);
  sampleDesire(desire_.pointer, desire_.type);
  for (const auto& s : scalars_) Stage::storeF32(packed + s.offset, s.count, s.target.pointer, s.target.type);
}

// Does not advance the rings, so it can be called again as more bytes come in: 1000 and then 2500
// arrived bytes write [0, 1000) and [1000, 2500). At a frame skip of 1 the slot can be the oldest
// image in the current window, so the engine's run must be over by then.
void PolicyQueues::prestage(std::uint64_t arrival, const std::uint8_t* warped, std::int64_t arrived) {
  const auto [from, to] = prestaged_.extend(arrival, std::min(arrived, layout_.warpedBytes));
  if (from >= to) return;
  // The last images go to their twin slots first: the next may take the slot one is copied from.
  fileImages();
  for (const auto& camera : cameras_) storeImage(camera, warped, from, to, camera.ring->nextSlot());
}

// With images of 1000 bytes, the range [600, 1500) gives the first camera bytes 600 to 999, at
// value 600 of its slot, and the second camera bytes 1000 to 1499, at the start of its slot. A
// range that misses the camera writes nothing.
void PolicyQueues::storeImage(const Camera& camera, const std::uint8_t* warped, std::int64_t from, std::int64_t to,
                              std::uint8_t* slot) const {
  const std::int64_t lo = std::max(from, camera.offset);
  const std::int64_t hi = std::min(to, camera.offset + cameraBytes_);
  if (lo >= hi) return;
  Stage::storeU8(warped + lo, hi - lo, slot + (lo - camera.offset) * elementSize(camera.type), camera.type);
}

void PolicyQueues::settle() {
  fileImages();
  // Between frames: the next frame's images are then written to cache, not to memory.
  for (const auto& camera : cameras_) camera.ring->prefetchNext();
}

// The flag makes the copy happen once per staged frame, at whichever comes first of settle(),
// prestage() and the next stage(). A caller that skips settle() only moves the work to a later
// call.
void PolicyQueues::fileImages() {
  if (!unsettled_) return;
  unsettled_ = false;
  for (const auto& camera : cameras_) camera.ring->settle();
}

// Reduces each group of s rows to its largest value per column, so a pulse on a single frame is
// not lost between samples. With s = 4 and 8 rows, a 1 in row 5 alone shows up in output row 1,
// which covers rows 4 to 7.
void PolicyQueues::sampleDesire(void* into, ElementType type) const {
  const RingQueue& q = *desireQueue_;
  std::int64_t s = frameSkip_;
  std::int64_t groups = q.rows() / s;
  std::int64_t width = q.rowCount();
  for (std::int64_t i = 0; i < groups; ++i) {
    const std::uint16_t* first = q.row(s * i);
    for (std::int64_t j = 0; j < width; ++j) {
      std::uint16_t best = first[j];
      // Values are compared as floats, since half-precision bit patterns do not sort as integers
      // once signs differ. The original bits are kept beside the float so that a float16 input
      // gets them unchanged.
      float v = widen(best);
      for (std::int64_t k = 1; k < s; ++k) {
        std::uint16_t c = q.row(s * i + k)[j];
        float cv = widen(c);
        if (cv > v) {
          v = cv;
          best = c;
        }
      }
      if (type == ElementType::float16) {
        static_cast<std::uint16_t*>(into)[i * width + j] = best;
      } else {
        static_cast<float*>(into)[i * width + j] = v;
      }
    }
  }
}

// Must run after the engine's run and before the next stage(), which pushes what is saved here.
// plan() has checked the slice against the output's size. A type other than the two below leaves
// the earlier features in place.
void PolicyQueues::keep(const void* outputs, ElementType type) {
  const auto* base = static_cast<const std::uint8_t*>(outputs);
  if (type == ElementType::float16) {
    std::memcpy(prevFeat_.data(), base + hidden_.lower * 2, prevFeat_.size() * 2);
  } else if (type == ElementType::float_) {
    Convert::f32ToF16(base + hidden_.lower * 4, prevFeat_.data(), hidden_.length());
  }
}

// Looks for every input before it judges types and sizes, so a model that lacks one is reported as
// missingInput even if other sizes are wrong too.
void StateLoop::check(const ModelSpec& spec, const TensorTable& inputs) {
  if (spec.statePairs().empty()) throw StagingError::noStatePairs();
  const auto packedLayout = spec.packedLayout();
  const TensorSpec& frame = tensor(inputs, ModelConstants::statefulFrame);
  for (const auto& entry : packedLayout) tensor(inputs, entry.name);
  if (!Stage::supportsU8(frame.type)) throw StagingError::unsupportedType("images", frame.type);
  checkFits(frame.count(), spec.warpedBytes(), ModelConstants::statefulFrame);
  for (const auto& entry : packedLayout) {
    const TensorSpec& scalars = tensor(inputs, entry.name);
    if (!Stage::supportsF32(scalars.type)) throw StagingError::unsupportedType("scalars", scalars.type);
    // Compares with the packed range's length, because that is the count stage() copies; the input
    // may hold more.
    checkFits(scalars.count(), entry.range.length(), entry.name);
  }
}

// layout_ reads *engine before engine_ takes the pointer over. This rests on layout_ being
// declared before engine_.
StateLoop::StateLoop(const ModelSpec& spec, std::shared_ptr<Engine> engine)
    : layout_(spec, *engine), engine_(std::move(engine)) {
  // Comes before loopState(), so a refused model does not get its states looped.
  check(spec, engine_->inputs());
  engine_->loopState(spec.statePairs());
  frame_ = StagingTarget(*engine_, ModelConstants::statefulFrame);
  for (const auto& entry : spec.packedLayout()) {
    StagingTarget target(*engine_, entry.name);
    scalars_.push_back({checkedBytes(entry.range.lower, 4), entry.range.length(), target});
  }
}

void StateLoop::reset() {
  // Makes the next stage() write the whole image, whatever was prestaged before the reset.
  prestaged_ = {};
  engine_->resetState();
}

void StateLoop::stage(const std::uint8_t* warped, const std::uint8_t* packed, std::uint64_t arrival) {
  const std::int64_t ready = prestaged_.take(arrival);
  storeFrame(warped, ready, layout_.warpedBytes);
  for (const auto& s : scalars_) Stage::storeF32(packed + s.offset, s.count, s.target.pointer, s.target.type);
}

// Writes into the same frame input that stage() completes, as there is only one and no ring of
// slots. When nothing new arrived, the range is empty and storeFrame() returns.
void StateLoop::prestage(std::uint64_t arrival, const std::uint8_t* warped, std::int64_t arrived) {
  const auto [from, to] = prestaged_.extend(arrival, std::min(arrived, layout_.warpedBytes));
  storeFrame(warped, from, to);
}

void StateLoop::storeFrame(const std::uint8_t* warped, std::int64_t from, std::int64_t to) {
  if (from >= to) return;
  // One warped byte becomes one element, so byte `from` lands `from` elements into the input: byte
  // 100 goes to offset 400 for single precision.
  Stage::storeU8(warped + from, to - from, static_cast<std::uint8_t*>(frame_.pointer) + from * elementSize(frame_.type),
                 frame_.type);
}

namespace Staging {

// StateLoop shares ownership of the engine, but PolicyQueues keeps only a reference, so the caller
// has to keep the engine alive as long as that staging is used.
std::unique_ptr<FrameStaging> forModel(const ModelSpec& spec, std::shared_ptr<Engine> engine) {
  if (spec.stateful()) return std::make_unique<StateLoop>(spec, std::move(engine));
  return std::make_unique<PolicyQueues>(spec, *engine);
}

void checkSpec(const ModelSpec& spec) {
  auto table = [](const std::vector<NamedShape>& shapes) {
    TensorTable tensors;
    // Single precision is a type that all the store functions accept, so only names, shapes and
    // sizes can lead to a refusal here.
    for (const auto& shape : shapes) tensors.emplace(shape.name, TensorSpec{shape.name, ElementType::float_, shape.shape});
    return tensors;
  };
  const TensorTable inputs = table(spec.inputShapes);
  if (spec.stateful()) {
    StateLoop::check(spec, inputs);
  } else {
    PolicyQueues::plan(spec, inputs, table(spec.outputShapes));
  }
}

std::int64_t memoryBound(const ModelSpec& spec) {
  constexpr std::int64_t widest = 4;
  std::int64_t total = 0;
  // Adds the product of `factors` bytes.
  auto count = [&total](std::initializer_list<std::int64_t> factors) {
    auto bytes = platform::checkedProduct<std::int64_t>(factors);
    auto sum = bytes ? platform::checkedAdd<std::int64_t>(total, *bytes) : std::nullopt;
    if (!sum) throw HostError::failed("the model's sizes are too large to serve");
    total = *sum;
  };
  for (const auto& input : spec.inputShapes) count({input.count(), widest});
  for (const auto& output : spec.outputShapes) count({output.count(), widest});
  count({spec.inferReqBytes()});
  count({spec.warpedBytes()});
  count({spec.packedBytes()});
  if (spec.stateful()) {
    for (const auto& pair : spec.statePairs()) count({NamedShape(pair.input, *spec.input(pair.input)).count(), widest});
    return total;
  }
  // Two cameras, each with frameSkip lanes of 2 · window images (WindowRing).
  const auto history = spec.imgBufShape();
  // The same window formula as in plan(), but the spec may not have been checked yet: a skip below
  // 1 gives 0 instead of a division by zero, and a negative window is raised to 0. A history of 5
  // rows at skip 4 gives window 2, hence 2 · 2 · 2 · 4 = 32 images in all.
  const std::int64_t window = spec.frameSkip > 0 ? std::max<std::int64_t>(0, (history[0] - 1) / spec.frameSkip + 1) : 0;
  const auto image = platform::checkedProduct<std::int64_t>(std::vector<std::int64_t>(history.begin() + 1, history.end()));
  if (!image) throw HostError::failed("the model's sizes are too large to serve");
  count({2, 2, window, spec.frameSkip, *image, widest});
  // The feature and desire queues hold half precision.
  count({NamedShape("features", spec.featQShape()).count(), 2});
  count({NamedShape("desire", spec.desireQShape()).count(), 2});
  return total;
}

}  // namespace Staging

}  // namespace torvane::server
