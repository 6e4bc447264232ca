#pragma once
// The one inference engine of the model server and everything that asks for it: model requests
// and the engine status, one build or load job at a time on its own thread, the binding check
// and warm-ups, host events for the app, and benchmark runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TorvaneKit/BenchmarkReport.h"
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneKit/StatusEvents.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Engine/Backend.h"
#include "TorvaneServer/Engine/JobStop.h"
#include "TorvaneServer/Host/FrameStats.h"
#include "TorvaneServer/Host/PickStore.h"
#include "TorvaneServer/Host/ServerCache.h"
#include "TorvaneServer/Host/ServerHooks.h"
#include "TorvaneServer/Host/TelemetrySampler.h"
#include "platform/Json.h"

namespace torvane::server {

// The identity of the engine a caller wants. Construction checks and normalises it.
struct Request {
  std::string sha256;
  std::int64_t nbytes = 0;
  std::int64_t frameSkip = 1;
  bool fetch = false;
  std::optional<std::string> ref;

  // HostError::invalid for a bad identity, a negative size or a frame skip below 1; `fetch`
  // only with a known size; `ref` only when it is a 40-digit git reference.
  Request(std::string sha256, std::int64_t nbytes, std::int64_t frameSkip, bool fetch = false,
          std::optional<std::string> ref = std::nullopt);
  bool operator==(const Request&) const = default;
};

// The side of a device session that the engine host talks to.
class EngineSession {
 public:
  virtual ~EngineSession() = default;
  // The engine request the device is waiting on.
  virtual std::optional<Request> pendingRequest() const = 0;
  // A progress message to the device (stage, fraction rounded to 4 places, text).
  virtual void progress(const std::string& stage, double frac, const std::string& msg) = 0;
  // An unasked engine reply with the status of the pending request.
  virtual void engineUpdate() = 0;
};

struct Job {
  enum class State { building, ready, failed };
  const std::string sha256;
  const bool loadOnly;
  State state = State::building;  // host lock
  std::string detail;             // host lock
  std::string reason;             // host lock: why it failed, in the person's words ("" when none)

  Job(std::string sha256, bool loadOnly) : sha256(std::move(sha256)), loadOnly(loadOnly) {}
};
std::string jobStateText(Job::State state);
std::optional<Job::State> jobStateFromText(const std::string& text);

// What a job was doing when it failed: reading the model's spec, checking its memory, making or
// loading and checking its engine.
enum class JobStep { start, spec, memory, engine };

struct Loaded {
  std::string sha256;
  ModelSpec spec;
  std::shared_ptr<Engine> engine;
  std::unique_ptr<FrameStaging> staging;
};

struct ProgressHostEvent {
  std::string stage;
  double frac = 0;
  std::string msg;
  bool operator==(const ProgressHostEvent&) const = default;
};
struct ShutdownRequestedHostEvent {
  std::string reason;
  bool operator==(const ShutdownRequestedHostEvent&) const = default;
};
using HostEvent =
    std::variant<ProgressHostEvent, EngineEvent, LinkEvent, StatsEvent, BenchmarkEvent, ShutdownRequestedHostEvent>;

// Cancels a benchmark from any thread.
class BenchmarkRun {
 public:
  void cancel() {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  bool cancelled() const {
    std::lock_guard guard(lock_);
    return stop_;
  }

 private:
  mutable std::mutex lock_;
  bool stop_ = false;
};

// Time as the host reads it: uptime in seconds and sleeping until an uptime. Tests drive it.
struct HostClock {
  std::function<double()> uptime;
  std::function<void(double)> sleepUntil;
  static HostClock system();
};

// mean, p50, p90, p99 and max of millisecond samples, each rounded to 2 decimals.
BenchmarkStats benchmarkStats(std::vector<double> samples);

// The binding check: the engine's tensors against the spec; HostError::failed on a mismatch.
void checkShapes(const Engine& engine, const ModelSpec& spec);

// A regular file of exactly `nbytes` bytes.
bool modelComplete(const std::filesystem::path& path, std::int64_t nbytes);

// Why a model file cannot be served: a sentence for the person who picked it, and the error
// behind it for the log.
struct ModelRefusal {
  std::string reason;
  std::string detail;
  bool operator==(const ModelRefusal&) const = default;
};

class EngineHost : public std::enable_shared_from_this<EngineHost> {
 public:
  static constexpr double progressInterval = 0.25;
  static constexpr double warmIdleAfter = 1;
  static constexpr double warmFor = 120;
  static constexpr std::int64_t benchmarkWindow = 10;
  static constexpr std::int64_t benchmarkWarmup = 5;
  static constexpr double benchmarkWarmupSeconds = 1.0;
  static constexpr double benchmarkProgressInterval = 1.0;
  static constexpr std::size_t buildStackBytes = 8 * 1024 * 1024;
  // A model's histories and buffers (Staging::memoryBound) may take an eighth of the memory
  // available when its engine is built or loaded, and never more than the ceiling: the runtime
  // needs several times as much again for its own work while it loads and warms the model.
  static constexpr std::int64_t availableMemoryShare = 8;
  static constexpr std::int64_t modelMemoryCeiling = std::int64_t{256} << 20;

