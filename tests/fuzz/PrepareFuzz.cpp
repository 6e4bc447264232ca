// libFuzzer target over an uploaded model as the model server prepares it: the preparable
// decoding, the graph patches, the split into vision and policy and the encoding of each part
// written to its file, in every layout. A model is refused with an OnnxError, leaving no part
// file behind, or gives the parts its report names, each a file that decodes again.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "TorvaneONNX/CoreMLPreparation.h"
#include "TorvaneONNX/Decode.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace torvane::onnx;
namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path* f = new fs::path(fs::temp_directory_path() /
                                          ("torvane-prepare-fuzz-" + std::to_string(::getpid())));
  return *f;
}

bool empty(const fs::path& dir) {
  std::error_code ec;
  return !fs::exists(dir, ec) || fs::directory_iterator(dir, ec) == fs::directory_iterator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  static constexpr CoreMLPreparation::Layout layouts[] = {
      CoreMLPreparation::Layout::split, CoreMLPreparation::Layout::whole, CoreMLPreparation::Layout::aneWhole,
      CoreMLPreparation::Layout::plain};
  const auto layout = layouts[in.byte() % std::size(layouts)];
  const std::string_view model = in.rest();
  const Source source(std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  try {
    (void)Decode::preparable(source);
  } catch (const OnnxError&) {
  }
  const fs::path into = folder() / "parts";
  std::error_code ec;
  fs::remove_all(into, ec);
  try {
    const auto report = CoreMLPreparation::prepare(source, into, layout, [](const std::string& part) {
      return CoreMLPreparation::cacheKey("stem", part);
    });
    for (const auto& part : report.parts) {
      std::ifstream file(part.url, std::ios::binary);
      if (!file) __builtin_trap();
      const std::string bytes{std::istreambuf_iterator<char>(file), {}};
      try {
        (void)Decode::model(Source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
      } catch (const OnnxError&) {
        __builtin_trap();  // a part written is a model
      }
    }
  } catch (const OnnxError&) {
    if (!empty(into)) __builtin_trap();  // a refused model leaves no part file
  }
  fs::remove_all(into, ec);
  return 0;
}
