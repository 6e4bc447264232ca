#pragma once
// One entry of the device's driving-model catalog, read leniently from the model manager's
// document: a missing or ill-typed member takes its default, and an entry without an id is no
// entry at all.
#include "LarkspireKit/JSONValue.h"

#include <optional>
#include <string>

namespace larkspire::car {

struct DrivingModel {
  std::string id;
  std::string label;
  std::string version;
  std::string series;
  std::string released;
  bool installed = false;
  bool builtin = false;
  bool small = true;  // a driving model; false for a big model
  bool selectable = false;
  bool downloadAvailable = false;
  bool requiresGpu = false;
  bool gpuAvailable = true;
  std::optional<double> size;  // download size in bytes; finite when set
  bool userFavorite = false;
  bool communityFavorite = false;
  std::string unavailableReason;
  bool checking = false;

  // The record of one model object; none when its "value" has no non-empty text.
  static std::optional<DrivingModel> from(const JSONValue& object);

  // Series, version and release date, the empty ones left out, joined by " · ".
  std::string subtitle() const;

  bool operator==(const DrivingModel&) const = default;
};

}  // namespace larkspire::car
