/*
 * Prepares models for running, keeps at most one engine loaded and tells sessions and listeners
 * how far it has come. A request is answered from the loaded engine or a kept failure, or it
 * starts a job, or it asks the fetcher for the model. Each job has its own thread and runs under
 * runLock_: it closes the old engine, loads or builds the new one, warms it and installs it in
 * state_.loaded. It then serves the session's pending request and puts an uploaded file in its
 * place. lock_ guards state_, arrival_ and the last reported stage, and is released before
 * listeners are called, so they may call back in.
 */
#include "TorvaneServer/Host/EngineHost.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TorvaneKit/EngineFailure.h"
#include "TorvaneKit/PythonRound.h"
#include "TorvaneServer/Base/LocalPaths.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Engine/EngineCore.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Engine/Staging.h"
#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SaveFailure.h"

namespace torvane::server {

using platform::json::Value;
namespace fs = std::filesystem;

namespace {

// "HostError: no model spec".
std::string failureDetail(const std::exception& e) { return plainTypeName(typeid(e)) + ": " + e.what(); }

// A FatalEngineError that may pass does not count here: it fails the job but does not reach the
// fatal hook.
bool isFatal(const std::exception& e) {
  const auto* fatal = dynamic_cast<const FatalEngineError*>(&e);
  return fatal && fatal->isUnrecoverable();
}

// What a staging refusal means to the person who picked the model.
std::string stagingReason(const StagingError& e) {
  // badSize, and any value outside the enum, ends at the size message after the switch.
  switch (e.kind()) {
    case StagingError::Kind::missingInput:
      return std::string(engineFailure::notDrivingOpening) + ": it has no input named " + e.input() + ".";
    case StagingError::Kind::noHiddenState:
      return std::string(engineFailure::notDrivingOpening) + ": its output has no hidden state that fits its features buffer.";
    case StagingError::Kind::noStatePairs:
      return std::string(engineFailure::notDrivingOpening) + ": it takes new_img but gives back no state for the next frame.";
    case StagingError::Kind::unsupportedType: return std::string(engineFailure::unfillableInput);
    case StagingError::Kind::badSize: break;
  }
  return std::string(engineFailure::misfitSizes);
}

// A memory refusal as a sentence.
std::string sentence(std::string text) {
  // front() on an empty string is undefined, so an empty text goes back without a full stop.
  if (text.empty()) return text;
  text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  return text + ".";
}

// Why a job failed, for the person who picked the model: by what the job was doing.
std::string failureReason(const std::exception& e, JobStep step) {
  // The order matters: a full disk explains a failure at any step, and an exception type with its
  // own meaning says more than the step does. A StagingError thrown in the engine step therefore
  // gives its staging reason, not the general runtime one.
  if (platform::isDiskFull(e)) return std::string(engineFailure::noRoom);
  if (const auto* staging = dynamic_cast<const StagingError*>(&e)) return stagingReason(*staging);
  const auto* host = dynamic_cast<const HostError*>(&e);
  if (host && host->kind() == HostError::Kind::notDriving) return std::string(engineFailure::notDriving);
  if (dynamic_cast<const FatalEngineError*>(&e)) return std::string(engineFailure::other);
  switch (step) {
    case JobStep::spec: return std::string(engineFailure::unreadable);
    // The exceptions checkMemory() throws already read as explanations, so their text is shown
    // instead of a fixed message.
    case JobStep::memory: return sentence(e.what());
    case JobStep::engine: return std::string(engineFailure::runtime);
    case JobStep::start: break;
  }
  return std::string(engineFailure::other);
}

// Sorted, so the message does not depend on the order the names were found in: b and a give ["a",
// "b"].
std::string names(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  std::vector<std::string> quoted;
  for (auto& n : list) quoted.push_back("\"" + n + "\"");
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

// A bad digest, size or frame skip throws, while a reference that isRef() rejects is dropped and
// the request stays valid.
Request::Request(std::string sha, std::int64_t size, std::int64_t skip, bool wantsFetch, std::optional<std::string> reference)
    : sha256(std::move(sha)), nbytes(size), frameSkip(skip) {
  if (!isSHA256(sha256)) throw HostError::invalid("model identity must be a lowercase SHA-256 digest");
  if (nbytes < 0 || frameSkip <= 0) throw HostError::invalid("invalid model size or frame skip");
  // A request of size 0, such as the one preload() makes, does not fetch, since the expected size
  // is not known.
  fetch = wantsFetch && nbytes > 0;
  if (reference && isRef(*reference)) ref = std::move(reference);
}

std::string jobStateText(Job::State state) {
  switch (state) {
    case Job::State::building: return "building";
    case Job::State::ready: return "ready";
    case Job::State::failed: return "failed";
  }
  return "failed";
}

// The reverse of jobStateText(). Text that matches none of the three words exactly gives nullopt.
std::optional<Job::State> jobStateFromText(const std::string& text) {
  if (text == "building") return Job::State::building;
  if (text == "ready") return Job::State::ready;
  if (text == "failed") return Job::State::failed;
  return std::nullopt;
}

// Built on a monotonic clock, so a change of the wall time neither stretches nor shortens idle
// times and frame pacing.
HostClock HostClock::system() {
  auto uptime = [] {
    return std::chrono::duration<double>(platform::Clock::current().monotonic().time_since_epoch()).count();
  };
  // Takes an absolute uptime, not a duration; a deadline already past returns at once.
  return {uptime, [uptime](double until) {
            double wait = until - uptime();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
          }};
}

// Compares the file type and the exact size and does not read the contents. A file system error
// counts as not complete, and so does any non-empty file when nbytes is 0.
bool modelComplete(const fs::path& path, std::int64_t nbytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && static_cast<std::int64_t>(size) == nbytes;
}

// Checks engine and spec against each other in both directions, so that neither an extra engine
// input nor a missing one gets through. Sizes are compared by element count: [1, 128] agrees with
// [128].
void checkShapes(const Engine& engine, const ModelSpec& spec) {
  for (const auto& [name, tensor] : engine.inputs()) {
    const auto* shape = spec.input(name);
    if (!shape) throw HostError::failed("engine input " + name + " is not in the model spec");
    auto expected = platform::checkedProduct<std::int64_t>(*shape);
    // A product that overflows has no value and is reported as a mismatch.
    if (!expected || tensor.count() != *expected) {
      throw HostError::failed("input " + name + ": engine " + formatShape(tensor.shape) + " vs spec " + formatShape(*shape));
    }
  }
  std::vector<std::string> missing;
  for (const auto& s : spec.inputShapes) {
    if (!engine.inputs().count(s.name)) missing.push_back(s.name);
  }
  if (!missing.empty()) throw HostError::failed("engine has no input(s) " + names(missing) + " the model spec declares");
  auto out = engine.outputs().find(ModelConstants::drivingOutput);
  std::int64_t outputCount = spec.outputCount();
  if (out == engine.outputs().end() || out->second.count() != outputCount) {
    std::string shape = out == engine.outputs().end() ? "[]" : formatShape(out->second.shape);
    throw HostError::failed(fmt::format("output: engine {} vs spec {}", shape, outputCount));
  }
  auto pairs = spec.statePairs();
  // The list can be used again here: had the input check left anything in it, it would have
  // thrown.
  for (const auto& p : pairs) {
    if (!engine.outputs().count(p.output)) missing.push_back(p.output);
  }
  if (!missing.empty()) throw HostError::failed("engine has no output(s) " + names(missing) + " to feed the state back from");
  // State is written straight from an output into the next frame's input: they must agree.
  EngineCore::checkLoopable(engine.inputs(), engine.outputs(), pairs);
}

// The host has to be owned by a shared_ptr, because progressFn() relies on weak_from_this();
// without an owner its reports would be dropped.
std::shared_ptr<EngineHost> EngineHost::create(std::shared_ptr<ServerCache> cache, ServerHooks hooks, HostClock clock) {
  return std::shared_ptr<EngineHost>(new EngineHost(std::move(cache), std::move(hooks), std::move(clock)));
}

// The layout is read through the member cache_, as the parameter has been moved from by then. This
// needs cache_ to be declared before picks_.
EngineHost::EngineHost(std::shared_ptr<ServerCache> cache, ServerHooks hooks, HostClock clock)
    : cache_(std::move(cache)), picks_(cache_->layout()), hooks_(std::move(hooks)), clock_(std::move(clock)) {
  TelemetrySampler::Source source = hooks_.telemetry;
  // An empty function would throw when called, so a host without telemetry samples an empty
  // object.
  if (!source) source = [] { return Value::object(); };
  telemetry_ = std::make_unique<TelemetrySampler>(std::move(source), clock_.uptime);
}

void EngineHost::prepareRuntime() {
  // Shared by the thread and its list entry. It is set as the thread's last step, so start() can
  // join a finished thread without a long wait.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(jobsLock_);
  jobThreads_.push_back({NamedThread(
                             "torvane-runtime",
                             [this, done] {
                               try {
                                 backend().prepareRuntime();
                               } catch (const std::exception& e) {
                                 // The first engine's job meets the same failure and reports it.
                                 log_.warning(std::string("could not prepare the runtime: ") + e.what());
                               }
                               done->store(true);
                             },
                             buildStackBytes, ThreadClass::userInitiated),
                         done});
}

// Job threads use this object, so they are joined before the engine is taken out and closed.
EngineHost::~EngineHost() {
  waitForJobs();
  std::shared_ptr<Loaded> loaded;
  {
    std::lock_guard guard(lock_);
    loaded = std::move(state_.loaded);
  }
  if (loaded) loaded->engine->close();
}

// Loops because a job being joined may start another through servePending(). The list is swapped
// out first, since start() needs jobsLock_ and would block if it were held during the join.
void EngineHost::waitForJobs() {
  for (;;) {
    std::vector<JobThread> threads;
    {
      std::lock_guard guard(jobsLock_);
      if (jobThreads_.empty()) return;
      threads.swap(jobThreads_);
    }
    for (auto& t : threads) t.thread.join();
  }
}

void EngineHost::setFetcher(std::weak_ptr<ModelFetching> fetcher) {
  std::lock_guard guard(fetcherLock_);
  // Held weakly, so the host does not keep the fetcher alive; each use locks it and copes with it
  // being gone.
  fetcher_ = std::move(fetcher);
}

bool EngineHost::canFetch() {
  std::shared_ptr<ModelFetching> fetcher;
  {
    std::lock_guard guard(fetcherLock_);
    fetcher = fetcher_.lock();
  }
  return fetcher && fetcher->canFetch();
}

void EngineHost::detachSession(const EngineSession* session) {
  std::lock_guard guard(lock_);
  // Compares first, so that a late detach from an earlier session does not drop the one that has
  // replaced it.
  if (state_.session.get() == session) state_.session.reset();
}

std::string EngineHost::downloading(std::int64_t bytes, std::int64_t total) {
  // Whole division rounds down: 5000000 bytes show as 4 MB.
  return fmt::format("downloading {} of {} MB", bytes / 1048576, total / 1048576);
}

// MARK: requests and status

Value EngineHost::request(const Request& request, std::shared_ptr<EngineSession> session,
                          const std::optional<fs::path>& uploaded, Asker asker) {
  // Goes from the cheapest answer to the dearest: the loaded engine, a kept failure, a load of the
  // cached artifact, then a build or a fetch. lock_ is released around the file work, so what was
  // seen before has to be checked again after it.
  bool building = false;
  {
    std::lock_guard guard(lock_);
    // The asking session becomes the current one even when the answer is ready at once, so later
    // progress goes to it.
    if (session) state_.session = session;
    const auto& loaded = state_.loaded;
    // A request with an upload does not leave here, because its file still has to be moved or
    // built from.
    if (!uploaded && loaded && loaded->sha256 == request.sha256 && loaded->spec.frameSkip == request.frameSkip) {
      return readyStatus(*loaded);
    }
    // A zavod that comes during a benchmark does not end it, as a job would by taking the
    // engine: its model is prepared once the run has ended (benchmark() asks for it then), and
    // its frames are answered as not ready meanwhile.
    if (session && state_.benchmarking && !uploaded) return statusLocked(request.sha256, request.frameSkip);
    building = state_.job && state_.job->state == Job::State::building;
  }
  // The upload the last build took up is in its place before anything looks for a model.
  if (!building) placeArrival();
  CacheEntry entry = cache_->entry(request.sha256);
  fs::path modelPath = cache_->modelPath(request.sha256);
  bool hasArtifact = entry.exists();
  // A zavod that comes back again and again for a model that cannot be prepared here is
  // answered from the failure kept with it, and nothing is read or built again. (A new upload
  // is another file.)
  if (!uploaded && !building) {
    // The server is answered with any failure that still applies. Another asker gets a new
    // attempt, unless the reason is one that a retry cannot mend.
    if (auto kept = keptFailure(request);
        kept && (asker == Asker::server || engineFailure::retryCannotMend(kept->reason))) {
      return answerKept(request, *kept, hasArtifact);
    }
  }
  // A new upload is built from where it lies when its build can start now; it takes its place
  // before anything else reads it.
  const bool buildsUpload = uploaded && !building && !hasArtifact && modelComplete(*uploaded, request.nbytes);
  // With a job running, an artifact present or a size that does not match, no build starts from
  // this file, so it is moved to the model's path now.
  if (uploaded && !buildsUpload) placeModel(*uploaded, modelPath);
  {
    std::lock_guard guard(lock_);
    // Looked at again because a job may have finished during the file work above.
    const auto& loaded = state_.loaded;
    if (loaded && loaded->sha256 == request.sha256 && loaded->spec.frameSkip == request.frameSkip) return readyStatus(*loaded);
  }
  const fs::path source = buildsUpload ? *uploaded : modelPath;
  bool complete = buildsUpload || modelOnDisk(request);
  std::optional<ModelSpec> spec;
  // Deriving a spec may mean reading the model, which is of no use while no new job can start.
  if (!building) spec = specOnDisk(entry, source, request);

  if (!building && hasArtifact && spec) {
    // The artifact and its spec are enough for a load; the model's path goes along in case the
    // artifact proves invalid and has to be rebuilt.
    start(std::make_shared<Job>(request.sha256, true), request, entry, modelPath, spec);
  } else if (building || !complete) {
    {
      std::lock_guard guard(lock_);
      // An old failure of this model would otherwise hide the need for an upload or a running
      // download in the status returned below.
      if (state_.job && state_.job->sha256 == request.sha256 && state_.job->state == Job::State::failed) state_.job.reset();
    }
    std::shared_ptr<ModelFetching> fetcher;
    {
      std::lock_guard guard(fetcherLock_);
      fetcher = fetcher_.lock();
    }
    if (request.fetch && !hasArtifact && !complete && fetcher) fetcher->fetch(request);
  } else if (!start(std::make_shared<Job>(request.sha256, false), request, entry, source, spec, buildsUpload) &&
             buildsUpload) {
    // start() refused because another job came first, and it did not record the upload as an
    // arrival, so the file is moved here.
    placeModel(*uploaded, modelPath);
  }
  // Read afresh, so the answer fits whichever job was installed, this caller's or another's.
  return status(request.sha256, request.frameSkip);
}

Value EngineHost::status(const std::optional<std::string>& sha256, std::optional<std::int64_t> frameSkip) {
  std::lock_guard guard(lock_);
  return statusLocked(sha256, frameSkip);
}

Value EngineHost::readyStatus(const Loaded& loaded) const {
  Value v = Value::object();
  v["state"] = "ready";
  v["sha256"] = loaded.sha256;
  v["chunk"] = ModelConstants::chunk;
  v["detail"] = "";
  v["spec"] = loaded.spec.dictionary();
  return v;
}

// Expects lock_ to be held. The first case that fits wins, so the order ranks the states: loaded,
// benchmark, own job, another job, cached artifact, download, upload needed. Without a frame skip,
// an engine loaded with any frame skip counts as ready.
Value EngineHost::statusLocked(const std::optional<std::string>& sha256, std::optional<std::int64_t> frameSkip) {
  auto result = [&](const std::string& state, const std::string& detail) {
    Value v = Value::object();
    v["state"] = state;
    v["sha256"] = sha256 ? Value(*sha256) : Value(nullptr);
    v["chunk"] = ModelConstants::chunk;
    v["detail"] = detail;
    return v;
  };
  if (!sha256) return result("none", "");
  const auto& loaded = state_.loaded;
  if (loaded && loaded->sha256 == *sha256 && (!frameSkip || *frameSkip == loaded->spec.frameSkip)) return readyStatus(*loaded);
  if (state_.benchmarking) return result("building", "waiting for the benchmark running on the phone to end");
  const auto& job = state_.job;
  // A job marked ready is passed over: its engine is gone or has another frame skip, or the loaded
  // check above would have answered.
  if (job && job->sha256 == *sha256 && job->state != Job::State::ready) return result(jobStateText(job->state), job->detail);
  // One job is prepared at a time, so a different model reads as building too, with the first 16
  // digits of the digest that is in the way.
  if (job && job->state == Job::State::building) {
    return result("building", "another build is in progress (" + job->sha256.substr(0, 16) + ")");
  }
  std::optional<CacheEntry> entry;
  try {
    // A failed lookup leaves the entry empty, and the status goes on without it.
    entry = cache_->entry(*sha256);
  } catch (const std::exception&) {
  }
  if (entry && cachedSpec(*entry, true)) return result("building", "engine cached, not loaded yet");
  std::shared_ptr<ModelFetching> fetcher;
  {
    // Taken while lock_ is held, so no code may take lock_ while holding fetcherLock_. The
    // fetcher's downloading() below is also called under lock_ and must not call back into a
    // method that takes it.
    std::lock_guard fetcherGuard(fetcherLock_);
    fetcher = fetcher_.lock();
  }
  if (fetcher) {
    if (auto d = fetcher->downloading(*sha256)) return result("downloading", downloading(d->first, d->second));
  }
  // What an upload would go on from: the partial upload an earlier link left, else the
  // model file there is.
  std::int64_t have = 0;
  try {
    std::error_code ec;
    for (const auto& path : {cache_->layout().uploadPath(*sha256), cache_->modelPath(*sha256)}) {
      // The first path that holds a regular file decides. With 300 bytes partly uploaded and a 500
      // byte model file, the answer is 300.
      if (!fs::is_regular_file(path, ec)) continue;
      const auto size = fs::file_size(path, ec);
      have = ec ? 0 : static_cast<std::int64_t>(size);
      break;
    }
  } catch (const std::exception&) {
  }
  return result("need_upload", fmt::format("have {} of the model", have));
}

EngineEvent EngineHost::snapshot() {
  std::lock_guard guard(lock_);
  return snapshotLocked();
}

// Expects lock_ to be held. A loaded engine outranks the job, and a job marked ready whose engine
// has been unloaded gives the empty event.
EngineEvent EngineHost::snapshotLocked() const {
  const Stage& stage = lastStage_;
  const auto& job = state_.job;
  if (const auto& loaded = state_.loaded) {
    std::string accelerator = loaded->engine->accelerator();
    return {EngineState::ready, loaded->sha256, "", std::nullopt, 1.0, stage.msg, job ? job->loadOnly : false,
            accelerator.empty() ? std::nullopt : std::optional<std::string>(accelerator), std::nullopt};
  }
  if (job && job->state == Job::State::building) {
    return {job->loadOnly ? EngineState::loading : EngineState::building, job->sha256, job->detail, stage.stage,
            stage.frac, stage.msg, job->loadOnly, std::nullopt, std::nullopt};
  }
  if (job && job->state == Job::State::failed) {
    return {EngineState::failed, job->sha256, job->detail, std::string("failed"), stage.frac, stage.msg, job->loadOnly,
            std::nullopt, job->reason.empty() ? std::nullopt : std::optional<std::string>(job->reason)};
  }
  return EngineEvent::none;
}

std::optional<std::string> EngineHost::loadedSHA() {
  std::lock_guard guard(lock_);
  // Returned as a copy, since another thread may unload the engine as soon as the lock is
  // released.
  if (!state_.loaded) return std::nullopt;
  return state_.loaded->sha256;
}

// MARK: specs on disk

std::optional<Value> EngineHost::cachedSpec(const CacheEntry& entry, bool quiet) {
  // Gives nullopt for a missing artifact, an unreadable sidecar or a spec that is not an object.
  // Status calls pass quiet, so repeated polling does not fill the log.
  if (!entry.exists()) return std::nullopt;
  Value sidecar = Artifact::sidecar(entry.path);
  if (sidecar.empty() && !quiet) log_.warning("unreadable sidecar for " + entry.path.filename().string());
  auto it = sidecar.find("spec");
  if (it == sidecar.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::optional<ModelSpec> EngineHost::specOnDisk(const CacheEntry& entry, const fs::path& modelPath, const Request& request) {
  // The sidecar is tried first, as it spares reading the model. Its spec takes the request's frame
  // skip, and one that does not decode falls through to the model file.
  if (auto object = cachedSpec(entry)) {
    try {
      return ModelSpec::from(*object).withFrameSkip(request.frameSkip);
    } catch (const ModelSpec::DecodeError&) {
    }
  }
  // A partial file is no error here, so it is ruled out before deriving could fail on it and be
  // logged.
  if (!modelComplete(modelPath, request.nbytes)) return std::nullopt;
  try {
    return backend().deriveSpec(modelPath, request.sha256, request.nbytes, request.frameSkip);
  } catch (const std::exception& e) {
    // Named by the model's own file, also for an upload read from where it lies on its way there.
    repeats_.write(log_, Log::Level::error, request.sha256,
                   "could not derive a spec from " + cache_->modelPath(request.sha256).filename().string() + ": " + e.what());
    // Not final: a build started without a spec derives it again in buildJob(), and the failure is
    // then reported as the job's.
    return std::nullopt;
  }
}

void EngineHost::writeSpec(const CacheEntry& entry, const ModelSpec& spec) {
  Value sidecar = Artifact::sidecar(entry.path);
  // A spec already in the sidecar stays. A failed write is ignored, as the spec can be derived
  // from the model again.
  if (sidecar.contains("spec")) return;
  sidecar["spec"] = spec.dictionary();
  try {
    Artifact::writeSidecar(entry.path, sidecar);
  } catch (const std::exception&) {
  }
}

// MARK: jobs

bool EngineHost::start(std::shared_ptr<Job> job, const Request& request, const CacheEntry& entry,
                       const fs::path& modelPath, std::optional<ModelSpec> spec, bool arrival) {
  // Installs the job, then runs it on a new thread. False means that another job is building and
  // nothing was changed, so an upload still belongs to the caller.
  job->detail = job->loadOnly ? "loading engine" : "building engine";
  {
    std::lock_guard guard(lock_);
    // Another caller may have installed a job since this one looked.
    if (state_.job && state_.job->state == Job::State::building) return false;
    state_.job = job;
    lastStage_ = {};
    // Recorded together with the job, so modelOnDisk() finds the file where it lies and
    // placeArrival() leaves it there while the job reads it.
    if (arrival) arrival_ = Arrival{job, request.sha256, modelPath};
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard guard(jobsLock_);
    // Reap the threads of jobs that have ended.
    std::erase_if(jobThreads_, [](JobThread& t) {
      // start() may run on a job's own thread, through servePending(), and a thread cannot join
      // itself.
      if (!t.done->load() || t.thread.isCurrent()) return false;
      t.thread.join();
      return true;
    });
    jobThreads_.push_back(
        {NamedThread(
             "torvane-build",
             [this, job, request, entry, modelPath, spec = std::move(spec), done] {
               run(job, request, entry, modelPath, spec);
               done->store(true);
             },
             buildStackBytes, ThreadClass::userInitiated),
         done});
  }
  // Sent after both locks are released, since emitting takes lock_ and calls listeners.
  emitSnapshot();
  return true;
}

std::shared_ptr<Engine> EngineHost::loadArtifact(const CacheEntry& entry) {
  progress("load", 0, "deserializing engine", true);
  return backend().load(entry.path, progressFn());
}

// Raises the flag and returns. Jobs end at their next check, and waitForJobs() is what waits for
// them.
void EngineHost::stopJobs() { stop_->raise(); }

void EngineHost::run(std::shared_ptr<Job> job, Request request, CacheEntry entry, fs::path modelPath,
                     std::optional<ModelSpec> spec) {
  // One job at a time. A job started by servePending() is created while this one still holds the
  // lock, and waits here until it is released.
  std::unique_lock running(runLock_);
  // The steps the job reports from its thread, and the backend's calls that outlast a stop,
  // are where it ends when the server stops (the backend's own threads report too, and are
  // left alone).
  JobStop::Scope stoppable(stop_);
  // The old engine is closed before the new one is loaded, so the two do not hold memory together.
  unload();
  std::exception_ptr failure;
  bool built = false;
  Artifact::DeferredSeal seal;
  // Passed on by reference and moved forward as the work goes on, so the catch below knows what
  // was being done.
  JobStep step = JobStep::start;
  try {
    stop_->check();
    std::shared_ptr<Engine> engine;
    if (!job->loadOnly) {
      // May return null even when the build succeeded; the engine is then loaded from the artifact
      // below.
      engine = buildJob(request, entry, modelPath, spec, seal, step);
      built = true;
    }
    stop_->check();
    if (!spec) throw HostError::failed("no model spec");
    step = JobStep::memory;
    // A job that only loads has not been checked yet; after a build this repeats the check in
    // buildJob().
    checkMemory(*spec);
    step = JobStep::engine;
    if (!engine) {
      try {
        engine = loadArtifact(entry);
      } catch (const ArtifactInvalid& invalid) {
        log_.warning("discarding " + entry.path.filename().string() + ": " + invalid.what());
        // An invalid artifact would fail at each later load too, so it is removed and the engine
        // rebuilt from the model if that is on disk.
        entry.remove();
        std::error_code ec;
        auto size = fs::is_regular_file(modelPath, ec) ? static_cast<std::int64_t>(fs::file_size(modelPath, ec)) : 0;
        // preload() does not know the size and passes 0, so any non-empty file is accepted then;
        // otherwise the size has to match exactly.
        bool onDisk = size > 0 && (request.nbytes == 0 || size == request.nbytes);
        if (job->loadOnly && !onDisk) {
          throw HostError::failed(std::string("artifact invalid and the model is not on disk: ") + invalid.what());
        }
        engine = buildJob(request, entry, modelPath, spec, seal, step);
        built = true;
        // This runs inside the handler, so a second ArtifactInvalid is not caught here again but
        // goes to the outer catch and fails the job.
        if (!engine) engine = loadArtifact(entry);
      }
    }
    stop_->check();
    std::shared_ptr<Loaded> loaded;
    try {
      loaded = Ticker::during(1.0, Ticker::paced("warm", "warming up", 0, progressFn()), [&] { return warm(engine, *spec); });
    } catch (...) {
      // The engine is not installed yet, so nothing else would close it.
      engine->close();
      // The warm-up's run is the check that the model runs: an artifact just built that fails
      // it is not kept.
      if (built) entry.remove();
      throw;
    }
    {
      std::lock_guard guard(lock_);
      // The engine and the job's state change in one locked section, so no status sees one without
      // the other. Setting lastSeenAt starts the idle time afresh, and clearing warmFailed_ lets
      // the new engine be kept warm.
      state_.loaded = loaded;
      state_.lastSeenAt = clock_.uptime();
      warmFailed_ = false;
      job->state = Job::State::ready;
      job->detail.clear();
    }
    progress("load", 1.0, "ready", true);
    log_.info("engine ready: " + entry.path.filename().string());
    // Success removes the record of an earlier failure, so later requests are not answered from
    // it.
    keepFailure(job->sha256, std::nullopt);
  } catch (const std::exception& e) {
    // Kept so that the fatal hook can be called at the very end, once the session is served and
    // runLock_ is released.
    failure = std::current_exception();
    // The zavod and the app hear what failed, without the paths of this machine; so does the
    // log, which would otherwise name a build folder that is gone, another at each attempt.
    std::string detail = withoutLocalPaths(failureDetail(e), {cache_->root()});
    std::string reason;
    // A stop says nothing about the model, so no failure is recorded for the next start. The job
    // still ends as failed, with an empty reason.
    if (dynamic_cast<const JobStopped*>(&e)) {
      log_.info("stopped preparing " + job->sha256.substr(0, 16) + " with the server");
    } else {
      repeats_.write(log_, Log::Level::error, job->sha256, failureLine(job->sha256, detail));
      reason = failureReason(e, step);
      // A lost accelerator may come back: the next ask tries again.
      const bool passing = dynamic_cast<const FatalEngineError*>(&e) != nullptr;
      // An empty ground matches nothing in keptFailure(), so a passing failure is recorded but
      // does not block a new attempt.
      keepFailure(job->sha256, KeptFailure{reason, detail, passing ? "" : failureGround(modelPath, request.frameSkip)});
    }
    {
      std::lock_guard guard(lock_);
      job->state = Job::State::failed;
      job->detail = detail;
      job->reason = reason;
    }
    progress("failed", 1.0, detail, true);
  }
  std::shared_ptr<EngineSession> session;
  {
    std::lock_guard guard(lock_);
    session = state_.session;
  }
  // The zavod's pending request for another model is served again at once (it learns of a new
  // pick at its next greeting, and asks for the model then). This job's records come first, so
  // that its pruning never takes the artifact that request loads.
  std::optional<Request> handOver = session ? session->pendingRequest() : std::nullopt;
  // A pending request for this job's own model needs no hand-over, as this job has just settled
  // it.
  if (handOver && handOver->sha256 == job->sha256) handOver.reset();
  if (handOver) {
    log_.info("serving the zavod's model " + handOver->sha256.substr(0, 16) + " again, which it asks for" +
              (failure ? std::string()
                       : "; " + job->sha256.substr(0, 16) + " stays prepared for when the zavod asks for it"));
  }
  if (!failure && handOver) keepRecords(request, entry, *spec, built, seal, cache_->entry(*handOver).path);
  if (session) {
    servePending(*job, session);
    // The model the zavod asks for is not on its way to the engine (the zavod is to upload it
    // again, it downloads, or it failed): this job's engine does not stay loaded, and read as
    // serving, while every frame of the zavod is refused. It stays prepared for the zavod's
    // next greeting.
    if (handOver) {
      // unloadIf() calls this under lock_ and only with an engine loaded, so state.loaded can be
      // used without a check.
      unloadIf([asked = handOver->sha256](const State& state) {
        const bool coming = state.job && state.job->sha256 == asked && state.job->state == Job::State::building;
        return state.loaded->sha256 != asked && !coming;
      });
    }
    session->engineUpdate();
  }
  // The upload built from where it lay takes the model's name, its bytes on disk first.
  placeArrival();
  // Without a hand-over the records can wait until the session has heard the result and the upload
  // is in place, so flushing the artifact does not delay either.
  if (!failure && !handOver) keepRecords(request, entry, *spec, built, seal, std::nullopt);
  // The fatal hook may close the host, which waits for the next job.
  running.unlock();
  emitSnapshot();
  if (failure) {
    try {
      // Thrown again to get the exception's type back, which isFatal() needs.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      if (isFatal(e) && hooks_.fatal) hooks_.fatal(e);
    }
  }
}

std::shared_ptr<Engine> EngineHost::buildJob(const Request& request, const CacheEntry& entry, const fs::path& modelPath,
                                             std::optional<ModelSpec>& spec, Artifact::DeferredSeal& seal, JobStep& step) {
  // Fills in the caller's spec when there is none, and run() relies on that after the build.
  // `step` is set before each call that can throw.
  if (!spec) {
    progress("parse", 0, "reading model metadata", true);
    step = JobStep::spec;
    spec = backend().deriveSpec(modelPath, request.sha256, request.nbytes, request.frameSkip);
  }
  step = JobStep::memory;
  checkMemory(*spec);
  step = JobStep::engine;
  Value extra = Value::object();
  extra["spec"] = spec->dictionary();
  // The model's own file name, also for an upload built from where it lay before taking it.
  extra["onnx"] = cache_->modelPath(request.sha256).filename().string();
  // The artifact is flushed and put in its place once the engine serves; a build that gives no
  // engine has it loaded from the artifact, which needs it in place now.
  auto engine = seal.collect([&] { return backend().build(modelPath, entry.path, progressFn(), extra); });
  if (!engine) seal.finish();
  return engine;
}

void EngineHost::keepRecords(const Request& request, const CacheEntry& entry, const ModelSpec& spec, bool built,
                             Artifact::DeferredSeal& seal, const std::optional<fs::path>& spare) {
  try {
    // Also reached by a job that only loaded, and after buildJob() may have finished the seal
    // itself, so finish() has to accept both. It comes first because the records below describe an
    // artifact that is in place.
    seal.finish();
  } catch (const std::exception& e) {
    // The engine serves from memory; the artifact did not take its place and is rebuilt next time.
    log_.error("could not keep the engine built for " + entry.path.filename().string() + ": " + e.what());
    entry.remove();
    return;
  }
  writeSpec(entry, spec);
  try {
    // This is the note preload() reads at a later start. Losing it costs a preload and nothing
    // else.
    cache_->rememberLoaded(request.sha256, request.frameSkip);
  } catch (const std::exception& e) {
    log_.warning(std::string("could not note the engine loaded last: ") + e.what());
  }
  // A load adds no artifact, so there is nothing new to make room for.
  if (!built) return;
  cache_->prune(entry.path, spare);
  cache_->sweepTemp();
}

// A fixed share of the available memory, held between 0 and the ceiling. With a share of 8, 4096
// MiB available gives 512 MiB, or the ceiling if that is lower. When the available memory is
// unknown, the ceiling alone applies.
std::int64_t EngineHost::modelMemoryBudget(std::optional<std::int64_t> available) {
  if (!available) return modelMemoryCeiling;
  return std::clamp<std::int64_t>(*available / availableMemoryShare, 0, modelMemoryCeiling);
}

std::optional<std::string> EngineHost::memoryRefusal(const ModelSpec& spec) {
  const std::int64_t bound = Staging::memoryBound(spec);
  const auto available = HostChip::availableMemory();
  const std::int64_t budget = modelMemoryBudget(available);
  if (bound <= budget) return std::nullopt;
  constexpr std::int64_t mebibyte = 1 << 20;
  const std::string rule = available ? fmt::format("an eighth of the {} MiB available, at most {} MiB",
                                                   *available / mebibyte, modelMemoryCeiling / mebibyte)
                                     : "the memory available is unknown";
  // The need is rounded up and the budget down, so the two figures cannot read as equal: 512.3 MiB
  // against 512.2 MiB shows as 513 and 512.
  return fmt::format("the model's image histories and buffers would take up to {} MiB, more than the {} MiB "
                     "a model may take here ({})",
                     bound / mebibyte + (bound % mebibyte != 0), budget / mebibyte, rule);
}

void EngineHost::checkMemory(const ModelSpec& spec) {
  if (auto refusal = memoryRefusal(spec)) throw HostError::failed(*refusal);
}

// Finds out whether a model could be served without building it. The checks run in order: empty
// file, readable spec, memory, staging. Each refusal pairs a sentence for the person with a detail
// that names the cause.
std::optional<ModelRefusal> EngineHost::checkModelFile(const fs::path& model) const {
  std::error_code ec;
  const bool regular = fs::is_regular_file(model, ec);
  const std::uintmax_t size = regular ? fs::file_size(model, ec) : 0;
  const bool sized = regular && !ec;
  if (sized && size == 0) return ModelRefusal{"The file is empty.", "an empty file"};
  ModelSpec spec;
  try {
    // A file whose size could not be read goes on with size 0, so that deriveSpec() gives the
    // reason.
    spec = backend().deriveSpec(model, "", sized ? static_cast<std::int64_t>(size) : 0, ModelConstants::defaultFrameSkip);
  } catch (const std::exception& e) {
    const auto* host = dynamic_cast<const HostError*>(&e);
    const bool notDriving = host && host->kind() == HostError::Kind::notDriving;
    return ModelRefusal{std::string(notDriving ? engineFailure::notDriving : engineFailure::unreadable), failureDetail(e)};
  }
  try {
    // memoryRefusal() returns its finding instead of throwing, so it does not end up as the size
    // refusal in the last catch.
    if (auto refusal = memoryRefusal(spec)) return ModelRefusal{sentence(*refusal), *refusal};
    Staging::checkSpec(spec);
  } catch (const StagingError& e) {
    return ModelRefusal{stagingReason(e), failureDetail(e)};
  } catch (const std::exception& e) {
    return ModelRefusal{std::string(engineFailure::unservableSizes), failureDetail(e)};
  }
  return std::nullopt;
}

// No failure means the model has been prepared, and the record is deleted. A record that cannot be
// written is logged and costs a repeated attempt later.
void EngineHost::keepFailure(const std::string& sha256, const std::optional<KeptFailure>& failure) {
  const fs::path record = cache_->layout().failurePath(sha256);
  std::error_code ec;
  if (!failure) {
    fs::remove(record, ec);
    return;
  }
  // Kept with the model's file (one on its way to its name included); a model that is not on
  // the phone is not listed, and neither would its failure be.
  const bool arriving = withLock([&](const State&) { return arrival_ && arrival_->sha256 == sha256; });
  if (!arriving && !fs::is_regular_file(cache_->modelPath(sha256), ec)) return;
  try {
    Value kept = Value::object();
    kept["sha256"] = sha256;
    kept["reason"] = failure->reason;
    kept["detail"] = failure->detail;
    kept["ground"] = failure->ground.empty() ? Value() : platform::json::parse(failure->ground);
    platform::writeFileAtomically(record, kept.dump(), 0600);
  } catch (const std::exception& e) {
    log_.warning("could not keep why " + sha256.substr(0, 16) + " failed: " + e.what());
  }
}

// Describes what the failure depended on: the file's size and modification time, the runtime's tag
// and the frame skip. If any of them changes, the kept failure no longer applies. A rename leaves
// the modification time alone, so a ground taken from an upload still fits after the file has
// moved to the model's path.
std::string EngineHost::failureGround(const fs::path& model, std::int64_t frameSkip) const {
  struct stat status {};
  if (::stat(model.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  Value ground = Value::object();
  ground["size"] = static_cast<std::int64_t>(status.st_size);
  // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
  ground["modified_ns"] = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  ground["runtime"] = backend().tag();
  ground["frame_skip"] = frameSkip;
  return ground.dump();
}

// Gives the kept failure if its ground still equals the one computed now. A missing, unreadable or
// incomplete record counts as none, and a new attempt follows.
std::optional<EngineHost::KeptFailure> EngineHost::keptFailure(const Request& request) const {
  const fs::path record = cache_->layout().failurePath(request.sha256);
  std::error_code ec;
  if (!fs::is_regular_file(record, ec)) return std::nullopt;
  Value kept;
  try {
    kept = platform::json::parse(platform::readFile(record));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!kept.is_object()) return std::nullopt;
  const auto text = [&](const char* key) {
    const auto found = kept.find(key);
    return found != kept.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  KeptFailure failure{text("reason"), text("detail"), failureGround(cache_->modelPath(request), request.frameSkip)};
  const auto ground = kept.find("ground");
  // Both grounds are compared as dumped JSON text. A null ground, kept for a passing failure,
  // dumps as null and cannot equal an object.
  if (failure.reason.empty() || failure.detail.empty() || failure.ground.empty() || ground == kept.end() ||
      ground->dump() != failure.ground) {
    return std::nullopt;
  }
  return failure;
}

// Presents the kept failure as a failed job, so status() and snapshot() report it just as they
// would a fresh one.
Value EngineHost::answerKept(const Request& request, const KeptFailure& failure, bool loadOnly) {
  // Another caller may have installed a job since this one looked: that job answers.
  if (!standFailed(request.sha256, loadOnly, failure.detail, failure.reason)) return status(request.sha256, request.frameSkip);
  repeats_.write(log_, Log::Level::error, request.sha256, failureLine(request.sha256, failure.detail));
  emitSnapshot();
  return status(request.sha256, request.frameSkip);
}

void EngineHost::refuseUpload(const Request& request, const std::string& detail, const std::string& reason) {
  if (standFailed(request.sha256, false, detail, reason)) emitSnapshot();
}

// Puts a failed job in place without running one. False means that a job is building and was left
// alone.
bool EngineHost::standFailed(const std::string& sha256, bool loadOnly, const std::string& detail, const std::string& reason) {
  std::lock_guard guard(lock_);
  if (state_.job && state_.job->state == Job::State::building) return false;
  const auto& job = state_.job;
  // The same failure standing already is left as it is, along with the last stage; a different one
  // replaces the job.
  if (!(job && job->sha256 == sha256 && job->state == Job::State::failed && job->detail == detail && job->reason == reason)) {
    auto failed = std::make_shared<Job>(sha256, loadOnly);
    failed->state = Job::State::failed;
    failed->detail = detail;
    failed->reason = reason;
    state_.job = std::move(failed);
    lastStage_ = {std::string("failed"), 1.0, detail};
  }
  return true;
}

std::string EngineHost::failureLine(const std::string& sha256, const std::string& detail) {
  return "engine preparation failed for " + sha256.substr(0, 16) + ": " + detail;
}

void EngineHost::servePending(const Job& job, const std::shared_ptr<EngineSession>& session) {
  // A request for the model this job has just dealt with is skipped, as asking again could start
  // the same job over and over.
  auto pending = session->pendingRequest();
  if (pending && pending->sha256 != job.sha256) request(*pending, session);
}

bool EngineHost::modelOnDisk(const Request& request) {
  std::optional<fs::path> arriving;
  {
    std::lock_guard guard(lock_);
    // The path is copied under the lock and the file looked at after it, so no disk access holds
    // up other callers.
    if (arrival_ && arrival_->sha256 == request.sha256) arriving = arrival_->file;
  }
  // The file on its way first: the move into place takes it from there to the model's path.
  return (arriving && modelComplete(*arriving, request.nbytes)) ||
         modelComplete(cache_->modelPath(request.sha256), request.nbytes);
}

void EngineHost::placeArrival() {
  // Keeps two callers from moving the same file; the second finds no arrival once the first is
  // done.
  std::lock_guard placing(placeLock_);
  std::optional<Arrival> arrival;
  {
    std::lock_guard guard(lock_);
    // A building job still reads the file from where it lies, so moving it would take the model
    // away from under the build.
    if (!arrival_ || arrival_->job->state == Job::State::building) return;
    arrival = arrival_;
  }
  if (stop_->raised()) {
    // Not flushed now, as a stop has no time for it: the next start has it checked again.
    std::error_code ec;
    // The file goes back among the uploads, not to the model's path, because a file under that
    // name is expected to be flushed.
    fs::rename(arrival->file, cache_->layout().uploadPath(arrival->sha256), ec);
  } else {
    placeModel(arrival->file, cache_->modelPath(arrival->sha256));
  }
  std::lock_guard guard(lock_);
  // Cleared after the move, so that modelOnDisk() knows of the file during the move as well.
  arrival_.reset();
}

void EngineHost::placeModel(const fs::path& file, const fs::path& modelPath) {
  try {
    // Flushed before the rename, so the model's name does not point at contents that a power loss
    // could still take. On failure the file is removed and the error logged, not thrown.
    platform::syncFile(file);
    platform::renameDurably(file, modelPath);
  } catch (const std::exception& e) {
    log_.error("could not keep the uploaded model " + modelPath.filename().string() + ": " + e.what());
    std::error_code ec;
    fs::remove(file, ec);
  }
}

Progress EngineHost::progressFn() {
  // A weak reference, so a callback held by the backend neither keeps the host alive nor reaches
  // one that is gone.
  std::weak_ptr<EngineHost> weak = weak_from_this();
  return [weak](const std::string& stage, double frac, const std::string& msg) {
    auto host = weak.lock();
    if (!host) return;
    // On a job's thread a raised stop throws from here, which ends the backend call that is
    // reporting.
    if (const auto& stop = JobStop::current()) stop->check();
    host->progress(stage, frac, msg);
  };
}

void EngineHost::progress(const std::string& stage, double frac, const std::string& msg, bool force) {
  double now = clock_.uptime();
  std::shared_ptr<EngineSession> session;
  {
    std::lock_guard guard(lock_);
    // Drops a report that comes too soon after the last one of the same stage. Forced reports, a
    // new stage and a fraction of 1 or more pass, so changes and endings are not lost.
    if (!force && frac < 1 && lastStage_.stage == stage && now - lastProgress_ < progressInterval) return;
    lastProgress_ = now;
    lastStage_ = {stage, frac, msg};
    session = state_.session;
  }
  double rounded = pythonRound(frac, 4);
  emit(ProgressHostEvent{stage, rounded, msg});
  if (session) session->progress(stage, rounded, msg);
}

// Gives up without an error when no model was noted, an engine or a job exists, or the cached spec
// cannot be used. It starts from an existing artifact, not from a bare model file.
void EngineHost::preload() {
  auto last = cache_->lastLoaded();
  if (!last) return;
  {
    std::lock_guard guard(lock_);
    if (state_.loaded || state_.job) return;
  }
  std::optional<Request> request;
  try {
    // The size is not known here, so 0 is passed; run() then accepts any non-empty model file for
    // a rebuild.
    request.emplace(last->sha256, 0, last->frameSkip);
  } catch (const HostError&) {
    return;
  }
  CacheEntry entry = cache_->entry(request->sha256);
  auto object = cachedSpec(entry, true);
  if (!object) return;
  std::optional<ModelSpec> spec;
  try {
    spec = ModelSpec::from(*object).withFrameSkip(request->frameSkip);
  } catch (const ModelSpec::DecodeError&) {
    return;
  }
  log_.info("preloading the engine loaded last: " + entry.path.filename().string());
  start(std::make_shared<Job>(request->sha256, true), *request, entry, cache_->modelPath(request->sha256), spec);
}

void EngineHost::unload() { unloadIf([](const State&) { return true; }); }

// Takes the engine out of the state under the lock and closes it afterwards. Users that run it
// under lock_ have finished by then, and later ones find no engine. `drop` must not take lock_
// itself.
void EngineHost::unloadIf(const std::function<bool(const State&)>& drop) {
  std::shared_ptr<Loaded> loaded;
  {
    std::lock_guard guard(lock_);
    if (state_.loaded && drop(state_)) loaded = std::exchange(state_.loaded, nullptr);
  }
  if (!loaded) return;
  loaded->engine->close();
  log_.info("engine " + loaded->sha256.substr(0, 16) + " unloaded");
  emitSnapshot();
}

// MARK: warmth

std::shared_ptr<Loaded> EngineHost::warm(std::shared_ptr<Engine> engine, const ModelSpec& spec) {
  // Checked before the staging is made, so an engine that does not fit the spec is refused with a
  // clear message.
  checkShapes(*engine, spec);
  auto staging = Staging::forModel(spec, engine);
  // One run on the inputs as the staging leaves them (zeros, the first image window in use)
  // checks that the model runs with the staging's bindings and pays the runtime's first-run
  // costs before any frame. Nothing is staged, so only the state the run looped back is cleared.
  log_.info(engine->warm());
  // The check run looped its state back, and without this the first real frame would start from
  // it.
  engine->resetState();
  auto loaded = std::make_shared<Loaded>();
  loaded->sha256 = spec.sha256;
  loaded->spec = spec;
  loaded->engine = std::move(engine);
  loaded->staging = std::move(staging);
  return loaded;
}

void EngineHost::stageZeros(FrameStaging& staging, const ModelSpec& spec) {
  std::vector<std::uint8_t> warped(static_cast<std::size_t>(spec.warpedBytes()), 0);
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(spec.packedBytes()), 0);
  staging.stage(warped.data(), packed.data());
}

// True means that a run took place and succeeded. False covers both nothing to do and a failed
// run.
bool EngineHost::warmIfIdle(std::optional<double> now) {
  double t = now ? *now : clock_.uptime();
  std::lock_guard guard(lock_);
  const auto& loaded = state_.loaded;
  double idle = t - state_.lastSeenAt;
  // Skips an engine that does not cool, one under benchmark, one that failed before and one used a
  // moment ago. With no session it also stops once the idle time passes warmFor, so an unused
  // engine is not kept warm for good.
  if (!loaded || !loaded->engine->coolsWhenIdle() || state_.benchmarking || warmFailed_ || idle < warmIdleAfter ||
      (!state_.session && idle > warmFor)) {
    return false;
  }
  bool ok = true;
  try {
    stageZeros(*loaded->staging, loaded->spec);
    // Runs with lock_ held, so unloadIf() cannot take the engine away in the middle of the run.
    loaded->engine->runIdle();
  } catch (const std::exception& e) {
    ok = false;
    // Stops further attempts on this engine; a newly installed one clears the flag in run().
    warmFailed_ = true;
    log_.error(std::string("stopped keeping the engine warm between sessions: ") + e.what());
  }
  // Done after a failure too, so the zero image does not stay behind for the next real frame.
  loaded->staging->reset();
  return ok;
}

void EngineHost::close() {
  telemetry_->close();
  unload();
  waitForJobs();
}

// MARK: events

void EngineHost::subscribe(Listener listener) {
  std::lock_guard guard(listenersLock_);
  listeners_.push_back(std::move(listener));
}

void EngineHost::emit(const HostEvent& event) {
  if (const auto* engine = std::get_if<EngineEvent>(&event)) {
    std::lock_guard guard(emitLock_);
    // An engine event equal to the last one is dropped, so emitSnapshot() can be called freely.
    // Events of other kinds are not compared.
    if (lastEngine_ && *lastEngine_ == *engine) return;
    lastEngine_ = *engine;
  }
  std::vector<Listener> copy;
  {
    std::lock_guard guard(listenersLock_);
    // Listeners are called from a copy with the lock released, so one may subscribe another or
    // cause a new event without blocking itself.
    copy = listeners_;
  }
  for (const auto& listener : copy) listener(event);
}

void EngineHost::emitSnapshot() { emit(snapshot()); }

// Gives the session only if its pending request names this model, so news of another model's
// download does not reach it.
std::shared_ptr<EngineSession> EngineHost::waiting(const std::string& sha256) {
  std::shared_ptr<EngineSession> session;
  {
    std::lock_guard guard(lock_);
    session = state_.session;
  }
  if (!session) return nullptr;
  auto pending = session->pendingRequest();
  return pending && pending->sha256 == sha256 ? session : nullptr;
}

void EngineHost::fetchEnded(const std::string& sha256) {
  // The session is told whether the fetch worked or not, and has to ask for the status to learn
  // which.
  if (auto session = waiting(sha256)) session->engineUpdate();
}

void EngineHost::fetchProgress(const std::string& sha256, double frac, std::int64_t bytes, std::int64_t total) {
  // Goes to the waiting session and not to the listeners.
  if (auto session = waiting(sha256)) session->progress("download", pythonRound(frac, 4), downloading(bytes, total));
}

}  // namespace torvane::server
