#pragma once
// The model registry of the embedded model server: the catalog of the model index (kept on
// disk and in memory), references, digests, sizes and names, fetches from the git-LFS model
// stores into the model cache, imports of picked model files, the cache's inventory and
// removals. Every failure is a RegistryError.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneKit/CatalogEvent.h"
#include "TorvaneKit/InventoryEvent.h"
#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneRegistry/JSON.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneRegistry/ModelIndex.h"
#include "platform/Async.h"

namespace platform::net {
class HttpClient;
}

namespace torvane::registry {

// One record of an imported model.
struct LocalModel {
  std::string sha256;
  std::int64_t bytes = 0;
  std::string name;
  double addedAt = 0;
  bool operator==(const LocalModel&) const = default;
};

struct RegistrySettings {
  StoreSettings stores;
  DownloadOptions download;
  // Timeout of each store's answer while looking for an object, in seconds.
  double resolveTimeout = 30;
};

class Registry {
 public:
  static constexpr std::int64_t hashChunk = 1 << 20;
  static constexpr std::int64_t copyChunk = 4 << 20;
  // Backend name → artifact suffix.
  static const std::vector<std::pair<std::string, std::string>>& artifactSuffixes();

  // Makes the registry and models folders (failures ignored).
  Registry(CacheLayout layout, std::shared_ptr<platform::net::HttpClient> session, RegistrySettings settings = {});

  const CacheLayout& layout() const { return layout_; }
  const RegistrySettings& settings() const { return settings_; }

  // --- Catalog, resolution and fetch
  std::optional<CatalogEvent> cachedCatalog();
  // Never fails: a failed refresh shows the kept models with the failure's message.
  platform::Async<CatalogEvent> catalog(bool refresh, double maxAge);
  std::shared_ptr<const ModelIndex> modelIndex();
  platform::Async<Pointer> resolve(std::string ref);
  std::optional<std::int64_t> size(const std::string& sha256);
  std::optional<std::string> ref(const std::string& sha256);
  // The display name and the reference of a model file.
  std::pair<std::optional<std::string>, std::optional<std::string>> name(const std::string& sha256);
  Path modelPath(const std::string& sha256) const { return layout_.modelPath(sha256); }
  // A reference or a digest.
  platform::Async<Path> fetch(std::string id, ProgressFunction progress, StopFunction shouldStop);
  platform::Async<Path> fetch(Pointer pointer, ProgressFunction progress, StopFunction shouldStop);
  CatalogEvent emptyCatalog(std::optional<std::string> error) const;

  // --- Import
  platform::Async<LocalModel> importModel(Path file, std::optional<std::string> name, ProgressFunction progress,
                                          StopFunction shouldStop);
  // The file's SHA-256 (lowercase hexadecimal) and its byte count, read in hashChunk pieces.
  static std::pair<std::string, std::int64_t> hashFile(const Path& file, std::int64_t total = 0,
                                                       const ProgressFunction& progress = {},
                                                       const StopFunction& shouldStop = {});

  // --- Import records
  std::vector<LocalModel> localModels() const;

  // --- Inventory and removal
  InventoryEvent inventory(const std::optional<std::string>& artifactTag, const std::string& artifactSuffix,
                           const std::optional<std::string>& loaded);
  void remove(const std::string& sha256, bool artifacts, bool model);

 private:
  struct Kept {
    std::array<double, 2> stamp;
    std::shared_ptr<const ModelIndex> index;
  };
  struct KeptIndex {
    std::shared_ptr<const ModelIndex> index;
    double fetchedAt = 0;
  };
  struct Stamp {
    double modified = 0;
    std::int64_t size = 0;
    std::string digest;
  };

  std::optional<KeptIndex> keptIndex();
  platform::Async<KeptIndex> fetchIndex();
  CatalogEvent payload(const ModelIndex& index, double fetchedAt, std::optional<std::string> error) const;
  template <class Find>
  platform::Async<decltype(std::declval<Find>()(std::declval<const ModelIndex&>()))> lookup(Find find, std::string missing);
  platform::Async<Pointer> pointerFor(const std::string& id);
  std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string&)> nameLookup();
  std::vector<JSONObject> localRecords() const;
  // The import records, to change and write back: a list there that can't be read is kept aside
  // first (platform::keepAside), never written over; throws RegistryError when it can't be.
  std::vector<JSONObject> localRecordsToRewrite() const;
  // Adds the import's record, replacing any of the same model.
  void record(const LocalModel& model, const std::string& fileName);
  // The copy of `source` in a flushed temporary file beside `dest` (LFS::partPath), and its move
  // into place with its folder flushed; each removes the temporary file when it fails.
  static Path copyToPart(const Path& source, const Path& dest, std::int64_t total, const ProgressFunction& progress,
                         const StopFunction& shouldStop);
  static void placePart(const Path& part, const Path& source, const Path& dest);
  std::map<std::string, std::string> knownSHAs();
  std::optional<InventoryArtifact> artifactEntry(const std::string& sidecar, const std::vector<std::string>& engineNames,
                                                 const std::optional<std::string>& tag, const std::string& suffix) const;
  std::optional<Path> artifactPath(const std::string& key, const std::string& backend, const std::string& sidecar,
                                   const std::vector<std::string>& engineNames) const;

  // A cached file counts as the model only when its digest was verified: by this registry
  // for the file's current modification time and size, or by hashing it now.
  platform::Async<bool> holdsVerified(const Path& file, const std::string& sha256, std::int64_t size);
  void markVerified(const Path& file, const std::string& sha256);
  bool isMarkedVerified(const Path& file, const std::string& sha256, std::int64_t size);

  CacheLayout layout_;
  std::shared_ptr<platform::net::HttpClient> session_;
  RegistrySettings settings_;
  std::mutex lock_;  // the read-modify-write of the import records
  std::mutex keptMutex_;
  std::optional<Kept> kept_;
  std::mutex verifiedMutex_;
  std::map<std::string, Stamp> verified_;  // by plain path
};

}  // namespace torvane::registry
