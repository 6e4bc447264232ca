/*
 * Turns one catalog object into a DrivingModel and composes its summary line. Only "value" is
 * required; the other members are read one by one with their own fallback, so a bad field costs
 * that field and not the entry.
 */
#include "LarkspireCar/Tools/DrivingModel.h"

#include "LarkspireCar/Tools/ToolsFormat.h"

namespace larkspire::car {
namespace {

bool flagOr(const JSONValue& object, std::string_view key, bool fallback) {
  // The fallback covers two cases: the key is absent, or its value has no boolean reading.
  const auto value = object[key];
  return value ? value->boolValue().value_or(fallback) : fallback;
}

std::string textOr(const JSONValue& object, std::string_view key, std::string fallback = {}) {
  return tText(object[key]).value_or(std::move(fallback));
}

}  // namespace

std::optional<DrivingModel> DrivingModel::from(const JSONValue& object) {
  auto id = tText(object["value"]);
  if (!id) return std::nullopt;
  DrivingModel m;
  m.id = *id;
  // The id stands in for a missing label, so it must be set first; a model always has something to
  // show.
  m.label = textOr(object, "label", m.id);
  m.version = textOr(object, "version");
  m.series = textOr(object, "series");
  m.released = textOr(object, "released");
  m.installed = flagOr(object, "installed", false);
  m.builtin = flagOr(object, "builtin", false);
  m.small = flagOr(object, "small", true);
  m.selectable = flagOr(object, "selectable", false);
  m.downloadAvailable = flagOr(object, "downloadAvailable", false);
  m.requiresGpu = flagOr(object, "requiresGpu", false);
  m.gpuAvailable = flagOr(object, "gpuAvailable", true);
  m.size = tNumber(object["artifactSize"]);
  m.userFavorite = flagOr(object, "userFavorite", false);
  m.communityFavorite = flagOr(object, "communityFavorite", false);
  m.unavailableReason = textOr(object, "unavailableReason");
  m.checking = flagOr(object, "checking", false);
  return m;
}

std::string DrivingModel::subtitle() const {
  std::string out;
  // Separators are added only between parts already written: an empty series with version "v3" and
  // release "May" gives "v3 · May", with no leading dot.
  for (const std::string* part : {&series, &version, &released}) {
    if (part->empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += *part;
  }
  return out;
}

}  // namespace larkspire::car
