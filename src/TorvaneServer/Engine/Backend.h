#pragma once
// The interfaces through which the engine host reaches an inference runtime, a model
// preparation, a model download and a frame's input staging, with their defaults.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "TorvaneServer/Engine/ElementType.h"
#include "TorvaneServer/Engine/ModelSpec.h"
#include "platform/Json.h"

namespace torvane::server {

struct Request;
struct FrameLayout;

// A progress step: stage, fraction from 0 to 1, message. Callable from any thread.
using Progress = std::function<void(const std::string& stage, double frac, const std::string& msg)>;

// The artifact folder cannot be used and must be rebuilt; what() says why.
class ArtifactInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adopted by engine errors that can declare themselves unrecoverable.
class FatalEngineError {
 public:
  virtual ~FatalEngineError() = default;
  virtual bool isUnrecoverable() const = 0;
};

// The plain name of a type, without namespaces ("HostError", "ArtifactInvalid").
std::string plainTypeName(const std::type_info& type);

// Each user-perceived character that is not an ASCII letter, digit, ".", "_" or "-" becomes "_".
std::string sanitize(const std::string& text);

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const std::map<std::string, TensorSpec>& inputs() const = 0;
  virtual const std::map<std::string, TensorSpec>& outputs() const = 0;
  virtual std::uint32_t lastGpuUs() const = 0;
  virtual std::string notes() const { return {}; }
  virtual std::string accelerator() const { return {}; }
  virtual bool coolsWhenIdle() const { return false; }
  // The writable host buffer of an input for the next run; nullptr when there is none.
  virtual void* hostInput(const std::string& name) = 0;
  // The read-only host buffer of an output of the last run; nullptr when there is none or it
  // is looped back as state.
  virtual const void* output(const std::string& name) const = 0;
  // Points inputs at caller memory: input `name` reads views.at(name)[v] while view v is in use
  // (each holding the input's byteCount() bytes, every list as long, the memory outliving the
  // engine's use of it). An engine that binds its runtime to buffers binds every view here,
  // once, so switching views per frame costs nothing. View 0 is in use on return.
  virtual void viewInputs(const std::map<std::string, std::vector<void*>>& views) = 0;
  // The view the next run reads; 0 <= view < the length of the lists given to viewInputs().
  virtual void useView(std::int64_t view) = 0;
  virtual void loopState(const std::vector<StatePair>& pairs) = 0;
  virtual void resetState() = 0;
  virtual void run() = 0;
  virtual void runIdle() { run(); }
  // Two runs ahead of the first frame; a line for the log that says how it went.
  virtual std::string warm() = 0;
  virtual void flushTiming() {}
  virtual void close() = 0;
};

// How a model is split into part files for the runtime.
enum class PreparationLayout { split, whole, aneWhole, plain };

struct PreparedModel {
  struct Part {
    std::string name;
    std::string file;  // last path component inside the prepared folder
    std::int64_t weightBytes = 0;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;
  std::string summary;
  bool operator==(const PreparedModel&) const = default;
};

class ModelPreparer {
 public:
  virtual ~ModelPreparer() = default;
  virtual ModelSpec readSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                             std::int64_t frameSkip) const = 0;
  virtual PreparedModel prepare(const std::filesystem::path& model, const std::filesystem::path& into,
                                PreparationLayout layout,
                                std::function<std::string(const std::string& part)> cacheKey) const = 0;
};

class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  virtual std::string name() const = 0;
  virtual std::string suffix() const = 0;
  virtual std::string runtimeVersion() const = 0;
  virtual std::string deviceTag() const = 0;
  // name + sanitize(runtimeVersion) + "." + deviceTag.
  virtual std::string tag() const;
  // "backend", "runtime_version" (unsanitized) and "device".
  virtual std::map<std::string, std::string> describe() const;
  virtual ModelSpec deriveSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                               std::int64_t frameSkip) = 0;
  // Makes what every engine of this backend needs, ahead of the first (the runtime's
  // environment). The host calls it once, on a thread of its own, as it starts.
  virtual void prepareRuntime() {}
  // Builds the artifact folder with Artifact::build; on return it is complete and in place with
  // its sidecar, unless a DeferredSeal collects its placing for later. `metaExtra` joins its
  // sidecar.
  // Gives the engine the build made of the artifact to check it, its sessions open but not yet
  // run (the caller's first run is the check that it runs), or none: load the artifact.
  virtual std::shared_ptr<Engine> build(const std::filesystem::path& model, const std::filesystem::path& artifact,
                                        const Progress& report, const platform::json::Value& metaExtra) = 0;
  // A new engine from the artifact; ArtifactInvalid when the folder cannot be used.
  virtual std::shared_ptr<Engine> load(const std::filesystem::path& artifact, const Progress& report) = 0;
};

// Who downloads models the device asks for (the control plane).
class ModelFetching {
 public:
  virtual ~ModelFetching() = default;
  virtual void fetch(const Request& request) = 0;
  // (bytes so far, total) of the running download of that model.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> downloading(const std::string& sha256) = 0;
  virtual bool canFetch() = 0;
};

// Per-frame placement of a request's inputs into an engine's buffers.
class FrameStaging {
 public:
  virtual ~FrameStaging() = default;
  virtual const FrameLayout& layout() const = 0;
  virtual void reset() = 0;
  virtual void newClient() = 0;
  // `warped`: layout().warpedBytes bytes; `packed`: the packed floats, little-endian, unaligned.
  // Finishes first what settle() left of the frame before. `arrival` names the request if
  // prestage() may have started on it (0: none).
  virtual void stage(const std::uint8_t* warped, const std::uint8_t* packed, std::uint64_t arrival = 0) = 0;
  // Starts on a request still coming in, named `arrival` (not 0), of whose warped section the
  // first `arrived` bytes are in: they go where stage() puts them, so that stage() of the same
  // arrival only does the rest. Another arrival, any other stage() or a reset() forgets it.
  // Between frames only. Default: nothing.
  virtual void prestage(std::uint64_t /*arrival*/, const std::uint8_t* /*warped*/, std::int64_t /*arrived*/) {}
  // Files the staged frame into the histories the next frame reads (work no reply waits for):
  // call it once the reply is out; stage() does it itself when it was not called.
  virtual void settle() {}
  virtual void keep(const void* outputs, ElementType type) = 0;
};

}  // namespace torvane::server
