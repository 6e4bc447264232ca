#pragma once
// The plan of one runtime session: model file, provider and its options, threads, label, and the
// processors it keeps busy.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace torvane::ort {

struct SessionPlan {
  std::filesystem::path model;
  std::optional<std::string> provider;  // none: the runtime's own CPU execution
  std::map<std::string, std::string> options;
  std::int64_t threads = 1;
  std::string label;
  bool usesGPU = false;
  bool usesNeuralEngine = false;

  // A CoreML session on the given compute units, with its model cache folder when given.
  static SessionPlan coreML(const std::filesystem::path& model, const std::string& computeUnits,
                            const std::optional<std::filesystem::path>& cacheDirectory);

  bool operator==(const SessionPlan&) const = default;
};

}  // namespace torvane::ort
