/*
 * Maps a model's digest to file names under the root and keeps those folders tidy. An artifact and
 * its JSON sidecar share a key made of the first 16 digest digits and the backend's tag, and
 * entry() is the one place that builds it. inventory() goes the other way, from sidecars to
 * digests, and checks its finds against entry(). Upkeep ignores file errors, while a malformed
 * digest throws.
 */
#include "TorvaneServer/ServerCache.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "TorvaneServer/ArtifactFiles.h"
#include "platform/Json.h"

namespace torvane::server {

namespace fs = std::filesystem;

namespace {

bool isLowerHex(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool isSHA256(const std::string& text) { return isLowerHex(text, 64); }
bool isRef(const std::string& text) { return isLowerHex(text, 40); }

// The artifact's own link is not followed, so a dangling one still counts as present, whereas the
// sidecar must lead to a regular file.
bool CacheEntry::exists() const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && fs::is_regular_file(metaPath, ec);
}

// The artifact goes first: if the process ends between the two steps, the sidecar left over does
// not make exists() true.
void CacheEntry::remove() const {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::remove(metaPath, ec);
}

ServerCache::ServerCache(fs::path root, std::shared_ptr<EngineBackend> backend, int keep)
    : root_(std::move(root)), backend_(std::move(backend)), keep_(keep) {
  fs::create_directories(modelsFolder());
  fs::create_directories(enginesFolder());
}

CacheEntry ServerCache::entry(const std::string& sha256) const {
  if (!isSHA256(sha256)) throw HostError::invalid("model identity must be a lowercase SHA-256 digest");
  // With tag "t" and suffix ".s", a digest starting 0123456789abcdef gives 0123456789abcdef.t.s
  // and the sidecar 0123456789abcdef.t.json.
  std::string key = sha256.substr(0, 16) + "." + backend_->tag();
  return {enginesFolder() / (key + backend_->suffix()), enginesFolder() / (key + ".json")};
}

fs::path ServerCache::modelPath(const std::string& sha256) const {
  if (!isSHA256(sha256)) throw HostError::invalid("model identity must be a lowercase SHA-256 digest");
  return modelsFolder() / (sha256.substr(0, 16) + ".onnx");
}

std::optional<std::pair<std::string, std::int64_t>> ServerCache::lastLoaded() const {
  try {
    auto v = platform::json::parse(platform::readFile(root_ / "last-loaded.json"));
    auto sha = v.at("sha256").get<std::string>();
    const auto& skip = v.at("frame_skip");
    // A missing member or a wrong type throws and also ends as no record; a fractional frame skip
    // such as 4.0 is refused here.
    if (!isSHA256(sha) || !skip.is_number_integer()) return std::nullopt;
    return std::make_pair(sha, skip.get<std::int64_t>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ServerCache::rememberLoaded(const std::string& sha256, std::int64_t frameSkip) const {
  platform::json::Value v = platform::json::Value::object();
  v["sha256"] = sha256;
  v["frame_skip"] = frameSkip;
  v["backend"] = backend_->name();
  try {
    platform::writeFileAtomically(root_ / "last-loaded.json", platform::json::write(v));
  } catch (const std::exception&) {
  }
}

void ServerCache::prune(const fs::path& protect) const {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> artifacts;
  std::string suffix = "." + backend_->tag() + backend_->suffix();
  for (const auto& e : fs::directory_iterator(enginesFolder(), ec)) {
    std::string name = e.path().filename().string();
    // The name must end in this backend's tag and suffix and have something before them, so
    // artifacts of other tags stay.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (e.path() == protect) continue;
    artifacts.emplace_back(fs::last_write_time(e.path(), ec), e.path());
  }
  // Newest first, so everything from index `keep` on is the oldest. With a keep count of 3, the
  // protected artifact and the two newest others stay; with 1 or less, only the protected one.
  std::sort(artifacts.begin(), artifacts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The protected artifact counts as one of those kept.
  std::size_t keep = keep_ > 1 ? static_cast<std::size_t>(keep_ - 1) : 0;
  for (std::size_t i = keep; i < artifacts.size(); ++i) {
    fs::remove_all(artifacts[i].second, ec);
    fs::remove(Artifact::sidecarURL(artifacts[i].second), ec);
  }
}

void ServerCache::sweepTemp(double maxAge) const {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (const auto& e : fs::directory_iterator(enginesFolder(), ec)) {
    // Searching backwards from position 0 matches at the start only: "tmp-a" qualifies, "a.tmp"
    // does not.
    if (e.path().filename().string().rfind("tmp", 0) != 0) continue;
    auto age = std::chrono::duration<double>(now - fs::last_write_time(e.path(), ec)).count();
    // The age limit spares folders that a build may still be writing.
    if (age >= maxAge) fs::remove_all(e.path(), ec);
  }
}

std::vector<std::string> ServerCache::inventory() const {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(enginesFolder(), ec)) {
    const fs::path& sidecar = e.path();
    if (sidecar.extension() != ".json") continue;
    try {
      auto spec = platform::json::parse(platform::readFile(sidecar)).at("spec");
      auto sha = spec.at("sha256").get<std::string>();
      if (!isSHA256(sha)) continue;
      CacheEntry candidate = entry(sha);
      // The file name holds only part of the digest, so the full one is read from the sidecar.
      // Rebuilding the entry from it drops sidecars of other backends and those whose name does
      // not fit their content.
      if (candidate.metaPath == sidecar && candidate.exists()) found.push_back(sha);
    } catch (const std::exception&) {
    }
  }
  // unique() drops neighbouring duplicates only, so the list is sorted first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace torvane::server
