#pragma once
// The model server's cache under one root: model files, engine artifacts with their sidecars,
// the registry's own files and the record of the engine loaded last.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::registry {

using Path = std::filesystem::path;

// Path texts with the stems and suffixes that Python's pathlib gives.
struct PythonPath {
  // The normalised path text without trailing "/" (a lone "/" stays).
  static std::string path(const Path& url);
  // From the last "." of the name when that "." is neither its first nor its last character.
  static std::string suffix(std::string_view name);
  static std::string stem(std::string_view name);
  static std::string withSuffix(std::string_view name, std::string_view suffix);
};

struct LastLoaded {
  std::string sha256;
  std::int64_t frameSkip = 0;
  bool operator==(const LastLoaded&) const = default;
};

class CacheLayout {
 public:
  explicit CacheLayout(Path root) : root_(std::move(root)) {}
  // The app's cache root when none is configured: its data folder + "Torvane/cache".
  static Path defaultRoot();

  const Path& root() const { return root_; }
  Path models() const { return root_ / "models"; }
  Path engines() const { return root_ / "engines"; }
  Path registry() const { return root_ / "registry"; }
  Path indexURL() const { return registry() / "index.json"; }
  Path localModelsURL() const { return registry() / "local-models.json"; }
  std::vector<Path> formerRegistryFiles() const { return {registry() / "catalog.json", registry() / "pointers.json"}; }
  Path lastLoadedURL() const { return root_ / "last-loaded.json"; }
  Path pickURL() const { return root_ / "pick.json"; }

  // models/ + the first 16 digits + ".onnx"; throws RegistryError::invalidIdentity().
  Path modelPath(const std::string& sha256) const;
  // models/ + "." + the whole digest + ".upload": a model the zavod uploads in pieces, kept
  // across links until its check; throws RegistryError::invalidIdentity().
  Path uploadPath(const std::string& sha256) const;
  // models/ + "." + the whole digest + "." + this process's id + "-" + 8 hex digits + ".arrived":
  // an upload that passed its check, on its way to the model's name (and read by its build
  // meanwhile); throws RegistryError::invalidIdentity().
  Path arrivalPath(const std::string& sha256) const;
  // modelPath + ".failed": why the engine could not prepare the model, kept with its file
  // ({"sha256": the whole digest, "reason": a sentence for the person}); throws
  // RegistryError::invalidIdentity().
  Path failurePath(const std::string& sha256) const;

  static void validate(const std::string& sha256);
  static bool isSHA256(std::string_view text) { return isLowercaseHex(text, 64); }
  static bool isRef(std::string_view text) { return isLowercaseHex(text, 40); }
  static bool isLowercaseHex(std::string_view text, std::size_t count);

  std::optional<LastLoaded> lastLoaded() const;
  // The process id a build folder's name carries ("tmp<pid>-<8 hex digits>"); none in a name
  // of another form (an older version's "tmp" and 8 hex digits).
  static std::optional<long> buildWriter(std::string_view name);
  // Removes "tmp…" build folders in the engines folder left by a kill: those whose writer has
  // ended, whatever their age, and those that name no writer once `maxAge` seconds old. The
  // build folder of a running process stays.
  void sweepTemp(double maxAge) const;
  // What the build folders in the engines folder hold, in bytes.
  std::int64_t buildBytes() const;
  // Removes partial uploads in the models folder at least `maxAge` seconds old.
  void sweepUploads(double maxAge) const;
  // Removes partial uploads, oldest first (by modification time), until at most `count` are
  // left and they hold at most `bytes` together. `keep` is neither removed nor counted.
  void boundUploads(std::size_t count, std::int64_t bytes, const std::optional<Path>& keep = std::nullopt) const;
  // Removes the temporary files of downloads and imports ("….part") in the models folder whose
  // process has ended (a kill's leftovers; those of a running transfer stay).
  void sweepParts() const;
  // Gives the arrivals of processes that have ended (killed, or stopped before their arrival
  // took its place) their partial upload's name again, where the zavod's next link finds the
  // upload whole and has it checked once more; one whose model is in place already is removed.
  // Those of a running process stay.
  void restoreArrivals() const;
  // What the models folder holds of transfers under way besides whole models, in bytes: the
  // temporary files of downloads and imports, and the uploads a build reads. Partial uploads
  // kept for a later link are not counted: no model row shows them.
  std::int64_t partialBytes() const;
  // Creates the registry and models folders, ignoring failures.
  void makeRegistryDirectories() const;

  bool operator==(const CacheLayout&) const = default;

 private:
  Path root_;
};

struct CacheEntry {
  Path path;      // the artifact, a folder or a file
  Path metaPath;  // its JSON sidecar

  // Something is at `path` and `metaPath` is a regular file.
  bool exists() const;
  // The artifact, then the sidecar; failures ignored.
  void remove() const;
  bool operator==(const CacheEntry&) const = default;
};

// One backend's view of the engines folder.
class EngineCache {
 public:
  // Creates the engines and models folders, ignoring failures.
  EngineCache(CacheLayout layout, std::string tag, std::string suffix, std::string backend);

  const CacheLayout& layout() const { return layout_; }
  std::string key(const std::string& sha256) const;
  CacheEntry entry(const std::string& sha256) const;
  // The identities with a usable artifact of this tag, ascending.
  std::vector<std::string> inventory() const;
  void rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const;
  std::optional<LastLoaded> lastLoaded() const { return layout_.lastLoaded(); }
  // Removes all but the `keep` newest artifacts with this suffix; `protect` takes one place,
  // and so does `spare` (an artifact in use elsewhere), which is never removed either.
  void prune(int keep, const std::optional<Path>& protect, const std::optional<Path>& spare = std::nullopt) const;
  void sweepTemp(double maxAge) const { layout_.sweepTemp(maxAge); }
  // Removes what a kill leaves of an artifact on its way into place, which no start trusts: an
  // artifact with this suffix whose sidecar is missing (as an older version left it), and a
  // sidecar with nothing beside it under its name.
  void sweepUnsealed() const;

 private:
  CacheLayout layout_;
  std::string tag_;
  std::string suffix_;
  std::string backend_;
};

// Seconds since 1970 now, on the platform clock.
double secondsSince1970();

}  // namespace torvane::registry
