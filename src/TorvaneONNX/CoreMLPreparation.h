#pragma once
// Turns a driving model into the part files that ONNX Runtime loads with its CoreML execution
// provider: each part stamped with its cache key and streamed to disk by the part writer.
#include "TorvaneONNX/OnnxModel.h"
#include "TorvaneONNX/Patches.h"

#include <filesystem>
#include <functional>

namespace torvane::onnx {

struct CoreMLPreparation {
  enum class Layout { split, whole, aneWhole, plain };

  struct Part {
    std::string name;            // "model", "vision" or "policy"
    std::filesystem::path url;   // the destination folder / name + ".onnx"
    std::int64_t weightBytes = 0;
    bool operator==(const Part&) const = default;
  };

  struct Report {
    std::int64_t stripped = 0;
    bool retypedImages = false;
    std::int64_t gathers = 0;
    std::int64_t gemms = 0;
    std::int64_t tiles = 0;
    std::int64_t norms = 0;
    std::int64_t heads = 0;
    std::vector<Part> parts;
    bool operator==(const Report&) const = default;
  };

  // A model to be written under a part name.
  struct NamedModel {
    std::string name;
    Model model;
  };

  using CacheKey = std::function<std::string(const std::string& part)>;

  // Maps `source`, decodes it, runs the pipeline for `layout`, stamps each part with
  // `cacheKey(part)` (except for `plain`) and writes the parts into `into` (not flushed). `note`
  // receives the lines that say why a patch left the graph as it was (heads that stay in half
  // precision).
  // Throws OnnxError, or std::system_error for the file system; a failure leaves no part file.
  static Report prepare(const std::filesystem::path& source, const std::filesystem::path& into, Layout layout,
                        const CacheKey& cacheKey, const std::function<void(double)>& progress = {},
                        const Patches::Note& note = {});
  // The same over bytes already mapped.
  static Report prepare(const Source& source, const std::filesystem::path& into, Layout layout, const CacheKey& cacheKey,
                        const std::function<void(double)>& progress = {}, const Patches::Note& note = {});

  // What the pipeline makes of a decoded model: the report's counts (no parts yet) and the
  // named part models in writing order.
  struct Pipeline {
    Report counts;
    std::vector<NamedModel> parts;
  };
  static Pipeline pipeline(Model model, Graph graph, const Source& source, Layout layout, const Patches::Note& note = {});

  static constexpr std::string_view cacheKeyProp = "COREML_CACHE_KEY";
  static constexpr std::string_view legacyCacheKeyProp = "CACHE_KEY";

  // The stem and part name joined, only ASCII letters and digits kept, at most 63 of them.
  static std::string cacheKey(std::string_view stem, std::string_view part);

  // Drops every old cache-key entry and appends the part's new key as the last property.
  static void stampCacheKey(Model& model, const std::string& key);

  // The bytes of the initializers' raw data at their written size (typed elements count 0).
  static std::int64_t weightBytes(const Graph& graph);

  // Encodes every part, creates `into` with its parents, and writes each part as
  // `into`/name.onnx in order. `progress` gets a fraction that never falls and ends with 1.0.
  // When any part fails, every part file written by this call is removed.
  static std::vector<Part> write(const std::vector<NamedModel>& parts, const Source& source,
                                 const std::filesystem::path& into,
                                 const std::function<void(double)>& progress = {});
};

}  // namespace torvane::onnx