  using Listener = std::function<void(const HostEvent&)>;

  static std::shared_ptr<EngineHost> create(std::shared_ptr<ServerCache> cache, ServerHooks hooks,
                                            HostClock clock = HostClock::system());
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Who asks for an engine. A model whose preparation failed is not prepared again while its
  // file, the runtime with its settings and the frame skip asked stay as they were then: the
  // failure kept beside the file answers (keepFailure), at once, whoever asks, but for a
  // person's ask that trying again can mend (engineFailure::retryCannotMend).
  enum class Asker { server, person };

  // Asks for an engine; gives the engine status. A given session becomes the attached one.
  // `uploaded` is the model's file as an upload left it, checked against the digest but not yet
  // on disk nor under the model's name (ServerCache::arrivalPath): a build started for it reads
  // it there, and the host gives it the model's name once its bytes are on disk, after the
  // build (that is, after "ready" or "failed"), or at once when no build takes it up.
  platform::json::Value request(const Request& request, std::shared_ptr<EngineSession> session,
                                const std::optional<std::filesystem::path>& uploaded = std::nullopt,
                                Asker asker = Asker::server);
  platform::json::Value status(const std::optional<std::string>& sha256, std::optional<std::int64_t> frameSkip);
  EngineEvent snapshot();
  std::optional<std::string> loadedSHA();
  EngineBackend& backend() const { return cache_->backend(); }
  const ServerHooks& hooks() const { return hooks_; }
  // The timings of served frames, on the host's clock.
  FrameStats& frameStats() { return frameStats_; }
  // The phone's telemetry for the zavod, sampled from the hooks on the host's clock.
  TelemetrySampler& telemetry() { return *telemetry_; }
  ServerCache& cache() const { return *cache_; }
  // The server's one model pick, kept for the host's life.
  PickStore& picks() { return picks_; }
  // The lines a zavod makes the server write again and again, counted across its links.
  RepeatedLines& repeats() { return repeats_; }
  static std::string downloading(std::int64_t bytes, std::int64_t total);

  // Has the backend prepare its runtime (EngineBackend::prepareRuntime) on a thread of its own,
  // so that the first engine's job finds it made. The server calls it as it starts.
  void prepareRuntime();
  // The zavod's upload of the request's model could not be kept (no room for it, or too large
  // for an upload): unless a job builds, the engine's state is that model's failure, with
  // `detail` for the zavod and `reason` for the person, until the zavod asks for it again.
  void refuseUpload(const Request& request, const std::string& detail, const std::string& reason);
  // The server stops: a running job ends at its next step (the backend's next report, or
  // between steps), and an upload a build took up goes back to being the model's partial
  // upload, whole, for the next start rather than being flushed into place now.
  void stopJobs();
  void preload();
  void unload();
  bool warmIfIdle(std::optional<double> now = std::nullopt);
  void close();

  void subscribe(Listener listener);
  void emit(const HostEvent& event);
  void fetchEnded(const std::string& sha256);
  void fetchProgress(const std::string& sha256, double frac, std::int64_t bytes, std::int64_t total);
  void setFetcher(std::weak_ptr<ModelFetching> fetcher);
  // Whether a fetcher is set and can download now.
  bool canFetch();

