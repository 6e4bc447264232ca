#pragma once
// The manifest of an "ort" artifact folder ("sessions.json": one entry per session in chain
// order) and the backend's keys in the artifact's sidecar.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Json.h"

namespace torvane::ort {

class OrtBackend;

namespace OrtArtifact {

namespace fs = std::filesystem;

inline constexpr const char* manifestName = "sessions.json";
// The word stored under "preparer".
inline constexpr const char* preparerWord = "torvane";

using Check = std::function<std::optional<std::string>(const platform::json::Value& entry)>;

struct Opened {
  std::vector<platform::json::Value> manifest;
  platform::json::Value meta;
};

// Into a folder not yet trusted (no sidecar describes it): the file is not flushed.
void writeManifest(const std::vector<platform::json::Value>& sessions, const fs::path& folder);
// Reads and checks the manifest, the sidecar's version and the model files, then `check` on
// each entry; ArtifactInvalid on the first problem. Paths in entries must be plain names inside
// the folder.
Opened open(const fs::path& folder, std::int64_t version, const Check& check = {});
platform::json::Value meta(const OrtBackend& backend, const std::vector<platform::json::Value>& manifest,
                           const std::vector<std::string>& providers, const fs::path& model,
                           std::chrono::system_clock::time_point started);

}  // namespace OrtArtifact

}  // namespace torvane::ort
