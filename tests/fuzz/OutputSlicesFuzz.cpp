// libFuzzer target over the output-slices reader of a driving model's metadata: the pickle
// machine and the base64 text around it either refuse the input with an OnnxError or give
// named slices.
#include "FuzzInput.h"

#include "TorvaneONNX/OutputSlices.h"

using namespace torvane::onnx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool asText = in.byte() % 2;
  std::string_view rest = in.rest();
  try {
    if (asText) {
      OutputSlices::decode(rest);
    } else {
      OutputSlices::decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    }
  } catch (const OnnxError&) {
  }
  return 0;
}
