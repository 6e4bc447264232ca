/*
 * Decodes a model spec from JSON, writes it back, and derives from its shapes and frame skip the
 * queue shapes and byte counts of a request. Decoding stops with DecodeError at the first required
 * field that is absent or malformed. The derived values are worked out anew on each call, so they
 * follow a changed field such as the frame skip. Their products and sums go through mul, add and
 * product, which turn overflow into HostError. packedShapes is the one source of the packed
 * fields' order, for both the layout and the total.
 */
#include "TorvaneServer/Engine/ModelSpec.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "TorvaneServer/Engine/ElementType.h"
#include "platform/Checked.h"

namespace torvane::server {

using platform::json::Value;

namespace {

// Does not return, so callers may dereference their result right after the check.
[[noreturn]] void overflow() { throw HostError::failed("the model's sizes are too large to serve"); }

std::int64_t mul(std::int64_t a, std::int64_t b) {
  auto r = platform::checkedMul<std::int64_t>(a, b);
  if (!r) overflow();
  return *r;
}

std::int64_t add(std::int64_t a, std::int64_t b) {
  auto r = platform::checkedAdd<std::int64_t>(a, b);
  if (!r) overflow();
  return *r;
}

std::int64_t product(const std::vector<std::int64_t>& values) {
  auto r = platform::checkedProduct<std::int64_t>(values);
  // The search for a negative dimension runs only once the product has failed, to choose between
  // the two messages.
  if (!r && std::any_of(values.begin(), values.end(), [](std::int64_t v) { return v < 0; })) {
    throw HostError::failed("the model declares a negative size");
  }
  if (!r) overflow();
  return *r;
}

// The first of repeated names wins. The pointer leads into `shapes` and dangles once that vector
// changes or goes.
const std::vector<std::int64_t>* find(const std::vector<NamedShape>& shapes, const std::string& name) {
  for (const auto& s : shapes) {
    if (s.name == name) return &s.shape;
  }
  return nullptr;
}

std::vector<std::int64_t> shapeOr(const std::vector<std::int64_t>* shape, std::vector<std::int64_t> fallback) {
  return shape ? *shape : fallback;
}

// A missing dimension reads as 0, so a short shape gives a zero size instead of a read past its
// end.
std::int64_t dim(const std::vector<std::int64_t>& shape, std::size_t i) { return i < shape.size() ? shape[i] : 0; }

// A JSON number as an integer cut toward zero; nullopt for other values or out-of-range numbers.
std::optional<std::int64_t> integerOf(const Value& v) {
  // This test also holds for unsigned numbers, so they are split off: one above the signed maximum
  // must give none, not wrap to a negative.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) return platform::checkedCast<std::int64_t>(v.get<std::uint64_t>());
    return v.get<std::int64_t>();
  }
  // 2.9 gives 2 and -2.9 gives -2.
  if (v.is_number_float()) return platform::checkedTruncate<std::int64_t>(v.get<double>());
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> shapeOf(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::int64_t> shape;
  // One bad dimension rejects the whole shape. An empty array is accepted as an empty shape, which
  // counts as one element.
  for (const auto& d : v) {
    auto n = integerOf(d);
    if (!n) return std::nullopt;
    shape.push_back(*n);
  }
  return shape;
}

// Entries of an object in ascending name order.
std::vector<std::pair<std::string, const Value*>> sortedEntries(const Value& object) {
  std::vector<std::pair<std::string, const Value*>> entries;
  // The names are copied but the values are pointed to, so `object` must outlive the entries.
  for (auto it = object.begin(); it != object.end(); ++it) entries.emplace_back(it.key(), &it.value());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

std::vector<NamedShape> readShapes(const Value& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) throw ModelSpec::DecodeError::missing(key);
  std::vector<NamedShape> shapes;
  for (const auto& [name, value] : sortedEntries(*it)) {
    auto shape = shapeOf(*value);
    // The error names the exact entry, such as "input_shapes.img".
    if (!shape) throw ModelSpec::DecodeError::missing(key + "." + name);
    shapes.emplace_back(name, std::move(*shape));
  }
  return shapes;
}

Value writeShapes(const std::vector<NamedShape>& shapes) {
  Value object = Value::object();
  for (const auto& s : shapes) {
    // One entry per name: the first shape of a repeated name is the one the spec uses.
    if (!object.contains(s.name)) object[s.name] = s.shape;
  }
  return object;
}

}  // namespace

std::int64_t NamedShape::count() const { return product(shape); }

IndexRange NamedSlice::range(std::int64_t n) const {
  // Places one bound within 0 to n, a negative one counting from the end: with n = 10, -3 gives 7,
  // -12 gives 0 and 15 gives 10.
  auto resolve = [n](std::optional<std::int64_t> b, std::int64_t fallback) -> std::int64_t {
    if (!b) return fallback;
    if (*b < 0) return std::max<std::int64_t>(*b + n, 0);
    return std::min(*b, n);
  };
  std::int64_t lower = resolve(start, 0);
  // A stop before the start is raised to it, so the length cannot be negative: start 8 and stop 3
  // of 10 give the empty range 8 to 8.
  std::int64_t upper = std::max(resolve(stop, n), lower);
  return {lower, upper};
}

const std::vector<std::int64_t>* ModelSpec::input(const std::string& name) const { return find(inputShapes, name); }
const std::vector<std::int64_t>* ModelSpec::output(const std::string& name) const { return find(outputShapes, name); }

ModelSpec ModelSpec::withFrameSkip(std::int64_t skip) const {
  ModelSpec copy = *this;
  copy.frameSkip = skip;
  return copy;
}

Value ModelSpec::dictionary() const {
  Value object = Value::object();
  object["sha256"] = sha256;
  object["nbytes"] = nbytes;
  object["frame_skip"] = frameSkip;
  object["checkpoint"] = checkpoint ? Value(*checkpoint) : Value(nullptr);
  object["input_shapes"] = writeShapes(inputShapes);
  object["output_shapes"] = writeShapes(outputShapes);
  Value slices = Value::object();
  for (const auto& s : outputSlices) {
    // Keeps the first slice of a repeated name, the same one hiddenRange looks at. An open bound
    // is written as null, which `from` reads back as open.
    if (slices.contains(s.name)) continue;
    slices[s.name] = Value::array({s.start ? Value(*s.start) : Value(nullptr), s.stop ? Value(*s.stop) : Value(nullptr)});
  }
  object["output_slices"] = std::move(slices);
  return object;
}

ModelSpec ModelSpec::from(const Value& object) {
  // Anything but an object is reported under the first field that would have been looked up.
  if (!object.is_object()) throw DecodeError::missing("sha256");
  ModelSpec spec;
  auto sha = object.find("sha256");
  if (sha == object.end() || !sha->is_string()) throw DecodeError::missing("sha256");
  spec.sha256 = sha->get<std::string>();

  auto nbytes = object.find("nbytes");
  std::optional<std::int64_t> n = nbytes == object.end() ? std::nullopt : integerOf(*nbytes);
  if (!n) throw DecodeError::missing("nbytes");
  spec.nbytes = *n;

  auto skip = object.find("frame_skip");
  // Unlike nbytes, an absent or unusable frame skip is no error and takes the default.
  std::optional<std::int64_t> s = skip == object.end() ? std::nullopt : integerOf(*skip);
  spec.frameSkip = s.value_or(ModelConstants::defaultFrameSkip);

  auto slices = object.find("output_slices");
  if (slices == object.end() || !slices->is_object()) throw DecodeError::missing("output_slices");
  for (const auto& [name, value] : sortedEntries(*slices)) {
    const Value& v = *value;
    // The outer optional tells whether the value is valid, the inner one whether the bound is set:
    // null gives a valid open bound, a string gives none at all.
    auto bound = [&](const Value& b) -> std::optional<std::optional<std::int64_t>> {
      if (b.is_null()) return std::optional<std::int64_t>{};
      if (auto i = integerOf(b)) return std::optional<std::int64_t>{*i};
      return std::nullopt;
    };
    if (!v.is_array() || v.size() != 2) throw DecodeError::missing("output_slices." + name);
    auto start = bound(v[0]);
    auto stop = bound(v[1]);
    if (!start || !stop) throw DecodeError::missing("output_slices." + name);
    spec.outputSlices.emplace_back(name, *start, *stop);
  }

  spec.inputShapes = readShapes(object, "input_shapes");
  spec.outputShapes = readShapes(object, "output_shapes");

  auto checkpoint = object.find("checkpoint");
  // An absent checkpoint, null or another type leaves the field unset, without an error.
  if (checkpoint != object.end() && checkpoint->is_string()) spec.checkpoint = checkpoint->get<std::string>();
  return spec;
}

bool ModelSpec::stateful() const { return input(ModelConstants::statefulFrame) != nullptr; }

std::vector<StatePair> ModelSpec::statePairs() const {
  std::vector<StatePair> pairs;
  for (const auto& in : inputShapes) {
    // An input "x" pairs with an output "next_x"; inputs without such an output are left out, and
    // the pairs keep the order of the inputs.
    std::string out = ModelConstants::stateOutputPrefix + in.name;
    if (output(out)) pairs.push_back({in.name, out});
  }
  return pairs;
}

std::vector<std::int64_t> ModelSpec::imgShape() const { return shapeOr(input("img"), {}); }

std::int64_t ModelSpec::nFrames() const {
  auto shape = imgShape();
  // A frame takes 6 channels of the second dimension, so 12 channels are 2 frames; a remainder is
  // dropped.
  return shape.size() >= 2 ? shape[1] / 6 : 0;
}

std::pair<std::int64_t, std::int64_t> ModelSpec::modelHW() const {
  auto shape = stateful() ? shapeOr(input(ModelConstants::statefulFrame), {}) : imgShape();
  if (shape.size() < 2) return {0, 0};
  // Height and width are the last two dimensions: {1, 12, 128, 256} gives 128 and 256.
  return {shape[shape.size() - 2], shape[shape.size() - 1]};
}

std::vector<std::int64_t> ModelSpec::imgBufShape() const {
  auto [h, w] = modelHW();
  // Long enough for the frames to lie frameSkip slots apart: 2 frames at a skip of 4 need 4 * 1 +
  // 1 = 5 slots.
  return {add(mul(frameSkip, nFrames() - 1), 1), 6, h, w};
}

std::vector<std::int64_t> ModelSpec::warpedShape() const {
  auto [h, w] = modelHW();
  return {2, 6, h, w};
}

// The element count serves as the byte count, one byte each: {2, 6, 128, 256} takes 393216.
std::int64_t ModelSpec::warpedBytes() const { return product(warpedShape()); }

std::int64_t ModelSpec::featDim() const {
  const auto* fb = input("features_buffer");
  if (!fb || fb->size() < 3) return 0;
  // Everything from the third dimension on is one feature vector: {1, 25, 512} gives 512 and {1,
  // 25, 4, 8} gives 32.
  return product(std::vector<std::int64_t>(fb->begin() + 2, fb->end()));
}

std::int64_t ModelSpec::prevFeatCount() const {
  const auto* fb = input("features_buffer");
  if (!fb || fb->empty()) return 0;
  return mul((*fb)[0], featDim());
}

std::vector<std::int64_t> ModelSpec::featQShape() const {
  auto fb = shapeOr(input("features_buffer"), {0, 0});
  // The second dimension, stretched by the frame skip, moves to the front: {1, 25, 512} at a skip
  // of 4 gives {100, 1, 512}.
  return {mul(dim(fb, 1), frameSkip), dim(fb, 0), featDim()};
}

std::vector<std::int64_t> ModelSpec::desireQShape() const {
  auto dp = shapeOr(input("desire_pulse"), {0, 0, 0});
  // Same order as featQShape: {1, 25, 8} at a skip of 4 gives {100, 1, 8}.
  return {mul(dim(dp, 1), frameSkip), dim(dp, 0), dim(dp, 2)};
}

std::vector<NamedShape> ModelSpec::packedShapes() const {
  std::vector<std::int64_t> desire;
  if (stateful()) {
    // A stateful model takes its whole "desire" input flattened, {1, 8} becoming {8}; the other
    // kind takes just the last axis of a three-dimensional "desire_pulse".
    desire = {product(shapeOr(input("desire"), {}))};
  } else {
    const auto* dp = input("desire_pulse");
    desire = {dp && dp->size() > 2 ? (*dp)[2] : 0};
  }
  return {NamedShape("desire", desire), NamedShape("traffic_convention", shapeOr(input("traffic_convention"), {})),
          NamedShape("action_t", shapeOr(input("action_t"), {}))};
}

std::vector<PackedEntry> ModelSpec::packedLayout() const {
  std::vector<PackedEntry> layout;
  std::int64_t at = 0;
  for (auto& s : packedShapes()) {
    // Entries follow each other without gaps: counts of 8, 2 and 2 give the ranges 0 to 8, 8 to 10
    // and 10 to 12.
    std::int64_t end = add(at, s.count());
    layout.push_back({s.name, {at, end}, s.shape});
    at = end;
  }
  return layout;
}

std::int64_t ModelSpec::packedCount() const {
  std::int64_t total = 0;
  for (const auto& s : packedShapes()) total = add(total, s.count());
  return total;
}

// Each packed value takes 4 bytes, so 12 values take 48.
std::int64_t ModelSpec::packedBytes() const { return mul(packedCount(), 4); }

std::int64_t ModelSpec::outputCount() const {
  const auto* out = output(ModelConstants::drivingOutput);
  return out ? product(*out) : 1;
}

std::optional<IndexRange> ModelSpec::hiddenRange() const {
  for (const auto& s : outputSlices) {
    if (s.name != ModelConstants::hiddenState) continue;
    // The slice is cut to the output's length first, so one lying wholly past the end is empty and
    // gives none.
    auto r = s.range(outputCount());
    if (r.isEmpty()) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

std::int64_t ModelSpec::inferReqBytes() const { return add(add(Pinned::inferReqSize, warpedBytes()), packedBytes()); }

}  // namespace torvane::server
