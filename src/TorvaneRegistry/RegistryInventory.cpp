// What the model cache holds, and removal of a model's artifacts and file.
#include <system_error>

#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneRegistry/RegistryLog.h"
#include "platform/Files.h"

namespace torvane::registry {

namespace {

bool endsWith(const std::string& text, std::string_view tail) {
  // The length check comes first, because the subtraction would wrap around for a text shorter
  // than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// compare clips the range to the text's length, so a text shorter than `head` simply compares
// unequal.
bool startsWith(const std::string& text, std::string_view head) { return text.compare(0, head.size(), head) == 0; }

std::optional<std::string> optionalString(const JSON* value) {
  // A missing value and a JSON null both become nullopt; other values are turned into text.
  if (!value || value->isNull()) return std::nullopt;
  return value->pythonString();
}

// The "spec" "sha256" of a sidecar when it is a model identity.
std::optional<std::string> sidecarIdentity(const JSON& sidecar) {
  const JSON* spec = sidecar["spec"];
  const JSON* sha = spec ? (*spec)["sha256"] : nullptr;
  if (!sha || !sha->string() || !CacheLayout::isSHA256(*sha->string())) return std::nullopt;
  return *sha->string();
}

}  // namespace

// Maps the first 16 digits of each digest to the full 64, since cache file names carry only the
// short form. Sources are read in turn, and a later one replaces an earlier entry with the same
// prefix.
std::map<std::string, std::string> Registry::knownSHAs() {
  std::map<std::string, std::string> known;
  if (auto index = modelIndex()) {
    for (const auto& [sha, size] : index->sizes) known[sha.substr(0, 16)] = sha;
  }
  for (const LocalModel& record : localModels()) {
    if (CacheLayout::isSHA256(record.sha256)) known[record.sha256.substr(0, 16)] = record.sha256;
  }
  for (const std::string& name : Files::names(layout_.engines())) {
    if (!endsWith(name, ".json")) continue;
    auto sidecar = Files::readJSON(layout_.engines() / name);
    if (!sidecar) continue;
    if (auto sha = sidecarIdentity(*sidecar)) known[sha->substr(0, 16)] = *sha;
  }
  // A model the engine could not prepare (one the zavod uploaded has no other record).
  for (const std::string& name : Files::names(layout_.models())) {
    if (!endsWith(name, ".onnx.failed")) continue;
    auto record = Files::readJSON(layout_.models() / name);
    const JSON* sha = record ? (*record)["sha256"] : nullptr;
    // The digest inside the record must agree with the file's own name: a record in
    // "0123456789abcdef.onnx.failed" counts only if its digest starts with those 16 digits.
    if (sha && sha->string() && CacheLayout::isSHA256(*sha->string()) && startsWith(name, sha->string()->substr(0, 16) + ".")) {
      known[sha->string()->substr(0, 16)] = *sha->string();
    }
  }
  return known;
}

// Tries the suffixes listed for the backend first, then falls back to the first listed entry that
// shares the key, which also covers a sidecar with an empty or unlisted backend.
std::optional<Path> Registry::artifactPath(const std::string& key, const std::string& backend, const std::string& sidecar,
                                           const std::vector<std::string>& engineNames) const {
  for (const auto& [name, suffix] : artifactSuffixes()) {
    if (name != backend) continue;
    const Path candidate = layout_.engines() / (key + suffix);
    if (Files::exists(candidate)) return candidate;
  }
  for (const std::string& name : engineNames) {
    // The dot keeps key "0123456789abcdef.t1" from matching "0123456789abcdef.t10.bin". The
    // sidecar shares the key as well, so it is excluded by name.
    if (name != sidecar && startsWith(name, key + ".")) return layout_.engines() / name;
  }
  return std::nullopt;
}

// Gives nullopt when the sidecar is not a readable object, holds no valid digest or has no
// artifact beside it; inventory then leaves it out of both the list and the total.
std::optional<InventoryArtifact> Registry::artifactEntry(const std::string& sidecar, const std::vector<std::string>& engineNames,
                                                         const std::optional<std::string>& tag,
                                                         const std::string& suffix) const {
  auto value = Files::readJSON(layout_.engines() / sidecar);
  if (!value || !value->object()) return std::nullopt;
  auto sha = sidecarIdentity(*value);
  if (!sha) return std::nullopt;
  const JSON& meta = *value;
  const std::string key = PythonPath::stem(sidecar);
  const JSON* backendValue = meta["backend"];
  const std::string backend = backendValue && backendValue->truthy() ? backendValue->pythonString() : std::string();
  auto path = artifactPath(key, backend, sidecar, engineNames);
  if (!path) return std::nullopt;
  const JSON* runtime = nullptr;
  // The first truthy entry in this order wins. "trt_version" is consulted only when none of the
  // three is set, and if it is missing too the version stays empty.
  for (const char* runtimeKey : {"onnxruntime", "tinygrad", "litert"}) {
    const JSON* candidate = meta[runtimeKey];
    if (candidate && candidate->truthy()) {
      runtime = candidate;
      break;
    }
  }
  if (!runtime) runtime = meta["trt_version"];
  InventoryArtifact artifact;
  artifact.sha256 = *sha;
  artifact.key = key;
  artifact.path = PythonPath::path(*path);
  artifact.bytes = Files::size(*path);
  artifact.backend = backend;
  artifact.runtimeVersion = optionalString(runtime);
  const JSON* device = meta["device"];
  artifact.device = device && device->truthy() ? device->pythonString() : std::string();
  artifact.builtAt = optionalString(meta["built_at"]);
  if (const JSON* seconds = meta["build_seconds"]) artifact.buildSeconds = seconds->pythonNumber();
  const JSON* spec = meta["spec"];
  if (spec && spec->truthy()) artifact.checkpoint = optionalString((*spec)["checkpoint"]);
  // All three must hold: a tag was given, the key is the digest prefix plus that tag, and the file
  // has the wanted suffix. For tag "t1" and a digest starting 0123456789abcdef, the key must be
  // "0123456789abcdef.t1".
  artifact.current = tag && key == sha->substr(0, 16) + "." + *tag && endsWith(path->filename().string(), suffix);
  return artifact;
}

InventoryEvent Registry::inventory(const std::optional<std::string>& artifactTag, const std::string& artifactSuffix,
                                   const std::optional<std::string>& loaded) {
  // Both lookups are built once before the loop, as knownSHAs reads every sidecar and failure
  // record.
  const auto known = knownSHAs();
  const auto names = nameLookup();
  InventoryEvent event;
  event.loaded = loaded;
  for (const std::string& file : Files::names(layout_.models())) {
    if (!endsWith(file, ".onnx")) continue;
    const std::string stem = PythonPath::stem(file);
    // Other .onnx files in the folder are not listed as models, since their names are not a digest
    // prefix.
    if (!CacheLayout::isLowercaseHex(stem, 16)) continue;
    const Path path = layout_.models() / file;
    auto status = Files::status(path);
    // The file may have gone since the folder was listed.
    if (!status) continue;
    auto full = known.find(stem);
    InventoryModel model;
    // Without a known full digest the model is still listed, under its 16 digits. The name lookup
    // below needs all 64, so such a model gets neither name nor ref from it.
    model.sha256 = full == known.end() ? stem : full->second;
    model.bytes = status->size;
    model.path = PythonPath::path(path);
    if (model.sha256.size() == 64) std::tie(model.name, model.ref) = names(model.sha256);
    if (auto record = Files::readJSON(Path(path.string() + ".failed"))) {
      const JSON* reason = (*record)["reason"];
      if (reason && reason->string() && !reason->string()->empty()) model.failure = *reason->string();
    }
    event.disk.modelsBytes += model.bytes;
    event.models.push_back(std::move(model));
  }
  // What transfers under way hold counts too (their rows show them); a partial upload kept for
  // the zavod's next link shows on no row, and is left out.
  event.disk.modelsBytes += layout_.partialBytes();
  // One listing serves every sidecar, so artifactPath does not read the folder again for each.
  const std::vector<std::string> engineNames = Files::names(layout_.engines());
  for (const std::string& name : engineNames) {
    if (!endsWith(name, ".json")) continue;
    if (auto artifact = artifactEntry(name, engineNames, artifactTag, artifactSuffix)) {
      event.disk.enginesBytes += artifact->bytes;
      event.artifacts.push_back(std::move(*artifact));
    }
  }
  // A build under way (or one a kill left, until the next sweep) takes room on the disk too.
  event.disk.enginesBytes += layout_.buildBytes();
  if (auto last = layout_.lastLoaded()) event.lastLoaded = last->sha256;
  // Free space that cannot be determined is reported as 0.
  event.disk.freeBytes = Files::freeBytes(layout_.root()).value_or(0);
  return event;
}

// Removes artifacts, the model or both. An artifact file that cannot be removed is logged and the
// rest go on, while a failure on the model's own files throws.
void Registry::remove(const std::string& sha256, bool artifacts, bool model) {
  CacheLayout::validate(sha256);
  // Sixteen digits and the dot match the model's artifacts and sidecars whatever their tag.
  const std::string prefix = sha256.substr(0, 16) + ".";
  if (artifacts) {
    for (const std::string& name : Files::names(layout_.engines())) {
      if (!startsWith(name, prefix)) continue;
      const Path entry = layout_.engines() / name;
      if (Files::isDirectory(entry)) {
        Files::removeItem(entry);
        continue;
      }
      try {
        Files::removeFile(entry);
      } catch (const std::system_error&) {
        registryLog().error("could not remove {}", platform::shownPath(entry));
      }
    }
    // Clears the last-loaded note only if it names this model. A failure here is ignored, so it
    // does not block the model's removal.
    if (auto last = layout_.lastLoaded(); last && last->sha256 == sha256) {
      try {
        Files::removeFile(layout_.lastLoadedURL());
      } catch (...) {
      }
    }
  }
  if (!model) return;
  const Path modelFile = layout_.modelPath(sha256);
  // The model file, why it could not be prepared, then every temporary file a copy or download
  // of it left.
  std::vector<Path> doomed{modelFile, Path(modelFile.string() + ".part"), layout_.failurePath(sha256)};
  for (const std::string& name : Files::names(layout_.models())) {
    if (LFS::isPartOf(name, modelFile)) doomed.push_back(layout_.models() / name);
  }
  for (const Path& path : doomed) {
    try {
      // The first failure ends the call before the import records are touched, so the model's
      // record is kept.
      Files::removeFile(path);
    } catch (const std::system_error& e) {
      throw RegistryError::registry("could not remove " + platform::shownPath(modelFile) + ": " + e.code().message());
    }
  }
  {
    // This mutex has its own scope, so it is released before lock_ is taken and the two are never
    // held together here.
    std::lock_guard guard(verifiedMutex_);
    verified_.erase(modelFile.string());
  }
  // Covers the read and the rewrite together, as in record, so an import running at the same time
  // does not lose its entry.
  std::lock_guard guard(lock_);
  std::vector<JSONObject> records = localRecordsToRewrite();
  JSON::Array kept;
  bool dropped = false;
  for (JSONObject& record : records) {
    const JSON* sha = record.get("sha256");
    if (sha && sha->string() && *sha->string() == sha256) {
      dropped = true;
      continue;
    }
    kept.emplace_back(std::move(record));
  }
  // A model without an import record leaves the records file unwritten.
  if (!dropped) return;
  try {
    Files::writeJSON(JSON(std::move(kept)), layout_.localModelsURL());
  } catch (const std::exception& e) {
    throw RegistryError::registry("could not update the import records: " + std::string(e.what()));
  }
}

}  // namespace torvane::registry
