/*
 * Answers registry calls from public fields instead of a network: lookups read maps the test
 * fills, and calls leave their arguments in vectors it can compare afterwards. A fetch waits on
 * the `steps` stream, so a transfer advances only as the test feeds it. Files are real, though: a
 * completed fetch writes to the model path of the CacheLayout, and remove() deletes models and
 * artifacts there. The mutex `lock` guards the maps and records, and is released before waiting
 * for a step or running the whileReading callback.
 */
#pragma once
// A model registry whose catalogue, pointers, sizes and names the test sets, whose downloads
// follow steps the test feeds one at a time, and which records every call.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/Control/ModelRegistry.h"
#include "platform/AsyncStream.h"

namespace torvane::server::testing {

// One step of a scripted transfer: a progress report, a stop check, a failure or the end.
struct FetchStep {
  enum class Kind { progress, stopCheck, fail, complete };
  Kind kind = Kind::complete;
  double frac = 0;
  // Needed by the fail kind, where fetch() dereferences it unchecked; the fail() factory fills it.
  std::optional<registry::RegistryError> error;

  static FetchStep progress(double f) { return {Kind::progress, f, std::nullopt}; }
  static FetchStep stopCheck() { return {Kind::stopCheck, 0, std::nullopt}; }
  static FetchStep fail(registry::RegistryError e) { return {Kind::fail, 0, std::move(e)}; }
  // The field defaults already describe the end of a transfer.
  static FetchStep complete() { return {}; }
};

class FakeRegistry : public ModelRegistry {
 public:
  explicit FakeRegistry(registry::CacheLayout layout) : layout_(std::move(layout)) {}

