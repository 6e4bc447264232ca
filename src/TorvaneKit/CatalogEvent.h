#pragma once
// The model index as the model server holds it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/JsonForm.h"

namespace torvane {

struct CatalogModel {
  std::string name;
  std::string shortName;
  std::string ref;
  std::string buildTime;
  std::int64_t index = 0;  // counted from the end of the index's list: the last is 1
  std::optional<std::string> sha256;
  std::optional<std::int64_t> bytes;
  std::optional<std::string> folder;

  const std::string& id() const { return ref; }
  bool operator==(const CatalogModel&) const = default;
  TORVANE_JSON_FORM(CatalogModel);
};

struct CatalogEvent {
  std::optional<double> fetchedAt;  // seconds since 1970
  std::string url;
  std::string defaultRef;
  std::optional<std::string> error;
  std::vector<CatalogModel> models;

  bool operator==(const CatalogEvent&) const = default;
  TORVANE_JSON_FORM(CatalogEvent);
};

}  // namespace torvane
