#pragma once
// The model index: the models that can be fetched, references mapped to their files' pointers,
// and file sizes by digest, parsed leniently entry by entry and strictly as a whole.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneRegistry/JSON.h"
#include "TorvaneRegistry/LFS.h"

namespace torvane::registry {

struct ModelIndex {
  struct Model {
    std::string ref;
    std::string oid;
    std::int64_t size = 0;
    std::string name;
    std::string shortName;
    std::string folder;
    std::string buildTime;
    std::optional<std::int64_t> pr;
    bool is20Hz = true;
    std::string generation;
    std::string environment;
    std::string runner;
    bool operator==(const Model&) const = default;
  };

  std::vector<Model> models;
  std::map<std::string, Pointer> refs;
  std::map<std::string, std::int64_t> sizes;
  std::optional<std::string> defaultRef;
  std::vector<std::string> refOrder;

  static constexpr int schema = 1;
  static constexpr double timeout = 10;
  static constexpr double maxAge = 3600;
  static constexpr const char* otherFolder = "Other Models";
  static constexpr const char* runtimeGeneration = "12";
  static constexpr const char* runtimeEnvironment = "development";
  static constexpr const char* runtimeRunner = "tinygrad";
  static constexpr const char* defaultBigModelRef = "bf3e3631b3f91d92a1020a5e0dd4298b93ff4244";

  // Throws a registry RegistryError for a document that is no object, has another schema or
  // lists no usable model.
  static ModelIndex parse(const JSON& json);

  std::optional<Pointer> pointer(const std::string& ref) const;
  std::optional<std::int64_t> size(const std::string& oid) const;
  const Model* listedOid(const std::string& oid) const;
  const Model* listedRef(const std::string& ref) const;
  std::optional<std::string> ref(const std::string& oid) const;

  bool operator==(const ModelIndex&) const = default;
};

}  // namespace torvane::registry
