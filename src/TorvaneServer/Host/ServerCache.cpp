/*
 * Ties one engine backend to the cache folders on disk: paths and upload housekeeping go to the
 * layout, built engines to the store. Construction makes the folders, then clears what earlier
 * runs left behind, before any caller can ask for an entry. Upload housekeeping is best effort and
 * swallows its errors, while sweepTemp() and prune() let theirs through.
 */
#include "TorvaneServer/Host/ServerCache.h"

#include <system_error>

#include "TorvaneServer/Host/EngineHost.h"
#include "platform/Files.h"

namespace torvane::server {

namespace fs = std::filesystem;

namespace {

// The layout after its working folders exist, private to this user: engines first, then models.
CacheLayout preparedLayout(fs::path root) {
  CacheLayout layout(std::move(root));
  for (const fs::path& folder : {layout.root(), layout.engines(), layout.models()}) platform::ensurePrivateFolder(folder);
  return layout;
}

}  // namespace

// `store_` is built from `layout_` and `backend_`, so both must be declared before it in the
// class, and the backend must not be null.
ServerCache::ServerCache(fs::path root, std::shared_ptr<EngineBackend> backend, int keep)
    : layout_(preparedLayout(std::move(root))),
      backend_(std::move(backend)),
      keep_(keep),
      store_(layout_, backend_->tag(), backend_->suffix(), backend_->name()) {
  sweepUploads();
  // Every build names its process now: one that names none is an older run's leftover.
  try {
    sweepTemp(0);
  } catch (const std::exception&) {
  }
  store_.sweepUnsealed();
}

CacheEntry ServerCache::entry(const std::string& sha256) const { return store_.entry(sha256); }

fs::path ServerCache::modelPath(const std::string& sha256) const { return layout_.modelPath(sha256); }

CacheEntry ServerCache::entry(const Request& request) const { return entry(request.sha256); }

fs::path ServerCache::modelPath(const Request& request) const { return modelPath(request.sha256); }

fs::path ServerCache::uploadPath(const Request& request) const { return layout_.uploadPath(request.sha256); }

fs::path ServerCache::arrivalPath(const Request& request) const { return layout_.arrivalPath(request.sha256); }

std::vector<std::string> ServerCache::inventory() const { return store_.inventory(); }

void ServerCache::rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const {
  store_.rememberLoaded(sha256, frameSkip);
}

std::optional<LastLoaded> ServerCache::lastLoaded() const { return layout_.lastLoaded(); }

// A record that is already gone, or can't be removed, is passed over silently.
void ServerCache::forgetLastLoaded() const {
  std::error_code ignored;
  fs::remove(layout_.lastLoadedURL(), ignored);
}

void ServerCache::prune(const std::optional<fs::path>& protect, const std::optional<fs::path>& spare) const {
  store_.prune(keep_, protect, spare);
}

void ServerCache::sweepTemp(double maxAge) const { layout_.sweepTemp(maxAge); }

// All four steps share one try, so a step that throws also skips those after it until the next
// sweep.
void ServerCache::sweepUploads(double maxAge) const {
  try {
    layout_.restoreArrivals();
    layout_.sweepParts();
    layout_.sweepUploads(maxAge);
    layout_.boundUploads(maxUploads, uploadsBytes);
  } catch (const std::exception&) {
  }
}

void ServerCache::makeRoomForUpload(const Request& request) const {
  try {
    // Bounds the uploads to one fewer and to the bytes left after this request, so the new one
    // still fits the limits: with 4 uploads and 10 GB allowed, a 3 GB request trims to 3 and 7 GB.
    // A failure here doesn't stop the caller.
    layout_.boundUploads(maxUploads - 1, uploadsBytes - request.nbytes, uploadPath(request));
  } catch (const std::exception&) {
  }
}

}  // namespace torvane::server
