#pragma once
// Engine artifacts on disk and their JSON sidecars: where a sidecar lies, reading and writing
// it, opening an artifact with its version and file checks, building one in a temporary folder
// and moving it into place, loading one with progress ticks. Also the progress ticker thread
// and the byte-count text of progress messages.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Engine/Backend.h"
#include "platform/Json.h"

namespace torvane::server {

namespace Artifact {

namespace fs = std::filesystem;

// Same folder, the name without its last extension, then "." and `ext`.
fs::path beside(const fs::path& path, const std::string& ext);
fs::path sidecarURL(const fs::path& artifact);
// The sidecar object; an empty object when it is missing, unreadable, not JSON or not an object.
platform::json::Value sidecar(const fs::path& artifact);
// Pretty-printed, keys sorted, "/" unescaped, whole "build_seconds"/"load_seconds" written with
// ".0"; replaced atomically. Throws on a value JSON cannot hold or a file-system failure.
void write(const platform::json::Value& meta, const fs::path& path);
void writeSidecar(const fs::path& artifact, const platform::json::Value& meta);
// The sidecar, after checking the preparation version and the listed files; ArtifactInvalid otherwise.
platform::json::Value open(const fs::path& artifact, std::int64_t version, std::int64_t unversioned,
                           const std::string& runtime, const std::vector<std::string>& files);
// "backend", the runtime key, "device", "build_seconds", "onnx" and "built_at" of a build that
// began at `started`.
platform::json::Value meta(const EngineBackend& backend, const std::string& runtimeKey, const fs::path& model,
                           std::chrono::system_clock::time_point started);
// Builds with `body` in a temporary folder beside the artifact, then puts it in the artifact's
// place, whole: every file and folder it holds flushed, the old sidecar and artifact removed, its
// sidecar (with `metaExtra` merged in) written, and only then its name, so that a later start
// finds either no artifact or one it can trust. A DeferredSeal collecting on this thread takes
// that last part for later instead. `body` need not flush what it writes.
void build(const fs::path& artifact, const platform::json::Value& metaExtra, const Progress& report,
           const std::function<platform::json::Value(const fs::path& buildAt)>& body);

struct BuildFolder;

// The placing of the artifact built while it collected, held back so that its engine serves
// before the flushes: a build on this thread inside collect() leaves the artifact in its build
// folder, and finish() puts it in place. One never finished (the process killed, the artifact
// dropped) leaves nothing at the artifact's name: its build folder is removed when the seal
// goes, or swept once its process has ended.
class DeferredSeal {
 public:
  DeferredSeal();
  ~DeferredSeal();
  DeferredSeal(const DeferredSeal&) = delete;
  DeferredSeal& operator=(const DeferredSeal&) = delete;

  template <class Body>
  auto collect(Body&& body) -> decltype(body()) {
    struct Scope {
      DeferredSeal* outer;
      explicit Scope(DeferredSeal* self) : outer(std::exchange(collecting(), self)) {}
      ~Scope() { collecting() = outer; }
    } scope(this);
    return body();
  }
  // Whether a build left its artifact here.
  bool pending() const { return pending_ != nullptr; }
  // Puts the artifact a build left in its place, if any; throws what the flushes and the
  // sidecar's write throw (the build is then gone).
  void finish();

  // The seal collecting on this thread, or none.
  static DeferredSeal*& collecting();
  // Keeps a build's folder and sidecar; a second one replaces the first, whose folder goes.
  void keep(std::unique_ptr<BuildFolder> folder, const fs::path& artifact, platform::json::Value meta);

 private:
  struct Pending;
  std::unique_ptr<Pending> pending_;
};
// Loads with `body` while progress ticks are reported; records "load_seconds" in a non-empty
// sidecar when it differs from the one there. Gives the engine and the seconds the load took.
std::pair<std::shared_ptr<Engine>, double> load(const fs::path& artifact, platform::json::Value meta,
                                                const std::string& what, const Progress& report,
                                                const std::function<std::shared_ptr<Engine>()>& body);
// "tmp", this process's id, "-" and 8 upper-case hexadecimal characters: the folder a build
// runs in, which the cache's sweep removes once its process has ended.
std::string temporaryName();

}  // namespace Artifact

// "734 MB" below 10^9 bytes, "1.5 GB" from there on.
std::string formatBytes(std::int64_t bytes);

// A thread ("torvane-progress") that calls `tick` with the seconds since its start, about once
// per interval, until stopped. The destructor stops it and waits for it.
class Ticker {
 public:
  using Tick = std::function<void(double elapsed)>;
  Ticker(double interval, Tick tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Asks the thread to end; does not wait.
  void stop();
  // Stops and waits for the thread; no tick comes after it returns.
  void join();

  // Runs `body` while a ticker runs; the ticker has ended when this returns or throws.
  template <class Body>
  static auto during(double interval, Tick tick, Body&& body) -> decltype(body()) {
    Ticker ticker(interval, std::move(tick));
    return body();
  }
  // A tick that reports `stage` paced against an expected duration `took` (none when ≤ 0).
  static Tick paced(std::string stage, std::string message, double took, Progress report);

 private:
  struct State {
    std::mutex lock;
    std::condition_variable condition;
    bool stopped = false;
  };
  std::shared_ptr<State> state_;
  NamedThread thread_;
};

}  // namespace torvane::server
