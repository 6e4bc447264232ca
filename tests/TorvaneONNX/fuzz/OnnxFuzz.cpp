// libFuzzer target over the decoder, the encoder and the metadata reader: any input is either
// refused with an OnnxError or decoded, and a decoded model re-encodes to a fixed point.
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/OnnxMeta.h"

#include <cstddef>
#include <cstdint>

using namespace torvane::onnx;

namespace {

Bytes reencode(const Source& source) { return Encode::model(Decode::model(source), source).materialize(source); }

void decodeAndEncode(const Source& source) {
  Bytes once;
  try {
    auto model = Decode::model(source);
    auto encoded = Encode::model(model, source);
    once = encoded.materialize(source);
    if (static_cast<std::int64_t>(once.size()) != encoded.count()) __builtin_trap();
    if (model.graph) {
      for (const auto& tensor : model.graph->initializers) {
        try {
          Elements::littleEndian(tensor, source);
          Elements::typedCount(tensor, source);
        } catch (const OnnxError&) {
        }
      }
    }
  } catch (const OnnxError&) {
    return;
  }
  // What the encoder writes decodes again and comes back unchanged.
  if (reencode(Source(once)) != once) __builtin_trap();
}

void readMeta(std::span<const std::uint8_t> bytes) {
  try {
    auto meta = OnnxMeta::read(bytes);
    for (const auto& prop : meta.props) {
      try {
        OutputSlices::decode(std::string_view(prop.value));
      } catch (const OnnxError&) {
      }
    }
  } catch (const OnnxError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  decodeAndEncode(Source(bytes));
  readMeta(bytes);
  // The same bytes as a pickle, for the output-slices machine.
  try {
    OutputSlices::decode(bytes);
  } catch (const OnnxError&) {
  }
  return 0;
}