  void progress(const std::string& stage, double frac, const std::string& msg, bool force = false);

  BenchmarkReport benchmark(double seconds, BenchmarkRun& run);

  // The most a model's histories and buffers may take with `available` bytes of memory free
  // (the ceiling when that is unknown).
  static std::int64_t modelMemoryBudget(std::optional<std::int64_t> available);
  // What is wrong, saying both sizes, when serving `spec` would hold more than the budget of
  // the memory available now (HostChip::availableMemory); none when it fits. Allocates nothing;
  // HostError::failed when the spec's sizes do not fit 64 bits.
  static std::optional<std::string> memoryRefusal(const ModelSpec& spec);
  // HostError::failed with memoryRefusal's text when there is one.
  static void checkMemory(const ModelSpec& spec);
  // Why the model file at `model` cannot be prepared here, or none: it is empty, the backend
  // cannot read its spec, its histories and buffers at the default frame skip are over the
  // memory budget (memoryRefusal), or it lacks what the staging needs (Staging::checkSpec).
  // Reads the model's metadata only; callable from any thread while the host lives.
  std::optional<ModelRefusal> checkModelFile(const std::filesystem::path& model) const;
  static std::string buildLine(const Engine& engine);

  // The state the host lock guards, for the session's frame path and greeting.
  struct State {
    std::shared_ptr<Loaded> loaded;
    std::shared_ptr<Job> job;
    std::shared_ptr<EngineSession> session;
    bool benchmarking = false;
    double lastSeenAt = 0;
  };
  // Runs `f` with the guarded state under the host lock.
  template <class F>
  auto withLock(F&& f) {
    std::lock_guard guard(lock_);
    return f(state_);
  }
  // Forgets `session` if it is the attached one (the session does this when it closes).
  void detachSession(const EngineSession* session);
  double uptime() const { return clock_.uptime(); }

  // Waits for every job thread started so far (and those they start) to end. Tests and shutdown.
  void waitForJobs();

 private:
  EngineHost(std::shared_ptr<ServerCache> cache, ServerHooks hooks, HostClock clock);

  struct Stage {
    std::optional<std::string> stage;
    double frac = 0;
    std::string msg;
  };
  struct JobThread {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  platform::json::Value statusLocked(const std::optional<std::string>& sha256, std::optional<std::int64_t> frameSkip);
  platform::json::Value readyStatus(const Loaded& loaded) const;
  EngineEvent snapshotLocked() const;
  void emitSnapshot();

