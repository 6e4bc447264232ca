#pragma once
// The "ort" engine backend: its identity in the engine cache, the session plans of an artifact's
// manifest, building an artifact folder (with the CoreML check where the profile uses CoreML)
// and loading one as an OrtEngine.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "TorvaneORT/OrtProfile.h"
#include "TorvaneORT/SessionPlan.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/Backend.h"

namespace torvane::ort {

class OrtBackend final : public server::EngineBackend {
 public:
  static constexpr double expectedCompileSeconds = 180;

  OrtBackend(OrtProfile profile, std::shared_ptr<server::ModelPreparer> preparer, bool keepAlive, bool keepCPUWarm,
             std::optional<std::string> chip = std::nullopt);

  std::string name() const override { return "ort"; }
  std::string suffix() const override { return ".ortcache"; }
  std::string runtimeVersion() const override;
  std::string deviceTag() const override;
  server::ModelSpec deriveSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                               std::int64_t frameSkip) override;
  // The runtime's environment.
  void prepareRuntime() override;
  // Gives the engine it checked the artifact with, except for CoreML, whose check runs it.
  std::shared_ptr<server::Engine> build(const std::filesystem::path& model, const std::filesystem::path& artifact,
                                        const server::Progress& report,
                                        const platform::json::Value& metaExtra) override;
  std::shared_ptr<server::Engine> load(const std::filesystem::path& artifact,
                                       const server::Progress& report) override;

  OrtProfile profile() const { return profile_; }
  bool keepAlive() const { return keepAlive_; }
  bool keepCPUWarm() const { return keepCPUWarm_; }
  const std::string& chip() const { return chip_; }

  std::map<std::string, std::string> providerOptions(const OrtUnit& unit) const;
  SessionPlan plan(const OrtUnit& unit, const std::filesystem::path& model,
                   const std::optional<std::filesystem::path>& cache) const;
  // One plan per manifest entry, in order; entries name a unit and a model (checked on open).
  std::vector<SessionPlan> plans(const std::filesystem::path& artifact,
                                 const std::vector<platform::json::Value>& entries) const;

 private:
  std::string compileContext(const std::string& session, const std::string& file, const std::filesystem::path& work,
                             double took, const server::Progress& report) const;
  platform::json::Value checkCoreML(const std::filesystem::path& work, const std::vector<platform::json::Value>& entries,
                                    std::int64_t weightBytes, const platform::json::Value& expect,
                                    const std::filesystem::path& model, std::chrono::system_clock::time_point started,
                                    const server::Progress& report) const;

  OrtProfile profile_;
  bool keepAlive_;
  bool keepCPUWarm_;
  std::shared_ptr<server::ModelPreparer> preparer_;
  std::string chip_;
  server::ServerLog log_{"ort"};
};

// The part's CoreML cache key: stem and part, ASCII letters and digits only, at most 63 characters.
std::string coreMLCacheKey(const std::string& stem, const std::string& part);

// Total bytes of the regular files at or below `path`; 0 when nothing is there.
std::int64_t sizeOnDisk(const std::filesystem::path& path);

// Estimates CoreML conversion and compile progress from the files in the cache folders.
class CoreMLProgress {
 public:
  static constexpr const char* compiledDir = "compiled_model.mlmodelc";
  static constexpr double expectedCompileSeconds = 10;

  struct Report {
    std::string stage;
    double fraction = 0;
    std::string text;
    bool operator==(const Report&) const = default;
  };

  CoreMLProgress(std::vector<std::filesystem::path> caches, std::int64_t weightBytes, platform::json::Value expect);

  // (converted bytes, compiled bytes).
  std::pair<std::int64_t, std::int64_t> measure() const;
  Report tick(double elapsed) const;
  // Deletes converted model data ("Data" folders beside a compiled model); gives the bytes freed.
  static std::int64_t dropConvertedModels(const std::vector<std::filesystem::path>& caches);

 private:
  std::vector<std::filesystem::path> caches_;
  std::int64_t weightBytes_;
  platform::json::Value expect_;
};

// The pass-through preparation: the model itself is the single part "model", copied into the
// folder as "model.onnx"; reading a spec is left to `readSpec` when given.
class PlainPreparer final : public server::ModelPreparer {
 public:
  using ReadSpec = std::function<server::ModelSpec(const std::filesystem::path&, const std::string&, std::int64_t,
                                                   std::int64_t)>;
  explicit PlainPreparer(ReadSpec readSpec = {}) : readSpec_(std::move(readSpec)) {}
  server::ModelSpec readSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                             std::int64_t frameSkip) const override;
  server::PreparedModel prepare(const std::filesystem::path& model, const std::filesystem::path& into,
                                server::PreparationLayout layout,
                                std::function<std::string(const std::string& part)> cacheKey) const override;

 private:
  ReadSpec readSpec_;
};

}  // namespace torvane::ort