  std::optional<CatalogEvent> cachedCatalog() override {
    std::lock_guard g(lock);
    return cached;
  }
  platform::Async<CatalogEvent> catalog(bool refresh, double maxAge) override {
    std::lock_guard g(lock);
    catalogCalls.emplace_back(refresh, maxAge);
    co_return fetchedCatalog;
  }
  platform::Async<std::pair<std::string, std::int64_t>> resolvePointer(std::string ref) override {
    std::optional<std::pair<std::string, std::int64_t>> found;
    {
      std::lock_guard g(lock);
      if (auto it = pointers.find(ref); it != pointers.end()) found = it->second;
    }
    // A ref the test did not register fails as an unknown one would; substr() also copes with refs
    // shorter than ten characters.
    if (!found) throw registry::RegistryError::registry(ref.substr(0, 10) + " is not in the model index");
    co_return *found;
  }
  std::optional<std::int64_t> size(const std::string& sha256) override {
    std::lock_guard g(lock);
    auto it = sizes.find(sha256);
    return it == sizes.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> ref(const std::string& sha256) override {
    std::lock_guard g(lock);
    auto it = refs.find(sha256);
    return it == refs.end() ? std::nullopt : std::optional(it->second);
  }
  Naming name(const std::string& sha256) override {
    std::optional<std::string> found;
    {
      std::lock_guard g(lock);
      if (auto it = names.find(sha256); it != names.end()) found = it->second;
    }
    // ref() takes the same non-recursive mutex, so the block above must have released it first or
    // this call would deadlock.
    return {found, ref(sha256)};
  }
  // Follows the steps the test feeds; "complete" writes a file of the asked size.
  platform::Async<std::filesystem::path> fetch(std::string sha256, std::int64_t size, Progress progress,
                                               ShouldStop shouldStop) override {
    {
      // Recorded before the first step is awaited, so a test can see the request while the
      // transfer hangs. The guard ends before the wait, leaving the lock free for other calls.
      std::lock_guard g(lock);
      fetches.emplace_back(sha256, size);
    }
    for (;;) {
      auto step = co_await steps.next();
      // An ended stream gives an empty step; throwing stops a transfer that would otherwise have
      // no way to finish.
      if (!step) throw registry::RegistryError::registry("the test ended");
      switch (step->kind) {
        case FetchStep::Kind::progress:
          progress(step->frac);
          break;
        case FetchStep::Kind::stopCheck:
          // shouldStop() is asked only at these steps, so a cancellation takes effect exactly
          // where the test feeds one; a false answer just moves on to the next step.
          if (shouldStop()) throw registry::RegistryError::cancelled("the download of " + sha256.substr(0, 16) + " was cancelled");
          break;
        case FetchStep::Kind::fail:
          throw *step->error;
        case FetchStep::Kind::complete: {
          auto path = layout_.modelPath(sha256);
          // A size of 4 writes "mmmm": the length is right, but the contents have no relation to
          // sha256. The temporary stream closes at the end of the statement, so the file is
          // complete before its path is returned.
          std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'm');
          co_return path;
        }
      }
    }
  }
  platform::Async<std::string> importModelFile(std::filesystem::path file, std::optional<std::string>,
                                               Progress progress) override {
    // Progress comes before the error check, so a failing import still reports its fractions, but
    // only a successful one is added to `imports`.
    for (double f : importFractions) progress(f);
    if (importError) throw *importError;
    std::lock_guard g(lock);
    imports.push_back(file);
    co_return importDigest;
  }
  InventoryEvent inventory(const std::optional<std::string>& tag, const std::string& suffix,
                           const std::optional<std::string>& loaded) override {
    InventoryEvent event;
    {
      std::lock_guard g(lock);
      ++inventoryCalls;
      lastInventoryArgs = {tag.value_or(""), suffix};
      event.loaded = loaded;
      // The counter was just raised, so the first snapshot shows 1 free byte and the second 2.
      event.disk.freeBytes = inventoryCalls;  // tells snapshots apart, in the order they were read
    }
    // Runs with the lock released, so the callback may block or call the registry itself. The
    // event is already filled, so changes made meanwhile do not reach it.
    if (whileReading) whileReading();
    return event;
  }
  void remove(const std::string& sha256, bool artifacts, bool model) override {
    // Thrown before anything is deleted or recorded, so a failed removal leaves files and
    // `removals` untouched.
    if (removeError) throw *removeError;
    if (artifacts) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(layout_.engines(), ec)) {
        // Artifacts belong to a model when their names start with the first 16 characters of its
        // digest. If the engines folder cannot be opened, the error code makes the loop run zero
        // times.
        if (e.path().filename().string().rfind(sha256.substr(0, 16), 0) == 0) std::filesystem::remove_all(e.path(), ec);
      }
    }
    if (model) std::filesystem::remove(layout_.modelPath(sha256));
    std::lock_guard g(lock);
    removals.push_back({sha256, artifacts, model});
  }

  std::mutex lock;
  std::optional<CatalogEvent> cached;
  CatalogEvent fetchedCatalog;
  std::vector<std::pair<bool, double>> catalogCalls;
  std::map<std::string, std::pair<std::string, std::int64_t>> pointers;
  std::map<std::string, std::int64_t> sizes;
  std::map<std::string, std::string> refs;
  std::map<std::string, std::string> names;
  std::vector<std::pair<std::string, std::int64_t>> fetches;
  platform::AsyncStream<FetchStep> steps;
  std::vector<double> importFractions;
  std::optional<registry::RegistryError> importError;
  std::string importDigest;
  std::vector<std::filesystem::path> imports;
  int inventoryCalls = 0;
  // Runs once each inventory is read, before it is returned (a disk that takes its time).
  std::function<void()> whileReading;
  std::pair<std::string, std::string> lastInventoryArgs;
  struct Removal {
    std::string sha256;
    bool artifacts, model;
    bool operator==(const Removal&) const = default;
  };
  std::vector<Removal> removals;
  std::optional<registry::RegistryError> removeError;

 private:
  registry::CacheLayout layout_;
};

}  // namespace torvane::server::testing
