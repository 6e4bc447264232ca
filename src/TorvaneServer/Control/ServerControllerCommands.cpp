// The import, prepare, forget and benchmark commands of the control plane.
#include <filesystem>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "TorvaneKit/PythonRound.h"
#include "TorvaneServer/Base/Latch.h"
#include "TorvaneServer/Control/ServerController.h"
#include "platform/Task.h"

namespace torvane::server {

namespace fs = std::filesystem;

namespace {

using ControlError = ServerController::ControlError;

std::string shortSHA(const std::string& sha256) { return sha256.substr(0, 16); }

void requireSHA256(const std::string& sha256) {
  if (!isSHA256(sha256)) throw ControlError::refused("sha256 must be a lowercase SHA-256 digest");
}

}  // namespace

// MARK: import

void ServerController::importEvent(const std::string& path, const std::string& state, double frac,
                                   std::optional<std::string> sha256, const std::string& detail) {
  publish({ImportEvent{path, state, pythonRound(frac, 4), std::move(sha256), detail}});
}

platform::Async<void> ServerController::runImport(fs::path file, std::optional<std::string> name) {
  const std::string path = file.string();
  importEvent(path, "hashing");
  // Only a model this server can prepare is copied and listed; the person reads why not.
  const auto refusal = co_await platform::offload([host = host_, file] { return host->checkModelFile(file); });
  if (refusal) {
    log_.warning("importing " + path + " refused: " + refusal->detail);
    importEvent(path, "failed", 1.0, std::nullopt, refusal->reason);
    co_return;
  }
  auto published = std::make_shared<Locked<double>>(-1.0);
  std::weak_ptr<ServerController> weak = shared_from_this();
  auto progress = [weak, published, path](double frac) {
    const bool due = published->withLock([frac](double& last) {
      if (frac < last + 0.05 && frac < 1) return false;
      last = frac;
      return true;
    });
    if (!due) return;
    if (auto self = weak.lock()) self->importEvent(path, frac >= 0.5 ? "copying" : "hashing", frac);
  };
  std::optional<std::string> digest;
  std::string failure;
  try {
    digest = co_await registry_->importModelFile(file, std::move(name), progress);
  } catch (const std::exception& e) {
    log_.warning("importing " + path + " failed: " + e.what());
    failure = failureDetail(e, false);
  }
  if (!digest) {
    importEvent(path, "failed", 1.0, std::nullopt, failure);
    publishInventory();  // the free space, read again
    co_return;
  }
  importEvent(path, "done", 1.0, digest);
  publishInventory();
}

// MARK: prepare

platform::Async<JSONValue::Object> ServerController::prepare(const std::string& sha256, std::int64_t frameSkip,
                                                             std::optional<std::string> ref) {
  requireSHA256(sha256);
  const CacheEntry entry = host_->cache().entry(sha256);
  const fs::path path = host_->cache().modelPath(sha256);
  std::error_code ec;
  // The model becomes the pick once its engine is ready, one that must be downloaded first
  // once it has arrived and is ready (prepareDownloaded): a download that is refused, fails or
  // is stopped, and a model that cannot be prepared, leave the pick as it was, and the zavod's
  // greeting names only a model the phone has run.
  if (!entry.exists() && !fs::exists(path, ec)) co_return downloadThenPrepare(sha256, frameSkip, std::move(ref));
  const Request request(sha256, nbytes(sha256), frameSkip, false, std::nullopt);
  pickWhenReady(sha256, std::move(ref), request.nbytes);
  // The person asks: a failure that trying again may mend is tried again.
  host_->request(request, nullptr, std::nullopt, EngineHost::Asker::person);
  const EngineEvent engine = host_->snapshot();
  settlePick(engine);  // the engine that was ready with it already
  co_return JSONValue::Object{{"state", JSONValue(std::string(rawValue(engine.state)))}};
}

JSONValue::Object ServerController::downloadThenPrepare(const std::string& sha256, std::int64_t frameSkip,
                                                       std::optional<std::string> ref) {
  const bool askedHere = currentLink().state == LinkState::connected;
  const JSONValue::Object extras{{"state", JSONValue("downloading")}, {"sha256", JSONValue(sha256)}};
  auto askHere = [&](Download& download) {
    preparing(download, frameSkip).askedHere = askedHere;
    download.pickRef = ref;
  };
  {
    std::lock_guard guard(lock_);
    if (auto found = active_.find(sha256); found != active_.end()) {
      askHere(*found->second);
      return extras;
    }
  }
  const auto size = registry_->size(sha256);
  if (!size) throw ControlError::refused("model " + shortSHA(sha256) + " is not downloaded, and is not in the model index");
  const auto indexRef = registry_->ref(sha256);
  {
    std::lock_guard guard(lock_);
    auto found = active_.find(sha256);
    askHere(*(found != active_.end() ? found->second : enqueue(std::make_shared<Download>(sha256, indexRef, *size))));
  }
  return extras;
}

void ServerController::pickHere(const std::string& sha256, std::optional<std::string> ref, std::int64_t nbytes) {
  auto [name, indexRef] = registry_->name(sha256);
  host_->picks().pickHere(sha256, ref ? std::move(ref) : std::move(indexRef), nbytes, std::move(name));
}

void ServerController::pickWhenReady(const std::string& sha256, std::optional<std::string> ref, std::int64_t nbytes) {
  std::lock_guard guard(lock_);
  pendingPick_ = PendingPick{sha256, std::move(ref), nbytes};
}

void ServerController::settlePick(const EngineEvent& engine) {
  if (engine.state != EngineState::ready && engine.state != EngineState::failed) return;
  std::optional<PendingPick> ready;
  {
    std::lock_guard guard(lock_);
    if (!pendingPick_ || engine.sha256 != pendingPick_->sha256) return;
    if (engine.state == EngineState::ready) ready = std::move(pendingPick_);
    pendingPick_.reset();
  }
  if (ready) {
    pickHere(ready->sha256, std::move(ready->ref), ready->nbytes);
  } else {
    log_.info("not picking " + shortSHA(*engine.sha256) + ": it could not be prepared");
  }
}

// MARK: forget

void ServerController::forget(const std::string& sha256, bool artifacts, bool model) {
  requireSHA256(sha256);
  const EngineEvent snapshot = host_->snapshot();
  if (snapshot.sha256 == sha256 && (snapshot.state == EngineState::building || snapshot.state == EngineState::loading)) {
    throw ControlError::refused("a build for this model is running");
  }
  if (host_->loadedSHA() == sha256) host_->unload();
  registry_->remove(sha256, artifacts, model);
  if (auto last = host_->cache().lastLoaded(); last && last->sha256 == sha256) {
    if (!host_->cache().entry(sha256).exists()) host_->cache().forgetLastLoaded();
  }
  publishInventory();
}

// MARK: benchmark

void ServerController::startBenchmark(double seconds) {
  if (!(seconds > 0 && seconds <= 3600)) throw ControlError::refused("a benchmark runs for 1 to 3600 seconds");
  if (currentLink().state == LinkState::connected) {
    throw ControlError::refused("a zavod is connected; disconnect it to benchmark, or watch the live numbers");
  }
  if (!host_->loadedSHA()) throw ControlError::refused("no model is loaded; prepare one first");
  auto run = std::make_shared<BenchmarkRun>();
  std::weak_ptr<ServerController> weak = shared_from_this();
  // The new thread takes its place under the lock; the one it replaces (which has cleared its
  // run and is ending) is joined outside it, since a thread that ends takes the lock.
  NamedThread previous;
  {
    std::lock_guard guard(lock_);
    if (benchmark_) throw ControlError::refused("a benchmark is already running");
    benchmark_ = run;
    previous = std::move(benchmarkThread_);
    auto start = [&] {
      return NamedThread(
        "torvane-benchmark",
        [weak, host = host_, run, seconds, log = log_] {
          try {
            (void)host->benchmark(seconds, *run);
          } catch (const std::exception& e) {
            log.warning(std::string("benchmark failed: ") + e.what());
          }
          if (auto self = weak.lock()) {
            std::lock_guard guard(self->lock_);
            if (self->benchmark_ == run) self->benchmark_.reset();
          }
        },
        0, ThreadClass::userInteractive);
    };
    try {
      benchmarkThread_ = start();
    } catch (...) {
      benchmark_.reset();  // no thread: nothing runs, and the next command may start one
      throw;
    }
  }
  previous.join();
}

void ServerController::joinBenchmark() {
  NamedThread thread;
  {
    std::lock_guard guard(lock_);
    thread = std::move(benchmarkThread_);
  }
  thread.join();
}

}  // namespace torvane::server
