// Weights described as transposed or widened copies that the part writer produces while it
// writes, their size checks, and the removal of initializers that nothing reads.
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Patches.h"
#include "platform/Checked.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace torvane::onnx {
namespace {

// count x size, refused when the dims are absurd.
std::int64_t neededBytes(const Tensor& t, std::int64_t size) {
  // Refuses a missing element count, a product beyond 64 bits and a negative count. Callers rely
  // on this: once it has returned, they dereference elementCount() without testing it again.
  auto count = t.elementCount();
  auto need = count ? platform::checkedMul<std::int64_t>(*count, size) : std::nullopt;
  if (!need || *count < 0)
    throw OnnxError(fmt::format("initializer {} has dims [{}], whose byte count does not fit 64 bits", t.key(),
                                fmt::join(t.dims, ", ")));
  return *need;
}

// Feeds only the text of a size mismatch, so an overflow saturates at the largest value instead of
// raising a different error.
std::int64_t typedBytes(std::int64_t count, std::int64_t size) {
  return platform::checkedMul<std::int64_t>(count, size).value_or(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

OnnxError Patches::sizeMismatch(const Tensor& t, std::int64_t have, std::int64_t need) {
  return OnnxError(fmt::format("initializer {} has {} bytes of data where its dims [{}] need {}", t.key(), have,
                               fmt::join(t.dims, ", "), need));
}

Transpose::Elements Patches::transposeElements(const Tensor& t, const Source& source) {
  auto size = DataType::size(t.elementType());
  if (!size) throw OnnxError(fmt::format("{}: cannot transpose a weight of element type {}", t.key(), t.elementType()));
  std::int64_t need = neededBytes(t, *size);
  if (!t.raw) {
    auto field = Elements::typedField(t.elementType());
    // Protobuf packs floats and doubles at fixed width, so a single packed run already has the
    // layout of raw data and can be used as a range of the file. A 2x3 float weight needs 24
    // bytes, and one run of 24 qualifies. Values split over several runs, or a run of another
    // length, go through the element count below.
    if ((t.elementType() == DataType::float_ || t.elementType() == DataType::double_) && field &&
        (*field == 4 || *field == 10)) {
      auto entry = t.typed.find(*field);
      if (entry != t.typed.end() && entry->second.size() == 1 && entry->second[0].count() == need)
        return {entry->second[0]};  // one packed run in place
    }
    auto typed = Elements::typedCount(t, source);
    // Typed data is compared by elements, not bytes, since its encoded length need not equal the
    // element size times the count. The shared copy keeps the description independent of the
    // graph's own tensor.
    if (typed == *t.elementCount()) return {std::make_shared<const Tensor>(t)};
    throw sizeMismatch(t, typedBytes(typed, *size), need);
  }
  if (auto* range = std::get_if<Range>(&t.raw->value)) {
    if (range->count() != need) throw sizeMismatch(t, range->count(), need);
    return {*range};
  }
  if (auto* owned = std::get_if<Bytes>(&t.raw->value)) {
    if (static_cast<std::int64_t>(owned->size()) != need) throw sizeMismatch(t, static_cast<std::int64_t>(owned->size()), need);
    return {*owned};
  }
  if (std::holds_alternative<Transpose>(t.raw->value))
    throw OnnxError(t.key() + ": a transposed weight cannot be transposed again");
  throw OnnxError(t.key() + ": a widened weight cannot be transposed");
}

Tensor Patches::widenedTensor(const Tensor& t, const std::string& name, const Source& source) {
  // The source element size is taken as two bytes without consulting the element type, so the
  // caller must pass a two-byte type. Dims [3, 4] give 12 elements and need 24 source bytes; the
  // float result keeps those dims and that count.
  std::int64_t need = neededBytes(t, 2);
  std::int64_t count = *t.elementCount();
  Widen::Elements elements;
  if (!t.raw) {
    auto typed = Elements::typedCount(t, source);
    if (typed != count) throw sizeMismatch(t, typedBytes(typed, 2), need);
    elements = {std::make_shared<const Tensor>(t)};
  } else if (auto* range = std::get_if<Range>(&t.raw->value)) {
    if (range->count() != need) throw sizeMismatch(t, range->count(), need);
    elements = {*range};
  } else if (auto* owned = std::get_if<Bytes>(&t.raw->value)) {
    if (static_cast<std::int64_t>(owned->size()) != need) throw sizeMismatch(t, static_cast<std::int64_t>(owned->size()), need);
    elements = {*owned};
  } else if (auto* transposed = std::get_if<Transpose>(&t.raw->value)) {
    auto have = platform::checkedProduct<std::int64_t>(std::array{transposed->rows, transposed->cols, transposed->elementSize});
    // The product alone is not enough: for dims [2, 6], which need 24 bytes, a 2x3 transpose of
    // four-byte elements also gives 24. Hence the separate test of the element size.
    if (!have || *have != need || transposed->elementSize != 2)
      throw sizeMismatch(t, have.value_or(std::numeric_limits<std::int64_t>::max()), need);
    elements = {*transposed};
  } else {
    throw OnnxError(t.key() + ": a widened weight cannot be widened again");
  }
  Tensor out;
  out.name = name;
  out.dims = t.dims;
  out.dataType = DataType::float_;
  out.raw = Tensor::Data{Widen{std::move(elements), count}};
  return out;
}

// Only names in the input lists of this graph's nodes count as reads. One pass suffices, because
// initializers do not refer to each other.
void Patches::dropUnusedInitializers(Graph& graph) {
  std::unordered_set<std::string> read;
  for (const auto& node : graph.nodes) read.insert(node.inputs.begin(), node.inputs.end());
  std::erase_if(graph.initializers, [&](const Tensor& t) { return !read.contains(t.key()); });
}

}  // namespace torvane::onnx
