/*
 * Builds places from search results, compares them and converts them to JSON text and back. toJson
 * and fromJson handle a single object and report trouble by throwing; the encode and decode
 * functions wrap them and turn those exceptions into nullopt. Lists are all or nothing: one place
 * that fails makes the whole result nullopt.
 */
#include "LarkspireCar/Navigation/NavPlace.h"

#include "LarkspireKit/Text.h"
#include "platform/JsonDecode.h"

#include <cmath>
#include <stdexcept>

namespace larkspire::car {

NavPlace NavPlace::fromSearchResult(const std::optional<std::string>& name, const std::optional<std::string>& shortAddress,
                                    platform::location::Coordinate coordinate) {
  // Only a missing name gets the placeholder; a name that is present but empty stays empty.
  return NavPlace(name.value_or("Unnamed place"), shortAddress.value_or(""), coordinate);
}

std::string NavPlace::id() const {
  // The exact coordinates go in, so two places that isSamePlace matches can still have different
  // ids.
  return text::doubleDescription(latitude) + "," + text::doubleDescription(longitude) + "," + name;
}

bool NavPlace::isSamePlace(const NavPlace& other) const {
  constexpr double tolerance = 0.00001;
  // Each axis is tested on its own. The tolerance is about 1.1 m of latitude: 45.000004 matches
  // 45, while 45.00002 does not.
  return std::abs(latitude - other.latitude) < tolerance && std::abs(longitude - other.longitude) < tolerance;
}

void NavPlace::toJson(platform::json::Value& out) const {
  // JSON has no number for NaN or infinity. Checking before `out` is assigned leaves it unchanged
  // when this throws.
  if (!std::isfinite(latitude) || !std::isfinite(longitude))
    throw std::invalid_argument("A place's coordinate is not a finite number.");
  out = platform::json::Value::object();
  out["name"] = name;
  out["subtitle"] = subtitle;
  out["latitude"] = latitude;
  out["longitude"] = longitude;
}

NavPlace NavPlace::fromJson(const platform::json::Value& value) {
  platform::json::Reader reader(value);
  reader.expectObject();
  NavPlace place;
  place.name = reader.string("name");
  place.subtitle = reader.string("subtitle");
  place.latitude = reader.number("latitude");
  place.longitude = reader.number("longitude");
  return place;
}

std::optional<std::string> NavPlace::encode(const NavPlace& place) {
  try {
    platform::json::Value value;
    place.toJson(value);
    return platform::json::write(value);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<std::string> NavPlace::encode(const std::vector<NavPlace>& places) {
  try {
    auto array = platform::json::Value::array();
    for (const auto& place : places) {
      platform::json::Value value;
      place.toJson(value);
      array.push_back(std::move(value));
    }
    // An empty list is encoded as an empty array, not as nullopt.
    return platform::json::write(array);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<NavPlace> NavPlace::decodeOne(std::string_view text) {
  try {
    return fromJson(platform::json::parse(text));
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
}

std::optional<std::vector<NavPlace>> NavPlace::decodeList(std::string_view text) {
  try {
    auto value = platform::json::parse(text);
    platform::json::Reader reader(value);
    std::vector<NavPlace> places;
    // An empty array gives an empty list, which callers can tell apart from the nullopt for text
    // that does not decode.
    for (const auto& element : reader.asArray()) places.push_back(fromJson(element.value()));
    return places;
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace larkspire::car
