#pragma once
// A backend for engine tests, over a tiny queued driving model: it derives the model's spec (or
// reads it from the model file, as the real backends do), builds and loads artifacts of its own,
// and can be held, made to fail or to lose its device.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/TorvaneFakeEngine.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Engine/Backend.h"
#include "TorvaneServer/Engine/ONNXPreparer.h"

namespace torvane::server::testing {

inline ModelSpec tinySpec(const std::string& sha, std::int64_t nbytes, std::int64_t frameSkip = 2) {
  return {sha,
          nbytes,
          frameSkip,
          {{"img", {1, 12, 1, 1}},
           {"big_img", {1, 12, 1, 1}},
           {"features_buffer", {1, 3, 2}},
           {"desire_pulse", {1, 3, 2}},
           {"traffic_convention", {1, 2}},
           {"action_t", {1, 1}}},
          {{"outputs", {1, 10}}},
          {{"hidden_state", 8, 10}},
          std::nullopt};
}

// The tiny model with camera images of `height` × `width` pixels.
inline void withImages(ModelSpec& spec, std::int64_t height, std::int64_t width) {
  for (auto& input : spec.inputShapes) {
    if (input.name == "img" || input.name == "big_img") input.shape = {1, 12, height, width};
  }
}

// A gate a test opens to let a blocked backend step go on.
class Gate {
 public:
  void open() {
    std::lock_guard g(lock_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock g(lock_);
    cv_.wait(g, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard g(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// An engine error that may declare itself unrecoverable.
struct DeviceLost : std::runtime_error, FatalEngineError {
  explicit DeviceLost(bool unrecoverable) : std::runtime_error("the accelerator was lost"), unrecoverable(unrecoverable) {}
  bool isUnrecoverable() const override { return unrecoverable; }
  bool unrecoverable;
};

class FakeBackend : public EngineBackend {
 public:
  std::string name() const override { return "fake"; }
  std::string suffix() const override { return ".fake"; }
  std::string runtimeVersion() const override { return "1.0"; }
  std::string deviceTag() const override { return "test"; }

  ModelSpec deriveSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                       std::int64_t frameSkip) override {
    ++derives;
    if (deriveFails) throw HostError::failed("no output_slices in the model");
    {
      std::lock_guard guard(refusedLock_);
      if (unreadable_.contains(sha256)) return ONNXPreparer::standard()->readSpec(model, sha256, nbytes, frameSkip);
    }
    if (notDriving) throw HostError::notDriving("the model's metadata has no output_slices");
    if (readsModels) return ONNXPreparer::standard()->readSpec(model, sha256, nbytes, frameSkip);
    ModelSpec spec = tinySpec(sha256, nbytes, frameSkip);
    if (reshape) reshape(spec);
    return spec;
  }
  std::shared_ptr<Engine> build(const std::filesystem::path& model, const std::filesystem::path& artifact,
                                const Progress& report, const platform::json::Value& metaExtra) override {
    ++builds;
    if (buildGate) buildGate->wait();
    // A long build, which reports as it goes.
    while (reportingBuild && !reportingBuild->isOpen()) {
      report("compile", 0.5, "compiling");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Artifact::build(artifact, metaExtra, report, [&](const std::filesystem::path& at) {
      std::filesystem::create_directories(at);
      std::ofstream(at / "model.bin") << "compiled";
      auto meta = Artifact::meta(*this, "fakeruntime", model, std::chrono::system_clock::now());
      meta["prepare"] = 1;
      return meta;
    });
    if (!servesBuilt) return nullptr;
    auto engine = std::make_shared<FakeEngine>(inputs, outputs);
    engine->onExecute = onExecute;
    lastEngine = engine;
    return engine;
  }
  std::shared_ptr<Engine> load(const std::filesystem::path& artifact, const Progress& report) override {
    if (loadGate) loadGate->wait();
    ++loads;
    {
      std::lock_guard guard(refusedLock_);
      if (refused_.contains(artifact.filename().string().substr(0, 16))) {
        // Named by its path, as the runtime names what it refuses.
        throw HostError::failed("Load model from " + (artifact / "model.onnx").string() +
                                " failed: Fused is not a registered function/op");
      }
    }
    if (lostDevice) throw DeviceLost(*lostDevice);
    if (invalidLoads > 0) {
      --invalidLoads;
      throw ArtifactInvalid(artifact.filename().string() + ": prepared as version 1, fakeruntime builds are now at 2; rebuilding");
    }
    auto meta = Artifact::open(artifact, 1, 1, "fakeruntime", {"model.bin"});
    return Artifact::load(artifact, meta, "the model", report, [&]() -> std::shared_ptr<Engine> {
             auto engine = std::make_shared<FakeEngine>(inputs, outputs);
             engine->cools = cools;
             engine->onExecute = onExecute;
             lastEngine = engine;
             return engine;
           }).first;
  }

  std::vector<TensorSpec> inputs{{"img", ElementType::float_, {1, 12, 1, 1}},
                                 {"big_img", ElementType::float_, {1, 12, 1, 1}},
                                 {"features_buffer", ElementType::float_, {1, 3, 2}},
                                 {"desire_pulse", ElementType::float_, {1, 3, 2}},
                                 {"traffic_convention", ElementType::float_, {1, 2}},
                                 {"action_t", ElementType::float_, {1, 1}}};
  std::vector<TensorSpec> outputs{{"outputs", ElementType::float_, {1, 10}}};
  std::atomic<int> derives{0}, builds{0}, loads{0};
  int invalidLoads = 0;
  std::optional<bool> lostDevice;
  bool deriveFails = false;
  bool notDriving = false;  // a readable model without the driving metadata
  bool readsModels = false;  // the spec is the model file's, read by the ONNX preparer
  bool servesBuilt = false;  // build() gives the engine it built, as the runtime's does
  std::function<void(ModelSpec&)> reshape;  // changes the spec deriveSpec() gives
  bool cools = true;
  std::function<void(FakeEngine&)> onExecute;  // every engine's, from its first run on
  Gate* buildGate = nullptr;
  Gate* reportingBuild = nullptr;  // holds every build, reporting progress, until opened
  Gate* loadGate = nullptr;  // holds every load until opened
  std::shared_ptr<FakeEngine> lastEngine;

  // From now on load() refuses the artifacts of this model, as the runtime refuses a model
  // with an operator it does not have.
  void refuse(const std::string& sha256) {
    std::lock_guard guard(refusedLock_);
    refused_.insert(sha256.substr(0, 16));
  }
  // From now on the spec of this model is read from its file by the ONNX preparer, as the real
  // backends read it (a file that is no ONNX model fails as theirs do).
  void readSpecOf(const std::string& sha256) {
    std::lock_guard guard(refusedLock_);
    unreadable_.insert(sha256);
  }

 private:
  std::mutex refusedLock_;
  std::set<std::string> refused_;
  std::set<std::string> unreadable_;
};

}  // namespace torvane::server::testing
