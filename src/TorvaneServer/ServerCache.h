#pragma once
// The server's cache folders as the engine host uses them: where a model file and a model's
// compiled artifact with its sidecar lie, the record of the engine loaded last, and upkeep
// (pruning old artifacts, sweeping leftover build folders).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Backend.h"

namespace torvane::server {

// Exactly 64 (40) lowercase hexadecimal digits.
bool isSHA256(const std::string& text);
bool isRef(const std::string& text);

struct CacheEntry {
  std::filesystem::path path;      // the artifact (file or folder)
  std::filesystem::path metaPath;  // its sidecar
  // Something is at `path` and `metaPath` is a regular file.
  bool exists() const;
  // Removes the artifact and the sidecar; failures are ignored.
  void remove() const;
};

class ServerCache {
 public:
  // Lays out "models" and "engines" under `root`; throws std::filesystem::filesystem_error when
  // a folder cannot be made. `keep` artifacts of the backend survive a prune.
  ServerCache(std::filesystem::path root, std::shared_ptr<EngineBackend> backend, int keep = 3);

  EngineBackend& backend() const { return *backend_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path modelsFolder() const { return root_ / "models"; }
  std::filesystem::path enginesFolder() const { return root_ / "engines"; }

  // HostError::invalid when `sha256` is not a model identity.
  CacheEntry entry(const std::string& sha256) const;
  std::filesystem::path modelPath(const std::string& sha256) const;

  // (identity, frame skip) of the engine loaded last, when the record is valid.
  std::optional<std::pair<std::string, std::int64_t>> lastLoaded() const;
  // Write failures are ignored.
  void rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const;
  // Removes this backend's older artifacts beyond the keep count, never `protect`.
  void prune(const std::filesystem::path& protect) const;
  // Removes "tmp" build folders older than `maxAge` seconds.
  void sweepTemp(double maxAge = 21600) const;
  // The identities (ascending, each once) of the models with a usable artifact of this
  // backend, read from the artifacts' sidecars.
  std::vector<std::string> inventory() const;

 private:
  std::filesystem::path root_;
  std::shared_ptr<EngineBackend> backend_;
  int keep_;
};

}  // namespace torvane::server
