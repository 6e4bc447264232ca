/*
 * Adapts the registry module's Registry to the interface the control plane uses. Calls go straight
 * to the shared registry, and the asynchronous ones await it inside a coroutine, so its exceptions
 * reach whoever awaits the result. The work done here is converting between the registry's own
 * types and plain strings, sizes and pairs.
 */
#include "TorvaneRegistry/Registry.h"
#include "TorvaneServer/Control/ModelRegistry.h"

namespace torvane::server {

// The registry must not be null: the methods use it without a check.
RegistryBridge::RegistryBridge(std::shared_ptr<registry::Registry> registry) : registry_(std::move(registry)) {}

std::optional<CatalogEvent> RegistryBridge::cachedCatalog() { return registry_->cachedCatalog(); }

platform::Async<CatalogEvent> RegistryBridge::catalog(bool refresh, double maxAge) {
  co_return co_await registry_->catalog(refresh, maxAge);
}

platform::Async<std::pair<std::string, std::int64_t>> RegistryBridge::resolvePointer(std::string ref) {
  // `ref` is taken by value, so the coroutine owns its text even if the caller's string is gone by
  // the time it runs.
  registry::Pointer pointer = co_await registry_->resolve(std::move(ref));
  co_return std::pair{pointer.oid, pointer.size};
}

std::optional<std::int64_t> RegistryBridge::size(const std::string& sha256) { return registry_->size(sha256); }

std::optional<std::string> RegistryBridge::ref(const std::string& sha256) { return registry_->ref(sha256); }

ModelRegistry::Naming RegistryBridge::name(const std::string& sha256) { return registry_->name(sha256); }

platform::Async<std::filesystem::path> RegistryBridge::fetch(std::string sha256, std::int64_t size, Progress progress,
                                                             ShouldStop shouldStop) {
  // Digest and size travel as one Pointer, the reverse of what resolvePointer() does with its
  // result.
  co_return co_await registry_->fetch(registry::Pointer{std::move(sha256), size}, std::move(progress),
                                      std::move(shouldStop));
}

platform::Async<std::string> RegistryBridge::importModelFile(std::filesystem::path file, std::optional<std::string> name,
                                                             Progress progress) {
  registry::LocalModel model =
      co_await registry_->importModel(std::move(file), std::move(name), std::move(progress), [] { return false; });
  co_return model.sha256;
}

InventoryEvent RegistryBridge::inventory(const std::optional<std::string>& artifactTag, const std::string& artifactSuffix,
                                         const std::optional<std::string>& loaded) {
  return registry_->inventory(artifactTag, artifactSuffix, loaded);
}

void RegistryBridge::remove(const std::string& sha256, bool artifacts, bool model) {
  registry_->remove(sha256, artifacts, model);
}

}  // namespace torvane::server
