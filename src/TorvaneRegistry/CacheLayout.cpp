/*
 * Names, finds and clears the files of the model cache. File names carry the state: a digest, the
 * stage of a transfer and often the writer's process id, which the sweeps parse back to tell
 * leftovers from work still under way, so a name's builder and its parser must change together.
 * Engine artifacts come in pairs with a JSON sidecar, and an entry counts only when both are
 * there. Nothing is held in memory between calls; each one lists the folders afresh.
 */
#include "TorvaneRegistry/CacheLayout.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/RegistryError.h"
#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Uuid.h"

namespace torvane::registry {

double secondsSince1970() {
  const auto since = platform::Clock::current().now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

// --- PythonPath

std::string PythonPath::path(const Path& url) {
  // Works on the text alone, so symbolic links are not resolved: "a/b/../c/" becomes "a/c".
  std::string text = url.lexically_normal().string();
  while (text.size() >= 2 && text.back() == '/') text.pop_back();
  return text;
}

namespace {

// Byte offset of the last "." when it is neither the first nor the last character.
std::optional<std::size_t> suffixStart(std::string_view name) {
  // "x.tar.gz" splits before ".gz", while ".onnx" and "x." have no suffix and are all stem.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return dot;
}

}  // namespace

std::string PythonPath::suffix(std::string_view name) {
  auto at = suffixStart(name);
  return at ? std::string(name.substr(*at)) : std::string();
}

std::string PythonPath::stem(std::string_view name) {
  auto at = suffixStart(name);
  return std::string(at ? name.substr(0, *at) : name);
}

// Replaces just the last suffix, and appends when the name has none: "a.b.c" with ".json" gives
// "a.b.json".
std::string PythonPath::withSuffix(std::string_view name, std::string_view suffix) { return stem(name) + std::string(suffix); }

// --- CacheLayout

Path CacheLayout::defaultRoot() { return platform::appFolder(platform::AppFolder::data) / "Torvane" / "cache"; }

bool CacheLayout::isLowercaseHex(std::string_view text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The path builders call this before they cut or join the digest, so the text has all the digits
// they take and no "/" can reach a file name.
void CacheLayout::validate(const std::string& sha256) {
  if (!isSHA256(sha256)) throw RegistryError::invalidIdentity();
}

Path CacheLayout::modelPath(const std::string& sha256) const {
  validate(sha256);
  // Digests that share their first 16 digits share this file name. Upload and arrival names carry
  // all 64, which lets restoreArrivals() read the digest back.
  return models() / (sha256.substr(0, 16) + ".onnx");
}

Path CacheLayout::uploadPath(const std::string& sha256) const {
  validate(sha256);
  return models() / ("." + sha256 + ".upload");
}

namespace {

constexpr std::string_view arrivalSuffix = ".arrived";

}  // namespace

Path CacheLayout::arrivalPath(const std::string& sha256) const {
  validate(sha256);
  // The process id tells restoreArrivals() whether the writer still runs; the random part keeps
  // apart two arrivals of one digest in the same process.
  return models() / ("." + sha256 + "." + std::to_string(::getpid()) + "-" +
                     platform::Uuid::random().uuidString().substr(0, 8) + std::string(arrivalSuffix));
}

Path CacheLayout::failurePath(const std::string& sha256) const { return Path(modelPath(sha256).string() + ".failed"); }

std::optional<LastLoaded> CacheLayout::lastLoaded() const {
  auto value = Files::readJSON(lastLoadedURL());
  if (!value) return std::nullopt;
  const JSON* sha = (*value)["sha256"];
  if (!sha || !sha->string()) return std::nullopt;
  const JSON* skip = (*value)["frame_skip"];
  auto frameSkip = skip ? skip->pythonInt() : std::nullopt;
  // A record counts only as a whole: a missing or unusable frame skip or digest gives none, like a
  // missing file.
  if (!frameSkip || !isSHA256(*sha->string())) return std::nullopt;
  return LastLoaded{*sha->string(), *frameSkip};
}

namespace {

constexpr std::string_view buildPrefix = "tmp";

// The build folders in `engines`, by name.
std::vector<std::string> buildFolders(const Path& engines) {
  std::vector<std::string> found;
  for (const std::string& name : Files::names(engines)) {
    if (name.rfind(buildPrefix, 0) != 0) continue;
    if (auto s = Files::status(engines / name); s && s->isDirectory) found.push_back(name);
  }
  return found;
}

}  // namespace

std::optional<long> CacheLayout::buildWriter(std::string_view name) {
  if (name.rfind(buildPrefix, 0) != 0) return std::nullopt;
  return platform::processIdIn(name.substr(buildPrefix.size()));
}

void CacheLayout::sweepTemp(double maxAge) const {
  const double now = secondsSince1970();
  for (const std::string& name : buildFolders(engines())) {
    const Path folder = engines() / name;
    // A name with a writer is judged by that process alone, so a long build is not removed for its
    // age while it runs.
    if (auto writer = buildWriter(name)) {
      if (platform::processHasEnded(*writer)) Files::removeItem(folder);
      continue;
    }
    auto s = Files::status(folder);
    if (s && now - s->modified >= maxAge) Files::removeItem(folder);
  }
}

std::int64_t CacheLayout::buildBytes() const {
  std::int64_t total = 0;
  for (const std::string& name : buildFolders(engines())) {
    // The sum stays at the largest value instead of overflowing, and a negative size counts as
    // zero.
    total = platform::checkedAdd<std::int64_t>(total, std::max<std::int64_t>(Files::size(engines() / name), 0))
                .value_or(std::numeric_limits<std::int64_t>::max());
  }
  return total;
}

namespace {

struct PartialUpload {
  Path file;
  Files::Status status;
};

// The partial uploads in `models`, oldest first.
std::vector<PartialUpload> partialUploads(const Path& models) {
  constexpr std::string_view suffix = ".upload";
  std::vector<PartialUpload> found;
  for (const std::string& name : Files::names(models)) {
    // Needs at least one character between the leading "." and ".upload". The digest itself is not
    // checked here, so a malformed name is also swept and counted.
    if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) continue;
    const Path file = models / name;
    auto s = Files::status(file);
    if (s && !s->isDirectory) found.push_back({file, *s});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const PartialUpload& a, const PartialUpload& b) { return a.status.modified < b.status.modified; });
  return found;
}

}  // namespace

void CacheLayout::sweepUploads(double maxAge) const {
  const double now = secondsSince1970();
  for (const auto& upload : partialUploads(models())) {
    if (now - upload.status.modified >= maxAge) Files::removeItem(upload.file);
  }
}

void CacheLayout::boundUploads(std::size_t count, std::int64_t bytes, const std::optional<Path>& keep) const {
  std::vector<PartialUpload> uploads = partialUploads(models());
  // Paths are compared as they are spelled, so `keep` should come from uploadPath() of the same
  // layout.
  std::erase_if(uploads, [&](const PartialUpload& upload) { return keep && upload.file == *keep; });
  std::int64_t total = 0;
  for (const auto& upload : uploads) {
    total = platform::checkedAdd<std::int64_t>(total, std::max<std::int64_t>(upload.status.size, 0))
                .value_or(std::numeric_limits<std::int64_t>::max());
  }
  // With sizes 40, 50 and 60, oldest first, a count of 2 and 100 bytes: the first goes for the
  // count (110 bytes left), the second for the bytes (60 left), and the third stays.
  for (std::size_t i = 0; i < uploads.size() && (uploads.size() - i > count || total > bytes); ++i) {
    Files::removeItem(uploads[i].file);
    // Clamped just as in the sum above, so that a negative size does not raise the total.
    total -= std::max<std::int64_t>(uploads[i].status.size, 0);
  }
}

namespace {

constexpr std::string_view partSuffix = ".part";

// The process id in a temporary name "<model>.<pid>-<token>.part"; nothing in an older name.
std::optional<long> partWriter(std::string_view name) {
  // The caller must have checked that the name ends with ".part", since remove_suffix may not cut
  // more than there is. From "m.onnx.4321-ab.part" the text after the last remaining dot is
  // "4321-ab".
  name.remove_suffix(partSuffix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return platform::processIdIn(name.substr(dot + 1));
}

}  // namespace

void CacheLayout::sweepParts() const {
  for (const std::string& name : Files::names(models())) {
    if (name.size() <= partSuffix.size() || !name.ends_with(partSuffix)) continue;
    auto writer = partWriter(name);
    // A name without a writer has no process to wait for and is removed at once, whatever its age.
    if (writer && !platform::processHasEnded(*writer)) continue;
    auto s = Files::status(models() / name);
    if (s && s->isFile) Files::removeItem(models() / name);
  }
}

void CacheLayout::restoreArrivals() const {
  for (const std::string& name : Files::names(models())) {
    // "." + 64 digits + "." + writer + ".arrived"
    if (name.size() <= 66 + arrivalSuffix.size() || name.front() != '.' || name[65] != '.' || !name.ends_with(arrivalSuffix)) {
      continue;
    }
    const std::string sha256 = name.substr(1, 64);
    // The "." and 64 digits fill positions 0 to 64 and the second "." is at 65, so the writer
    // starts at 66. An arrival whose writer cannot be read is treated like one whose process has
    // ended.
    auto writer = platform::processIdIn(std::string_view(name).substr(66));
    if (!isSHA256(sha256) || (writer && !platform::processHasEnded(*writer))) continue;
    const Path arrival = models() / name;
    auto s = Files::status(arrival);
    if (!s || !s->isFile) continue;
    // With the model already under its final name the arrival is a spare copy; otherwise it
    // becomes a partial upload again.
    if (Files::isFile(modelPath(sha256))) {
      Files::removeItem(arrival);
    } else {
      // The error code keeps one failed rename from ending the loop; that arrival keeps its name
      // and a later call can try it again.
      std::error_code ec;
      std::filesystem::rename(arrival, uploadPath(sha256), ec);
    }
  }
}

std::int64_t CacheLayout::partialBytes() const {
  std::int64_t total = 0;
  auto add = [&total](std::int64_t size) {
    total = platform::checkedAdd<std::int64_t>(total, std::max<std::int64_t>(size, 0))
                .value_or(std::numeric_limits<std::int64_t>::max());
  };
  for (const std::string& name : Files::names(models())) {
    if (!(name.size() > partSuffix.size() && name.ends_with(partSuffix)) &&
        !(name.front() == '.' && name.ends_with(arrivalSuffix))) {
      continue;
    }
    if (auto s = Files::status(models() / name); s && s->isFile) add(s->size);
  }
  return total;
}

void CacheLayout::makeRegistryDirectories() const {
  for (const Path& folder : {registry(), models()}) {
    // Each folder has its own try, so a failure on the first does not skip the second.
    try {
      Files::makeDirectory(folder);
    } catch (...) {
    }
  }
}

// --- CacheEntry

bool CacheEntry::exists() const { return Files::exists(path) && Files::isFile(metaPath); }

void CacheEntry::remove() const {
  // The artifact goes first: a stop between the two steps leaves a lone sidecar, which exists()
  // rejects and sweepUnsealed() clears.
  Files::removeItem(path);
  try {
    Files::removeFile(metaPath);
  } catch (...) {
  }
}

// --- EngineCache

EngineCache::EngineCache(CacheLayout layout, std::string tag, std::string suffix, std::string backend)
    : layout_(std::move(layout)), tag_(std::move(tag)), suffix_(std::move(suffix)), backend_(std::move(backend)) {
  for (const Path& folder : {layout_.engines(), layout_.models()}) {
    try {
      Files::makeDirectory(folder);
    } catch (...) {
    }
  }
}

std::string EngineCache::key(const std::string& sha256) const {
  CacheLayout::validate(sha256);
  // The tag keeps artifacts built from one model under different tags apart in the shared engines
  // folder.
  return sha256.substr(0, 16) + "." + tag_;
}

CacheEntry EngineCache::entry(const std::string& sha256) const {
  const std::string k = key(sha256);
  return CacheEntry{layout_.engines() / (k + suffix_), layout_.engines() / (k + ".json")};
}

std::vector<std::string> EngineCache::inventory() const {
  std::vector<std::string> found;
  for (const std::string& name : Files::names(layout_.engines())) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const Path sidecar = layout_.engines() / name;
    auto value = Files::readJSON(sidecar);
    if (!value) continue;
    const JSON* spec = (*value)["spec"];
    const JSON* sha = spec && spec->object() ? (*spec)["sha256"] : nullptr;
    if (!sha || !sha->string() || !CacheLayout::isSHA256(*sha->string())) continue;
    const CacheEntry candidate = entry(*sha->string());
    // The digest must lead back to this very sidecar. One written under another tag gives a
    // different path here and is skipped, which limits the result to this cache's tag.
    if (candidate.metaPath != sidecar || !candidate.exists()) continue;
    found.push_back(*sha->string());
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

void EngineCache::rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const {
  try {
    // lastLoaded() reads back the digest and the frame skip, but not the backend. A failed write
    // is ignored, so loading an engine does not depend on the record.
    Files::writeJSON(JSON(JSONObject{{"sha256", sha256}, {"frame_skip", frameSkip}, {"backend", backend_}}), layout_.lastLoadedURL());
  } catch (...) {
  }
}

void EngineCache::prune(int keep, const std::optional<Path>& protect, const std::optional<Path>& spare) const {
  const std::optional<std::string> protectedText = protect ? std::optional(PythonPath::path(*protect)) : std::nullopt;
  const std::optional<std::string> sparedText = spare ? std::optional(PythonPath::path(*spare)) : std::nullopt;
  std::vector<std::pair<Path, double>> artifacts;
  // `spare` takes a place only when it is found among these artifacts, whereas `protect` takes one
  // whenever it is given. If both name the same path, the check for `protect` comes first and just
  // one place is used.
  bool spared = false;
  for (const std::string& name : Files::names(layout_.engines())) {
    if (name.size() < suffix_.size() || name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) continue;
    const Path artifact = layout_.engines() / name;
    if (protectedText && *protectedText == PythonPath::path(artifact)) continue;
    if (sparedText && *sparedText == PythonPath::path(artifact)) {
      spared = true;
      continue;
    }
    auto s = Files::status(artifact);
    // An artifact whose status cannot be read gets time 0, sorts as the oldest and is among the
    // first to go.
    artifacts.emplace_back(artifact, s ? s->modified : 0.0);
  }
  std::stable_sort(artifacts.begin(), artifacts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Keeping 3 with both `protect` and a found `spare` leaves one place for the newest of the rest.
  // The floor of zero matters because a negative number cast to size_t would be huge and nothing
  // would be removed.
  const std::size_t places = static_cast<std::size_t>(std::max(0, keep - (protect ? 1 : 0) - (spared ? 1 : 0)));
  for (std::size_t i = places; i < artifacts.size(); ++i) {
    const Path& artifact = artifacts[i].first;
    // This matches the sidecar path from entry() as long as the backend's suffix is a single
    // extension with one leading dot.
    const Path sidecar = artifact.parent_path() / PythonPath::withSuffix(artifact.filename().string(), ".json");
    CacheEntry{artifact, sidecar}.remove();
  }
}

void EngineCache::sweepUnsealed() const {
  const std::vector<std::string> names = Files::names(layout_.engines());
  for (const std::string& name : names) {
    const Path item = layout_.engines() / name;
    if (name.size() > suffix_.size() && name.ends_with(suffix_)) {
      if (!Files::isFile(layout_.engines() / PythonPath::withSuffix(name, ".json"))) Files::removeItem(item);
      continue;
    }
    if (!name.ends_with(".json") || !Files::isFile(item)) continue;
    // Its artifact, of any backend: the sidecar's stem, a dot and the backend's suffix.
    const std::string stem = PythonPath::stem(name) + ".";
    bool beside = false;
    // The binary search needs `names` in codePointOrder. Names that start with the stem then stand
    // together, so the scan can stop at the first that does not.
    for (auto it = std::lower_bound(names.begin(), names.end(), stem, Files::codePointOrder);
         it != names.end() && it->starts_with(stem); ++it) {
      // The sidecar starts with its own stem too and must not count as its own artifact.
      beside = beside || *it != name;
    }
    if (!beside) Files::removeItem(item);
  }
}

}  // namespace torvane::registry
