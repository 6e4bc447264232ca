#pragma once
// The server's one handle on its files: the model files and the compiled engine artifacts of
// the running backend in the registry's cache layout, the record of the engine loaded last,
// and upkeep (pruning old artifacts, sweeping leftover build folders).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneServer/Engine/Backend.h"

namespace torvane::server {

struct Request;

using registry::CacheEntry;
using registry::CacheLayout;
using registry::LastLoaded;

// Exactly 64 (40) lowercase hexadecimal digits.
inline bool isSHA256(const std::string& text) { return CacheLayout::isSHA256(text); }
inline bool isRef(const std::string& text) { return CacheLayout::isRef(text); }

class ServerCache {
 public:
  // Build folders ("tmp…" in the engines folder) that name no writer are swept once older than
  // this, in seconds (when the cache is opened, whatever their age).
  static constexpr double tempMaxAge = 21600;
  // Partial uploads older than this are swept when the cache is opened, in seconds.
  static constexpr double uploadMaxAge = 86400;
  // At most this many partial uploads are kept, holding at most uploadsBytes together (an
  // upload about to start counts at its declared size); the oldest go first.
  static constexpr std::size_t maxUploads = 3;
  static constexpr std::int64_t uploadsBytes = std::int64_t{4} << 30;

  // Creates the engines and models folders under `root` (with any missing parents); throws
  // std::system_error when one cannot be made, platform::PrivateFolderError when one fails the
  // folder check (platform::ensurePrivateFolder). The root and both are left mode 0700. `keep`
  // compiled plans of the backend survive a prune. Sweeps what killed transfers and builds left
  // (sweepUploads, sweepTemp, registry::EngineCache::sweepUnsealed).
  ServerCache(std::filesystem::path root, std::shared_ptr<EngineBackend> backend, int keep = 3);

  const CacheLayout& layout() const { return layout_; }
  EngineBackend& backend() const { return *backend_; }
  int keep() const { return keep_; }
  const std::filesystem::path& root() const { return layout_.root(); }
  std::filesystem::path modelsFolder() const { return layout_.models(); }
  std::filesystem::path enginesFolder() const { return layout_.engines(); }

  // The backend's artifact entry and the model file's place of a digest; a digest that is not a
  // lowercase SHA-256 throws the registry's invalid-identity error.
  CacheEntry entry(const std::string& sha256) const;
  std::filesystem::path modelPath(const std::string& sha256) const;
  // The same for a request, whose digest was checked when it was made: these never throw.
  CacheEntry entry(const Request& request) const;
  std::filesystem::path modelPath(const Request& request) const;
  // Where an upload for the request is written until its check (never the model's own path).
  std::filesystem::path uploadPath(const Request& request) const;
  // A fresh name beside the model's path for an upload that passed its check, until its bytes
  // are on disk and it takes the model's name: no start trusts it, and once the process that
  // wrote it has ended it is the model's partial upload again (sweepUploads), which the zavod's
  // next link has checked once more.
  std::filesystem::path arrivalPath(const Request& request) const;

  // The digests (sorted, each once) with a complete artifact entry for this backend.
  std::vector<std::string> inventory() const;

  // "last-loaded.json": written (failures ignored), read (none unless valid), removed
  // (failures ignored).
  void rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const;
  std::optional<LastLoaded> lastLoaded() const;
  void forgetLastLoaded() const;

  // Removes this backend's older artifacts beyond the keep count, never `protect` nor `spare`.
  void prune(const std::optional<std::filesystem::path>& protect,
             const std::optional<std::filesystem::path>& spare = std::nullopt) const;
  // Removes the "tmp" build folders of ended processes, and those that name no writer at least
  // `maxAge` seconds old.
  void sweepTemp(double maxAge = tempMaxAge) const;
  // Gives arrivals of ended processes back to their uploads (CacheLayout::restoreArrivals),
  // removes what killed downloads and imports left (CacheLayout::sweepParts), partial uploads
  // at least `maxAge` seconds old, then the oldest beyond maxUploads and uploadsBytes; failures
  // are ignored.
  void sweepUploads(double maxAge = uploadMaxAge) const;
  // Makes room for the upload of `request` (whose own partial upload stays): removes the oldest
  // other partial uploads until, with it, at most maxUploads are left and they hold at most
  // uploadsBytes, counting it at its declared size. Failures are ignored.
  void makeRoomForUpload(const Request& request) const;

 private:
  CacheLayout layout_;
  std::shared_ptr<EngineBackend> backend_;
  int keep_;
  registry::EngineCache store_;
};

}  // namespace torvane::server
