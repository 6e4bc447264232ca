#pragma once
// What the model server keeps on the phone: model files, engine artifacts and disk use.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/JsonForm.h"

namespace torvane {

struct InventoryModel {
  std::string sha256;  // full, or the 16-digit file-name prefix when unknown
  std::int64_t bytes = 0;
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> ref;
  // Why the engine could not prepare the file when it last tried, in the app's words.
  std::optional<std::string> failure;

  const std::string& id() const { return sha256; }
  bool operator==(const InventoryModel&) const = default;
  TORVANE_JSON_FORM(InventoryModel);
};

struct InventoryArtifact {
  std::string sha256;
  std::string key;
  std::string path;
  std::int64_t bytes = 0;
  std::string backend;
  std::optional<std::string> runtimeVersion;
  std::string device;
  std::optional<std::string> builtAt;
  std::optional<double> buildSeconds;
  std::optional<std::string> checkpoint;
  bool current = false;

  const std::string& id() const { return key; }
  bool operator==(const InventoryArtifact&) const = default;
  TORVANE_JSON_FORM(InventoryArtifact);
};

struct InventoryDisk {
  std::int64_t modelsBytes = 0;
  std::int64_t enginesBytes = 0;
  std::int64_t freeBytes = 0;

  bool operator==(const InventoryDisk&) const = default;
  TORVANE_JSON_FORM(InventoryDisk);
};

struct InventoryEvent {
  std::optional<std::string> loaded;
  std::optional<std::string> lastLoaded;
  std::vector<InventoryModel> models;
  std::vector<InventoryArtifact> artifacts;
  InventoryDisk disk;

  bool operator==(const InventoryEvent&) const = default;
  TORVANE_JSON_FORM(InventoryEvent);
};

}  // namespace torvane
