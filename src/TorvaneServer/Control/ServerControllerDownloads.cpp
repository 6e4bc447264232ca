// The download queue of the control plane, and the fetching of models that the zavod asks for.
#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "TorvaneKit/PythonRound.h"
#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/Control/Reachability.h"
#include "TorvaneServer/Control/ServerController.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Session/Session.h"
#include "platform/Checked.h"
#include "platform/SaveFailure.h"

namespace torvane::server {

using registry::Files;

namespace {

using ControlError = ServerController::ControlError;

// A download and an upload from the zavod take models of the same largest size.
static_assert(registry::LFS::largestModelBytes == Session::maxUploadBytes);

std::string shortSHA(const std::string& sha256) { return sha256.substr(0, 16); }

}  // namespace

// MARK: the download command

platform::Async<JSONValue::Object> ServerController::download(std::optional<std::string> ref,
                                                              std::optional<std::string> sha256) {
  // Equal has_value() results mean both were given or neither, and both cases are refused here.
  // Past this line exactly one of them is set.
  if (ref.has_value() == sha256.has_value()) throw ControlError::refused("a download needs exactly one of ref and sha256");
  std::string digest;
  std::int64_t size = 0;
  std::optional<std::string> modelRef;
  if (ref) {
    std::optional<std::string> failure;
    try {
      std::tie(digest, size) = co_await registry_->resolvePointer(*ref);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Whatever the lookup threw becomes a refusal, so the reply's error names the reference that
    // was asked for.
    if (failure) throw ControlError::refused("could not resolve " + *ref + ": " + *failure);
    modelRef = ref;
  } else {
    digest = *sha256;
    if (!isSHA256(digest)) throw ControlError::refused("sha256 must be a lowercase SHA-256 digest");
    auto known = registry_->size(digest);
    if (!known) throw ControlError::refused("model " + shortSHA(digest) + " is not in the model index");
    size = *known;
    modelRef = registry_->ref(digest);
  }
  const auto path = host_->cache().modelPath(digest);
  // A size of 0 means unknown, and then a file of any length counts as downloaded. With a known
  // size the lengths must agree: a 400-byte file for a 1000-byte model does not count, and the
  // download goes ahead.
  if (Files::isFile(path) && (size == 0 || Files::size(path) == size)) {
    throw ControlError::refused("model " + shortSHA(digest) + " is already downloaded");
  }
  bool already = false;
  {
    // The look-up and the enqueue share one hold of the lock, so two commands for the same digest
    // cannot both add it.
    std::lock_guard guard(lock_);
    already = active_.count(digest) > 0;
    if (!already) enqueue(std::make_shared<Download>(digest, modelRef, size));
  }
  if (already) throw ControlError::refused("model " + shortSHA(digest) + " is already downloading");
  co_return JSONValue::Object{{"sha256", JSONValue(digest)}};
}

// MARK: the queue

std::shared_ptr<ServerController::Download> ServerController::enqueue(std::shared_ptr<Download> download) {
  // The entry stays in `active_` from here until forgetDownload, through the wait and the
  // transfer, while `queue_` holds it only until its turn comes. That is how cancelDownload tells
  // a waiting download from a running one.
  active_[download->sha256] = download;
  queue_.push_back(download);
  // `downloading_` is true while a drain task exists, so a second download joins its queue instead
  // of starting a parallel transfer. The task holds the controller alive until the queue is empty.
  if (!downloading_) {
    downloading_ = true;
    background([self = shared_from_this()]() -> platform::Async<void> { co_await self->drainDownloads(); });
  }
  return download;
}

ServerController::Download& ServerController::preparing(Download& download, std::int64_t frameSkip) {
  // The latest asker's frame skip replaces an earlier one. The download is returned so that
  // callers can set their own fields under the same hold of the lock.
  download.prepare = frameSkip;
  return download;
}

platform::Async<void> ServerController::drainDownloads() {
  for (;;) {
    std::shared_ptr<Download> next;
    {
      std::lock_guard guard(lock_);
      // Finding the queue empty and clearing `downloading_` happen under the lock that enqueue
      // runs under. A download added before this is seen here, and one added after it starts a new
      // task; between two separate holds it could be left with nobody to run it.
      if (queue_.empty()) {
        downloading_ = false;
        break;
      }
      next = queue_.front();
      queue_.pop_front();
    }
    // Awaited with the lock released, so that commands can queue, join and cancel downloads during
    // the transfer.
    co_await runDownload(next);
  }
}

platform::Async<void> ServerController::runDownload(std::shared_ptr<Download> download) {
  // A cancel can arrive after the drain has taken the download off the queue but before its
  // transfer starts. cancelDownload leaves the event to this side then.
  if (download->cancel) {
    downloadEvent(*download, "cancelled");
    forgetDownload(download);
    co_return;
  }
  downloadEvent(*download, "started");
  std::weak_ptr<ServerController> weak = shared_from_this();
  // The callback shares ownership of the download but holds the controller only weakly, so
  // progress that comes after the controller is gone does nothing.
  auto progress = [weak, download](double frac) {
    if (auto self = weak.lock()) self->downloadProgress(*download, frac);
  };
  auto shouldStop = [download] { return download->cancel.load(); };
  bool fetched = false;
  std::string failure;
  std::optional<DownloadRoom> room;
  bool network = false;
  try {
    co_await registry_->fetch(download->sha256, download->total, progress, shouldStop);
    fetched = true;
  } catch (const std::exception& e) {
    failure = failureDetail(e, true);
    if (const auto* registryError = dynamic_cast<const registry::RegistryError*>(&e)) network = registryError->isNetwork();
    room = roomNeeded(e, download->total);
    if (!download->cancel) log_.warning("downloading " + shortSHA(download->sha256) + " failed: " + e.what());
  }
  // A finished transfer shows that the network works, so the offline mark goes and canFetch no
  // longer holds the zavod's requests back for it.
  if (fetched) {
    {
      std::lock_guard guard(lock_);
      offlineAt_.reset();
    }
    // The cancel may come after the transfer's last stop test. The download then still ends as
    // cancelled and nothing is prepared, so the host is told that the fetch has ended.
    if (download->cancel) {
      downloadEvent(*download, "cancelled");
      forgetDownload(download);
      host_->fetchEnded(download->sha256);
    } else {
      downloadEvent(*download, "done", 1.0);
      forgetDownload(download);
      publishInventory();
      prepareDownloaded(*download);
    }
    co_return;
  }
  if (download->cancel) {
    downloadEvent(*download, "cancelled");
  } else {
    downloadEvent(*download, "failed", std::nullopt, failure, room);
    publishInventory();  // the free space, read again
    // Only a network failure sets the mark. One at uptime 1000 makes canFetch answer no until
    // uptime 1600; a full disk, for example, does not.
    if (network) {
      const double now = uptime();
      std::lock_guard guard(lock_);
      offlineAt_ = now;
    }
  }
  forgetDownload(download);
  host_->fetchEnded(download->sha256);
}

std::optional<DownloadRoom> ServerController::roomNeeded(const std::exception& e, std::int64_t total) {
  const auto* registryError = dynamic_cast<const registry::RegistryError*>(&e);
  const bool noRoom = platform::isDiskFull(e) || (registryError && registryError->kind() == registry::RegistryError::Kind::noRoom);
  if (!noRoom) return std::nullopt;
  // The registry's own figures come first, since they were worked out for this very failure.
  if (registryError && registryError->roomNeeded()) return DownloadRoom{*registryError->roomNeeded(), registryError->roomSpare()};
  // A write the disk refused: the room the download's own check asks for.
  if (total <= 0) return std::nullopt;
  return DownloadRoom{total + registry::LFS::freeSlack, registry::LFS::freeSlack};
}

void ServerController::downloadEvent(Download& download, const std::string& state, std::optional<double> frac,
                                     const std::string& detail, std::optional<DownloadRoom> room) {
  const double now = uptime();
  DownloadEvent event;
  bool forZavod = false;
  double fraction = 0;
  {
    std::lock_guard guard(lock_);
    // An absent or NaN fraction keeps the last one, so a "failed" event still shows how far the
    // transfer got.
    if (frac && !std::isnan(*frac)) download.frac = std::clamp(*frac, 0.0, 1.0);
    const std::int64_t bytes = platform::clampedTruncate<std::int64_t>(download.frac * static_cast<double>(download.total));
    const double elapsed = now - download.rateAt;
    // The rate is measured between samples at least rateInterval apart, and events in between
    // repeat the last one. With a sample of 1,000,000 bytes at uptime 10.0, an event at 10.25
    // leaves the rate alone, and one at 10.5 with 3,000,000 bytes gives 2,000,000 / 0.5 =
    // 4,000,000 bytes per second.
    if (download.rateAt > 0 && elapsed >= rateInterval) {
      download.rate = static_cast<double>(bytes - download.rateBytes) / elapsed;
    }
    // The first event only takes a sample, as there is nothing yet to measure against.
    if (download.rateAt == 0 || elapsed >= rateInterval) {
      download.rateBytes = bytes;
      download.rateAt = now;
    }
    download.lastEvent = now;
    event = DownloadEvent{download.sha256, download.ref,          state,  pythonRound(download.frac, 4), bytes,
                          download.total,  pythonRound(download.rate, 1), detail, std::nullopt, room};
    download.last = event;
    forZavod = download.forZavod;
    fraction = download.frac;
  }
  // Published with `lock_` released: the mutex is not recursive, and an observer may call back
  // into a method that takes it.
  publish({event});
  if (forZavod && (state == "started" || state == "progress")) {
    host_->fetchProgress(download.sha256, fraction, event.bytes, event.total);
  }
}

void ServerController::downloadProgress(Download& download, double frac) {
  // Events closer together than progressInterval are dropped, but a fraction of 1 goes out
  // whatever the time. After an event at uptime 20.0, progress of 0.4 at 20.1 is dropped and at
  // 20.25 it is published.
  if (frac < 1 && uptime() - download.lastEvent < progressInterval) return;
  downloadEvent(download, "progress", frac);
}

void ServerController::forgetDownload(const std::shared_ptr<Download>& download) {
  std::lock_guard guard(lock_);
  // The pointers are compared as well as the digest, so a newer download of the same model is not
  // removed in place of this one.
  auto found = active_.find(download->sha256);
  if (found != active_.end() && found->second == download) active_.erase(found);
}

void ServerController::cancelDownload(const std::string& sha256) {
  std::shared_ptr<Download> download;
  bool wasQueued = false;
  {
    std::lock_guard guard(lock_);
    auto found = active_.find(sha256);
    if (found != active_.end()) {
      download = found->second;
      download->cancel = true;
      auto queued = std::find(queue_.begin(), queue_.end(), download);
      // Taking it off the queue under the lock keeps the drain from also picking it up, so just
      // one side publishes "cancelled".
      if (queued != queue_.end()) {
        queue_.erase(queued);
        wasQueued = true;
      }
    }
  }
  if (!download) {
    throw ControlError::refused("no download of " + (sha256.empty() ? std::string("that model") : shortSHA(sha256)) + " is running");
  }
  if (!wasQueued) return;  // the running transfer stops at its next stop test
  downloadEvent(*download, "cancelled");
  forgetDownload(download);
  // Read once the download has left `active_`: a fetch that joined it before then is counted, and
  // a later one starts a download of its own.
  bool forZavod = false;
  {
    std::lock_guard guard(lock_);
    forZavod = download->forZavod;
  }
  // A zavod waiting on it learns at once that the model is no longer coming.
  if (forZavod) host_->fetchEnded(download->sha256);
}

std::optional<std::string> ServerController::zavodAsks() {
  auto session = host_->withLock([](EngineHost::State& state) { return state.session; });
  if (!session) return std::nullopt;
  auto request = session->pendingRequest();
  return request ? std::optional(request->sha256) : std::nullopt;
}

void ServerController::prepareDownloaded(const Download& download) {
  std::optional<std::int64_t> frameSkip;
  std::optional<bool> askedHere;
  std::optional<std::string> pickRef;
  {
    std::lock_guard guard(lock_);
    frameSkip = download.prepare;
    askedHere = download.askedHere;
    pickRef = download.pickRef;
  }
  if (!frameSkip) return;
  const std::optional<std::string> asked = zavodAsks();
  bool skip = false;
  // Only the zavod asked for this model, so it is prepared only if the zavod's session still waits
  // for it. With no session, or a request that has moved on to another model, it is left alone.
  if (!askedHere) {
    skip = asked != download.sha256;
  } else {
    // The phone asked. If no zavod was connected then and one now waits for another model, the
    // engine is left to the zavod. If one was connected already, the person chose with it there,
    // and the phone's model is prepared.
    const bool conflict = currentLink().state == LinkState::connected && asked && *asked != download.sha256;
    skip = conflict && !*askedHere;
  }
  if (skip) {
    log_.info("downloaded " + shortSHA(download.sha256) + "; not preparing it over the model the zavod is using");
    // The model the phone asked to use is here, for the zavod's next greeting.
    if (askedHere) pickHere(download.sha256, std::move(pickRef), nbytes(download.sha256));
    return;
  }
  // The model the phone asked to use is the pick once its engine is ready.
  if (askedHere) pickWhenReady(download.sha256, std::move(pickRef), nbytes(download.sha256));
  // An exception that escaped here would end drainDownloads with `downloading_` still true, and
  // the downloads left in the queue would wait with no task to run them.
  try {
    host_->request(Request(download.sha256, nbytes(download.sha256), *frameSkip, false, std::nullopt), nullptr);
    // The engine may have been ready with this model before the request, so its present state is
    // read too instead of relying on a later event.
    settlePick(host_->snapshot());
  } catch (const std::exception& e) {
    log_.error("preparing " + shortSHA(download.sha256) + " after its download failed: " + e.what());
  }
}

std::int64_t ServerController::nbytes(const std::string& sha256) {
  const auto path = host_->cache().modelPath(sha256);
  if (Files::isFile(path)) return Files::size(path);
  const CacheEntry entry = host_->cache().entry(sha256);
  const platform::json::Value sidecar = Artifact::sidecar(entry.path);
  auto spec = sidecar.find("spec");
  if (spec != sidecar.end() && spec->is_object()) {
    auto size = spec->find("nbytes");
    if (size != spec->end() && size->is_number()) {
      // A size that does not fit, or is zero or negative, is passed over, and the answer is 0, for
      // unknown.
      if (auto value = platform::checkedTruncate<std::int64_t>(size->get<double>()); value && *value > 0) return *value;
    }
  }
  return 0;
}

std::optional<double> ServerController::offlineAt() const {
  std::lock_guard guard(lock_);
  return offlineAt_;
}

// MARK: fetching for the zavod

bool ServerController::canFetch() {
  const double now = uptime();
  {
    std::lock_guard guard(lock_);
    if (offlineAt_ && now - *offlineAt_ < offlineFor) return false;
  }
  return Reachability::hasDefaultRoute();
}

void ServerController::fetch(const Request& request) {
  if (!canFetch()) return;
  // The model index says how big the model is when it lists it; otherwise the zavod's figure
  // is taken, bounded as an upload is. Either way the download checks the free space before
  // its first byte and keeps the file only when its digest matches.
  auto size = registry_->size(request.sha256);
  if (!size) {
    // A size of 0 or less is refused, and one of exactly maxUploadBytes is still taken.
    if (request.nbytes <= 0 || request.nbytes > Session::maxUploadBytes) {
      log_.info("the zavod asks for " + shortSHA(request.sha256) + ", which is not in the model index, with a size of " +
                std::to_string(request.nbytes) + " bytes that no download takes");
      return;
    }
    size = request.nbytes;
  }
  bool joined = false;
  std::int64_t total = 0;
  {
    std::lock_guard guard(lock_);
    auto found = active_.find(request.sha256);
    // Joining a download already under way keeps its reference, total and any request from the
    // phone; only the frame skip and `forZavod` change.
    joined = found != active_.end();
    auto download = joined ? found->second : enqueue(std::make_shared<Download>(request.sha256, request.ref, *size));
    preparing(*download, request.frameSkip).forZavod = true;
    total = download->total;
  }
  log_.info((joined ? "the zavod waits on the download of " : "downloading ") + shortSHA(request.sha256) + " (" +
            std::to_string(total >> 20) + " MB) for the zavod");
}

std::optional<std::pair<std::int64_t, std::int64_t>> ServerController::downloading(const std::string& sha256) {
  std::lock_guard guard(lock_);
  auto found = active_.find(sha256);
  // A download that only the phone asked for is not reported, even while it runs, until fetch
  // marks it for the zavod.
  if (found == active_.end() || !found->second->forZavod) return std::nullopt;
  const Download& download = *found->second;
  // The byte count is that of the last event, so it can trail the transfer by about
  // progressInterval, and it is 0 while the download waits in the queue.
  return std::pair{download.last ? download.last->bytes : std::int64_t{0}, download.total};
}

}  // namespace torvane::server
