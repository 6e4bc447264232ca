#pragma once
// How the control plane reaches the model index and the model stores: the requirements it has
// of a model registry, and their adoption by the registry module's Registry.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "TorvaneKit/CatalogEvent.h"
#include "TorvaneKit/InventoryEvent.h"
#include "platform/Async.h"

namespace torvane::registry {
class Registry;
}

namespace torvane::server {

class ModelRegistry {
 public:
  // A fraction from 0 to 1, from any thread.
  using Progress = std::function<void(double)>;
  // Asked repeatedly during a transfer; true stops it.
  using ShouldStop = std::function<bool()>;
  // (name, ref), each absent when unknown.
  using Naming = std::pair<std::optional<std::string>, std::optional<std::string>>;

  virtual ~ModelRegistry() = default;

  // The catalogue of the kept model index; none when no index is kept. Never fetches.
  virtual std::optional<CatalogEvent> cachedCatalog() = 0;
  // From the kept index unless a refresh is asked or it is older than `maxAge` seconds; a
  // failed fetch is carried in the event's error. Never fails.
  virtual platform::Async<CatalogEvent> catalog(bool refresh, double maxAge) = 0;
  // A ref (or digest) to (digest, size); fails with the registry's error.
  virtual platform::Async<std::pair<std::string, std::int64_t>> resolvePointer(std::string ref) = 0;
  // From the model index; none without an index or for an unknown model.
  virtual std::optional<std::int64_t> size(const std::string& sha256) = 0;
  virtual std::optional<std::string> ref(const std::string& sha256) = 0;
  virtual Naming name(const std::string& sha256) = 0;
  // Makes the model file present and verified in the models folder; gives its place.
  virtual platform::Async<std::filesystem::path> fetch(std::string sha256, std::int64_t size, Progress progress,
                                                       ShouldStop shouldStop) = 0;
  // Imports a local model file; gives its digest. An import cannot be stopped.
  virtual platform::Async<std::string> importModelFile(std::filesystem::path file, std::optional<std::string> name,
                                                       Progress progress) = 0;
  virtual InventoryEvent inventory(const std::optional<std::string>& artifactTag, const std::string& artifactSuffix,
                                   const std::optional<std::string>& loaded) = 0;
  // Deletes a model's compiled artifacts and/or its file.
  virtual void remove(const std::string& sha256, bool artifacts, bool model) = 0;
};

// The registry module's Registry as the control plane's model registry: a thin forwarding
// layer whose failures are the registry's own errors, unchanged.
class RegistryBridge final : public ModelRegistry {
 public:
  explicit RegistryBridge(std::shared_ptr<registry::Registry> registry);

  registry::Registry& registry() const { return *registry_; }

  std::optional<CatalogEvent> cachedCatalog() override;
  platform::Async<CatalogEvent> catalog(bool refresh, double maxAge) override;
  platform::Async<std::pair<std::string, std::int64_t>> resolvePointer(std::string ref) override;
  std::optional<std::int64_t> size(const std::string& sha256) override;
  std::optional<std::string> ref(const std::string& sha256) override;
  Naming name(const std::string& sha256) override;
  platform::Async<std::filesystem::path> fetch(std::string sha256, std::int64_t size, Progress progress,
                                               ShouldStop shouldStop) override;
  platform::Async<std::string> importModelFile(std::filesystem::path file, std::optional<std::string> name,
                                               Progress progress) override;
  InventoryEvent inventory(const std::optional<std::string>& artifactTag, const std::string& artifactSuffix,
                           const std::optional<std::string>& loaded) override;
  void remove(const std::string& sha256, bool artifacts, bool model) override;

 private:
  std::shared_ptr<registry::Registry> registry_;
};

}  // namespace torvane::server
