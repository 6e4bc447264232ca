#pragma once
// The model preparer for ONNX driving models: reads a model file's metadata into a model spec,
// and prepares its part files for the runtime with a one-line summary of what changed.
//
// The ONNX reading and the graph preparation are reached through two functions given at
// construction; `standard()` gives them the codec's metadata reader and the CoreML preparation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneServer/Engine/Backend.h"

namespace torvane::server {

// What the preparer needs of a model file's metadata: graph inputs and outputs (a dimension
// without a fixed value is 0), the decoded "output_slices" and the "model_checkpoint".
struct ModelMetadata {
  struct Tensor {
    std::string name;
    std::vector<std::int64_t> dims;
  };
  std::vector<Tensor> inputs;
  std::vector<Tensor> outputs;
  std::vector<NamedSlice> outputSlices;
  std::optional<std::string> checkpoint;
};

// What a preparation run reports.
struct PreparationReport {
  struct Part {
    std::string name;
    std::filesystem::path url;
    std::int64_t weightBytes = 0;
  };
  std::int64_t stripped = 0;
  bool retypedImages = false;
  std::int64_t gathers = 0;
  std::int64_t gemms = 0;
  std::int64_t tiles = 0;
  std::int64_t norms = 0;
  std::int64_t heads = 0;
  std::vector<Part> parts;
};

class ONNXPreparer final : public ModelPreparer {
 public:
  using ReadMetadata = std::function<ModelMetadata(const std::filesystem::path& model)>;
  using Prepare = std::function<PreparationReport(const std::filesystem::path& source, const std::filesystem::path& into,
                                                  PreparationLayout layout,
                                                  const std::function<std::string(const std::string&)>& cacheKey)>;

  ONNXPreparer(ReadMetadata readMetadata, Prepare prepare)
      : readMetadata_(std::move(readMetadata)), prepare_(std::move(prepare)) {}

  // Over the ONNX codec and the CoreML preparation. A preparation whose vision heads stay in
  // half precision says so in the server's log (category "onnx") as well as the system log.
  static std::shared_ptr<ONNXPreparer> standard();
  // The two functions that `standard()` uses.
  static ModelMetadata readModelMetadata(const std::filesystem::path& model);
  static PreparationReport prepareForCoreML(const std::filesystem::path& source, const std::filesystem::path& into,
                                            PreparationLayout layout,
                                            const std::function<std::string(const std::string&)>& cacheKey);

  ModelSpec readSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                     std::int64_t frameSkip) const override;
  PreparedModel prepare(const std::filesystem::path& model, const std::filesystem::path& into, PreparationLayout layout,
                        std::function<std::string(const std::string& part)> cacheKey) const override;

  // The one-line summary of a preparation.
  static std::string summary(const PreparationReport& report, PreparationLayout layout);

 private:
  ReadMetadata readMetadata_;
  Prepare prepare_;
};

}  // namespace torvane::server
