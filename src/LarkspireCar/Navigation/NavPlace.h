#pragma once
// A place one can navigate to: a name, a one-line address and a coordinate. Search results,
// the destination, the recent destinations and the saved Home and Work places are all NavPlace
// values; their stored form is one JSON object {"name","subtitle","latitude","longitude"}.
#include "platform/Json.h"
#include "platform/location/Location.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

struct NavPlace {
  std::string name;
  std::string subtitle;  // short address; empty when none is known
  double latitude = 0;
  double longitude = 0;

  NavPlace() = default;
  NavPlace(std::string name, std::string subtitle, platform::location::Coordinate coordinate)
      : name(std::move(name)), subtitle(std::move(subtitle)), latitude(coordinate.latitude),
        longitude(coordinate.longitude) {}

  // What a place search answers: an optional name and short address at a coordinate. A missing
  // name becomes "Unnamed place", a missing address an empty subtitle.
  static NavPlace fromSearchResult(const std::optional<std::string>& name,
                                   const std::optional<std::string>& shortAddress,
                                   platform::location::Coordinate coordinate);

  // "<latitude>,<longitude>,<name>", each coordinate in its shortest double text ("45.0",
  // "1e-05"); the subtitle takes no part.
  std::string id() const;
  platform::location::Coordinate coordinate() const { return {latitude, longitude}; }

  // Both coordinates differ by strictly less than 0.00001 degrees; names are ignored; NaN on
  // either side gives false.
  bool isSamePlace(const NavPlace& other) const;

  // Exact comparison of all four fields (0.0 equals -0.0; NaN equals nothing).
  friend bool operator==(const NavPlace&, const NavPlace&) = default;

  // Throws std::invalid_argument for a coordinate that is not finite.
  void toJson(platform::json::Value& out) const;
  // Throws platform::json::DecodingError unless the value is an object with all four members of
  // the right types; unknown members are ignored.
  static NavPlace fromJson(const platform::json::Value& value);

  // The UTF-8 JSON text of one place or of a list, as stored; nullopt when a coordinate is not
  // finite.
  static std::optional<std::string> encode(const NavPlace& place);
  static std::optional<std::string> encode(const std::vector<NavPlace>& places);
  // nullopt when the text is not one place (a list of places).
  static std::optional<NavPlace> decodeOne(std::string_view text);
  static std::optional<std::vector<NavPlace>> decodeList(std::string_view text);
};

}  // namespace larkspire::car
