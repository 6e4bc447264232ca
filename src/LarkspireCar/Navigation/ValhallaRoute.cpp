#include "LarkspireCar/Navigation/ValhallaRoute.h"

#include "LarkspireCar/Navigation/Polyline.h"
#include "platform/Checked.h"
#include "platform/JsonDecode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#ifndef LARKSPIRE_VALHALLA_PUBLIC_URL
#define LARKSPIRE_VALHALLA_PUBLIC_URL "https://valhalla1.openstreetmap.de"
#endif

namespace larkspire::car {

using platform::json::Reader;
using platform::json::Value;

namespace {

std::mutex publicInstanceMutex;
std::string& publicInstanceValue() {
  static std::string value = LARKSPIRE_VALHALLA_PUBLIC_URL;
  return value;
}

template <class Read>
auto listOf(const Reader& array, Read read) {
  std::vector<decltype(read(array))> items;
  for (const auto& element : array.asArray()) items.push_back(read(element));
  return items;
}

ValhallaRoute::Summary readSummary(const Reader& r) {
  r.expectObject();
  ValhallaRoute::Summary s;
  s.length = r.number("length");
  s.time = r.number("time");
  s.has_toll = r.optionalBoolean("has_toll");
  s.has_highway = r.optionalBoolean("has_highway");
  return s;
}

ValhallaRoute::Maneuver readManeuver(const Reader& r) {
  r.expectObject();
  ValhallaRoute::Maneuver m;
  m.instruction = r.optionalString("instruction");
  m.length = r.number("length");
  m.time = r.number("time");
  m.begin_shape_index = r.integer("begin_shape_index");
  m.type = r.optionalInteger("type");
  m.roundabout_exit_count = r.optionalInteger("roundabout_exit_count");
  if (auto sign = r.optionalField("sign")) m.sign = ManeuverSign::fromJson(sign->value(), sign->path());
  m.verbal_pre_transition_instruction = r.optionalString("verbal_pre_transition_instruction");
  m.verbal_transition_alert_instruction = r.optionalString("verbal_transition_alert_instruction");
  if (auto names = r.optionalField("street_names")) {
    m.street_names = listOf(*names, [](const Reader& name) { return name.asString(); });
  }
  m.toll = r.optionalBoolean("toll");
  m.highway = r.optionalBoolean("highway");
  return m;
}

ValhallaRoute::Leg readLeg(const Reader& r) {
  r.expectObject();
  ValhallaRoute::Leg leg;
  leg.shape = r.string("shape");
  leg.maneuvers = listOf(r.field("maneuvers"), readManeuver);
  return leg;
}

ValhallaRoute::Trip readTrip(const Reader& r) {
  r.expectObject();
  ValhallaRoute::Trip trip;
  trip.legs = listOf(r.field("legs"), readLeg);
  trip.summary = readSummary(r.field("summary"));
  trip.units = r.optionalString("units");
  return trip;
}

// Alternates nest no deeper than the JSON parser allows, which bounds the recursion.
ValhallaRoute readRoute(const Reader& r) {
  r.expectObject();
  ValhallaRoute route;
  route.trip = readTrip(r.field("trip"));
  if (auto alternates = r.optionalField("alternates")) route.alternates = listOf(*alternates, readRoute);
  return route;
}

Value location(platform::location::Coordinate c) {
  Value object = Value::object();
  object["lat"] = c.latitude;
  object["lon"] = c.longitude;
  object["type"] = "break";
  return object;
}

bool anyManeuver(const ValhallaRoute::Trip& trip, std::optional<bool> ValhallaRoute::Maneuver::*flag) {
  for (const auto& leg : trip.legs) {
    for (const auto& m : leg.maneuvers) {
      if ((m.*flag).value_or(false)) return true;
    }
  }
  return false;
}

}  // namespace

std::string ValhallaRoute::publicInstance() {
  std::lock_guard lock(publicInstanceMutex);
  return publicInstanceValue();
}

void ValhallaRoute::setPublicInstance(std::string baseURL) {
  std::lock_guard lock(publicInstanceMutex);
  publicInstanceValue() = std::move(baseURL);
}

ValhallaRoute ValhallaRoute::decode(std::string_view body) { return fromJson(platform::json::parse(body)); }

ValhallaRoute ValhallaRoute::fromJson(const Value& value) { return readRoute(Reader(value)); }

Value ValhallaRoute::requestBody(platform::location::Coordinate origin, std::optional<double> heading,
                                 platform::location::Coordinate destination) {
  Value from = location(origin);
  if (heading && *heading >= 0) {
    // Halves away from zero, then into 0..359 (359.5 becomes 0). An infinite heading has no
    // whole-degree value and is left out like a missing one.
    if (auto degrees = platform::checkedRound<std::int64_t>(*heading)) {
      from["heading"] = *degrees % 360;
      from["heading_tolerance"] = 45;
    }
  }
  Value body = Value::object();
  body["locations"] = Value::array({from, location(destination)});
  body["costing"] = "auto";
  body["units"] = "miles";
  body["directions_options"] = Value::object({{"units", "miles"}});
  body["alternates"] = alternatesRequested;
  return body;
}

double ValhallaRoute::metreFactor(const std::optional<std::string>& units) {
  if (!units) return 1000;
  std::string lower = *units;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return (lower == "mi" || lower == "miles") ? 1609.344 : 1000;
}

std::optional<RoutePlan> ValhallaRoute::plan(const std::string& name) const {
  if (trip.legs.empty()) return std::nullopt;
  const double factor = metreFactor(trip.units);
  std::vector<platform::location::Coordinate> points;
  std::vector<RouteStep> steps;
  for (const auto& leg : trip.legs) {
    const auto offset = static_cast<std::int64_t>(points.size());
    auto shape = Polyline::decode(leg.shape, shapePrecision);
    points.insert(points.end(), shape.begin(), shape.end());
    const auto count = static_cast<std::int64_t>(points.size());
    for (const auto& m : leg.maneuvers) {
      auto index = platform::checkedAdd(offset, m.begin_shape_index);
      if (!index || *index < 0 || *index >= count) continue;
      std::string instruction = (m.instruction && !m.instruction->empty()) ? *m.instruction : "Continue";
      std::string spoken = m.verbal_pre_transition_instruction.value_or(instruction);
      std::string road = (m.street_names && !m.street_names->empty()) ? m.street_names->front() : "";
      steps.emplace_back(std::move(instruction), m.length * factor, m.time, *index,
                         points[static_cast<std::size_t>(*index)], maneuverKind(m.type), m.roundabout_exit_count,
                         m.sign.value_or(ManeuverSign{}), std::move(spoken),
                         m.verbal_transition_alert_instruction.value_or(""), std::move(road));
    }
  }
  if (points.size() < 2 || steps.empty()) return std::nullopt;
  bool hasTolls = trip.summary.has_toll.value_or(false) || anyManeuver(trip, &Maneuver::toll);
  bool hasHighways = trip.summary.has_highway.value_or(false) || anyManeuver(trip, &Maneuver::highway);
  return RoutePlan(name, std::move(steps), trip.summary.length * factor, trip.summary.time, std::move(points),
                   hasTolls, hasHighways);
}

std::vector<RoutePlan> ValhallaRoute::allPlans() const {
  std::vector<RoutePlan> plans;
  if (auto primary = plan("Fastest")) plans.push_back(std::move(*primary));
  for (std::size_t i = 0; i < alternates.size(); ++i) {
    if (auto alternate = alternates[i].plan("Alternate " + std::to_string(i + 1))) {
      plans.push_back(std::move(*alternate));
    }
  }
  return plans;
}

}  // namespace larkspire::car