  // Installs and runs `job` unless another builds; with `arrival`, `modelPath` is an upload's
  // file that the job puts in its place as it ends (placeArrival).
  bool start(std::shared_ptr<Job> job, const Request& request, const CacheEntry& entry,
             const std::filesystem::path& modelPath, std::optional<ModelSpec> spec, bool arrival = false);
  void run(std::shared_ptr<Job> job, Request request, CacheEntry entry, std::filesystem::path modelPath,
           std::optional<ModelSpec> spec);
  // Derives `spec` when there is none and builds the artifact, leaving its placing in `seal`;
  // gives the engine the build checked it with, or none (the artifact then in place).
  std::shared_ptr<Engine> buildJob(const Request& request, const CacheEntry& entry,
                                   const std::filesystem::path& modelPath, std::optional<ModelSpec>& spec,
                                   Artifact::DeferredSeal& seal, JobStep& step);
  // What a job notes once its engine serves: the artifact it built put in place (its files
  // flushed, then its sidecar, then its name: only then does a later start find it), the spec
  // in the sidecar, the engine loaded last, and after a build the cache's bounds, sparing
  // `spare` (the artifact of the model the zavod asks for). Nothing a frame waits for.
  void keepRecords(const Request& request, const CacheEntry& entry, const ModelSpec& spec, bool built,
                   Artifact::DeferredSeal& seal, const std::optional<std::filesystem::path>& spare);
  std::shared_ptr<Engine> loadArtifact(const CacheEntry& entry);
  std::optional<platform::json::Value> cachedSpec(const CacheEntry& entry, bool quiet = false);
  std::optional<ModelSpec> specOnDisk(const CacheEntry& entry, const std::filesystem::path& modelPath,
                                      const Request& request);
  void writeSpec(const CacheEntry& entry, const ModelSpec& spec);
  void servePending(const Job& job, const std::shared_ptr<EngineSession>& session);
  // A failure kept beside the model's file ("<model>.onnx.failed"): why, for the person (the
  // inventory lists it on the model's row), the detail the zavod was answered with, and what it
  // was met with (failureGround's text; empty for one that may pass by itself, which answers
  // nothing).
  struct KeptFailure {
    std::string reason;
    std::string detail;
    std::string ground;
  };
  // Keeps the failure with the model's file, or forgets it (none) once the model is ready.
  void keepFailure(const std::string& sha256, const std::optional<KeptFailure>& failure);
  // The kept failure of the request's model when it was met with what is there now.
  std::optional<KeptFailure> keptFailure(const Request& request) const;
  // What a preparation of the model file meets, as JSON text: the file as it is (size,
  // modification time), the runtime with its settings (the backend's tag) and the frame skip;
  // empty without a file.
  std::string failureGround(const std::filesystem::path& model, std::int64_t frameSkip) const;
  // Answers a request with its model's kept failure, as the failed job it stands for, and
  // counts the failure's line again.
  platform::json::Value answerKept(const Request& request, const KeptFailure& failure, bool loadOnly);
  // Installs the failed job that stands for a failure of the model met without a job, unless
  // a job builds (false).
  bool standFailed(const std::string& sha256, bool loadOnly, const std::string& detail, const std::string& reason);
  // The log's line of a failed preparation, the same however often it fails.
  static std::string failureLine(const std::string& sha256, const std::string& detail);
  // Whether the request's model file is complete, in its place or on its way there.
  bool modelOnDisk(const Request& request);
  // Gives the upload a build took up the model's name, unless that build still runs; once the
  // server stops, gives it back to the model's partial upload instead.
  void placeArrival();
  // Flushes a checked upload's bytes, then gives it the model's name and flushes the folder; an
  // upload that cannot be kept so is removed (the zavod uploads it again).
  void placeModel(const std::filesystem::path& file, const std::filesystem::path& modelPath);
  Progress progressFn();
  std::shared_ptr<Loaded> warm(std::shared_ptr<Engine> engine, const ModelSpec& spec);
  static void stageZeros(FrameStaging& staging, const ModelSpec& spec);
  std::shared_ptr<EngineSession> waiting(const std::string& sha256);
  // Unloads the engine when `drop` says so of the state, under the host lock.
  void unloadIf(const std::function<bool(const State&)>& drop);

  // An upload a build reads before it has the model's name.
  struct Arrival {
    std::shared_ptr<Job> job;
    std::string sha256;
    std::filesystem::path file;
  };

  std::shared_ptr<ServerCache> cache_;
  PickStore picks_;
  std::mutex lock_;
  State state_;
  std::optional<Arrival> arrival_;  // lock_
  std::mutex placeLock_;            // held while an arrival is put in place
  std::shared_ptr<JobStop> stop_ = std::make_shared<JobStop>();
  bool warmFailed_ = false;
  double lastProgress_ = 0;
  Stage lastStage_;
  std::optional<EngineEvent> lastEngine_;
  std::mutex listenersLock_;
  std::vector<Listener> listeners_;
  std::mutex emitLock_;
  ServerHooks hooks_;
  HostClock clock_;
  FrameStats frameStats_{[this] { return clock_.uptime(); }};
  std::unique_ptr<TelemetrySampler> telemetry_;
  std::mutex fetcherLock_;
  std::weak_ptr<ModelFetching> fetcher_;
  ServerLog log_{"server"};
  RepeatedLines repeats_;
  std::mutex jobsLock_;
  std::vector<JobThread> jobThreads_;
  // Held by a job's run() throughout: a job that follows one whose engine is ready (a request
  // that engine leaves pending, another frame skip of its model) starts once that job's records,
  // its artifact's placing among them, are kept.
  std::mutex runLock_;
};

}  // namespace torvane::server
