/*
 * Checks the two directions of ValhallaRoute without any network: building the request body, and
 * decoding a reply into route plans. Most decoding tests build a reply from the fixture helpers,
 * change a member or two, dump it to text and decode that, so the real text parser is exercised.
 * decode() throws DecodingError when the reply's structure is wrong, while plan() returns nothing
 * when a well-formed trip has no usable shape or steps. allPlans() skips such trips but names the
 * rest by their place in the reply. The tests rely on this split between malformed and merely
 * unusable.
 */
#include "LarkspireCar/Navigation/ValhallaRoute.h"

#include "fakes/ValhallaFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace larkspire::car {
namespace {

namespace fx = fakes::valhalla;
using platform::json::DecodingError;
using Json = platform::json::Value;

const Coordinate origin{37.7749, -122.4194};
const Coordinate destination{37.8044, -122.2712};

TEST(ValhallaRequest, BodyAsksForACarRouteInMilesWithTwoAlternates) {
  Json body = ValhallaRoute::requestBody(origin, std::nullopt, destination);
  // The whole body is compared, so an added member fails the test just as a missing one does.
  EXPECT_EQ(body, Json::parse(R"({
    "locations": [{"lat": 37.7749, "lon": -122.4194, "type": "break"},
                  {"lat": 37.8044, "lon": -122.2712, "type": "break"}],
    "costing": "auto",
    "units": "miles",
    "directions_options": {"units": "miles"},
    "alternates": 2
  })"));
  // The JSON library treats 2 and 2.0 as equal, so the comparison above would not notice a
  // floating-point count.
  EXPECT_TRUE(body["alternates"].is_number_integer());
}

TEST(ValhallaRequest, OriginCarriesAHeadingOnlyWhenOneIsKnown) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // -0.4 would round to zero, so its presence here shows that the sign is tested before rounding.
  // NaN and infinity have no direction and are dropped too.
  for (std::optional<double> heading : {std::optional<double>(), std::optional(-1.0), std::optional(-0.4), std::optional(nan),
                                        std::optional(inf)}) {
    Json from = ValhallaRoute::requestBody(origin, heading, destination)["locations"][0];
    // Three members are lat, lon and type, so heading_tolerance must be absent along with the
    // heading.
    EXPECT_EQ(from.size(), 3u) << from.dump();
    EXPECT_FALSE(from.contains("heading"));
  }
}

TEST(ValhallaRequest, HeadingIsRoundedHalfAwayFromZeroIntoWholeDegrees) {
  // Rounding comes first and the wrap to 0 to 359 second: 359.5 becomes 360 and then 0, whereas
  // 359.4 stays 359. The last row rounds to 1000000000001, too large for 32 bits, and leaves 281
  // after the division by 360.
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},     {0.4, 0},     {0.5, 1},     {89.5, 90},
      {359.4, 359}, {359.5, 0},   {360.0, 0},   {720.4, 0},
      {1e12 + 0.5, 1'000'000'000'001 % 360},
  };
  for (auto [heading, expected] : cases) {
    SCOPED_TRACE(heading);
    Json from = ValhallaRoute::requestBody(origin, heading, destination)["locations"][0];
    ASSERT_TRUE(from["heading"].is_number_integer());
    EXPECT_EQ(from["heading"].get<std::int64_t>(), expected);
    EXPECT_EQ(from["heading_tolerance"], 45);
    // Only the origin has a direction of travel; the destination stays without one whatever
    // heading is given.
    Json to = ValhallaRoute::requestBody(origin, heading, destination)["locations"][1];
    EXPECT_FALSE(to.contains("heading"));
  }
}

TEST(ValhallaRoute, MetreFactorByUnitText) {
  // Just "miles" and "mi" select the mile factor, in any mix of case. Other text, even "mile",
  // counts as kilometres, as does a missing or empty unit.
  const std::pair<std::optional<std::string>, double> cases[] = {
      {"miles", 1609.344}, {"Miles", 1609.344}, {"MI", 1609.344}, {"mI", 1609.344}, {"kilometers", 1000},
      {"km", 1000},        {std::nullopt, 1000}, {"", 1000},       {"mile", 1000},
  };
  for (const auto& [unit, factor] : cases) EXPECT_EQ(ValhallaRoute::metreFactor(unit), factor) << unit.value_or("<none>");
}

// A one-leg trip of `shapePoints` points whose maneuvers are given.
Json tripWith(std::vector<Json> maneuvers, int shapePoints = 5) {
  // The 2 and 300 are the summary's length and time. In miles that length comes to 3218.688
  // metres, the total the next test expects.
  return fx::trip({fx::leg(fx::lineEast({37, -122}, shapePoints), std::move(maneuvers))}, 2, 300);
}

// Goes through text even though a document is at hand, because decode() takes the raw reply.
ValhallaRoute decodeJson(const Json& reply) { return ValhallaRoute::decode(reply.dump()); }

TEST(ValhallaRoute, LengthsInMilesBecomeMetres) {
  auto plans = decodeJson(fx::reply(tripWith({fx::maneuver(1, "Go", 0.5, 60, 0)}))).allPlans();
  ASSERT_EQ(plans.size(), 1u);
  // 2 miles * 1609.344 = 3218.688, and the step's 0.5 miles give 804.672. Times are already in
  // seconds and stay unchanged.
  EXPECT_DOUBLE_EQ(plans[0].distance, 3218.688);
  EXPECT_DOUBLE_EQ(plans[0].expectedTravelTime, 300);
  EXPECT_DOUBLE_EQ(plans[0].steps[0].distance, 804.672);

  // The same numbers with another unit: 2 * 1000 = 2000 metres, so the factor comes from the
  // trip's own units and not from those the request asked for.
  Json kilometres = fx::trip({fx::leg(fx::lineEast({37, -122}, 3), {fx::maneuver(1, "Go", 0.5, 60, 0)})}, 2, 300,
                             std::string("kilometers"));
  EXPECT_DOUBLE_EQ(decodeJson(fx::reply(kilometres)).allPlans()[0].distance, 2000);
}

TEST(ValhallaRoute, StepFieldsComeFromTheManeuver) {
  // The arguments are the type, instruction, length, time and begin_shape_index. Type 20 is
  // expected to become exitRight below.
  Json m = fx::maneuver(20, "Take exit 12A", 0.25, 30, 2);
  m["roundabout_exit_count"] = 3;
  m["verbal_transition_alert_instruction"] = "Take exit 12A.";
  m["street_names"] = Json::array({"I-80 West", "Eastshore Freeway"});
  m["sign"] = Json::parse(R"({"exit_number_elements": [{"text": "12A"}]})");
  auto plan = *decodeJson(fx::reply(tripWith({m}))).plan("Fastest");
  ASSERT_EQ(plan.steps.size(), 1u);
  const auto& step = plan.steps[0];
  EXPECT_EQ(step.instruction, "Take exit 12A");
  EXPECT_EQ(step.spoken, "Take exit 12A.");
  EXPECT_EQ(step.alert, "Take exit 12A.");
  EXPECT_EQ(step.kind, ManeuverKind::exitRight);
  EXPECT_EQ(step.roundaboutExit, 3);
  // Only the first street name becomes the road; the second is not used.
  EXPECT_EQ(step.road, "I-80 West");
  EXPECT_EQ(step.sign.exitNumbers, std::vector<std::string>{"12A"});
  EXPECT_EQ(step.shapeIndex, 2);
  // The step's coordinate is not in the maneuver. It is looked up in the polyline at the shape
  // index.
  EXPECT_DOUBLE_EQ(step.coordinate.longitude, plan.polyline[2].longitude);
  EXPECT_DOUBLE_EQ(step.time, 30);
  EXPECT_EQ(plan.name, "Fastest");
}

TEST(ValhallaRoute, MissingTextsFallBack) {
  struct Case {
    const char* name;
    Json maneuver;
    std::string instruction, spoken, alert, road;
    ManeuverKind kind;
  };
  // These three members are the ones a maneuver cannot do without; everything the cases add or
  // leave out is optional.
  auto base = [] { return Json{{"length", 0.1}, {"time", 5}, {"begin_shape_index", 0}}; };
  auto with = [&](Json patch) {
    Json m = base();
    m.update(patch);
    return m;
  };
  // A missing, null or empty instruction becomes "Continue". The spoken text falls back to the
  // resolved instruction only when it is missing or null; an empty one is kept, so nothing is
  // spoken. An empty first street leaves the road empty and does not move on to "Oak". An unknown
  // type gives no kind, while 10.0 is accepted as 10.
  const Case cases[] = {
      {"bare", base(), "Continue", "Continue", "", "", ManeuverKind::none},
      {"empty instruction", with({{"instruction", ""}}), "Continue", "Continue", "", "", ManeuverKind::none},
      {"null texts", with({{"instruction", nullptr}, {"verbal_pre_transition_instruction", nullptr}}), "Continue",
       "Continue", "", "", ManeuverKind::none},
      {"empty spoken", with({{"instruction", "Turn left"}, {"verbal_pre_transition_instruction", ""}}), "Turn left", "",
       "", "", ManeuverKind::none},
      {"no street names", with({{"street_names", Json::array()}}), "Continue", "Continue", "", "", ManeuverKind::none},
      {"empty first street", with({{"street_names", {"", "Oak"}}}), "Continue", "Continue", "", "", ManeuverKind::none},
      {"unknown type", with({{"type", 99}}), "Continue", "Continue", "", "", ManeuverKind::none},
      {"integral float type", with({{"type", 10.0}}), "Continue", "Continue", "", "", ManeuverKind::right},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = decodeJson(fx::reply(tripWith({c.maneuver}))).plan("P");
    ASSERT_TRUE(plan);
    const auto& step = plan->steps.at(0);
    EXPECT_EQ(step.instruction, c.instruction);
    EXPECT_EQ(step.spoken, c.spoken);
    EXPECT_EQ(step.alert, c.alert);
    EXPECT_EQ(step.road, c.road);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_TRUE(step.sign.isEmpty());
    EXPECT_FALSE(step.roundaboutExit);
  }
}

TEST(ValhallaRoute, TwoLegsJoinTheirShapesAndOffsetTheirManeuvers) {
  auto route = ValhallaRoute::decode(fx::twoLegReply());
  auto plan = route.plan("Fastest");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->polyline.size(), 16u);  // 10 + 6, nothing merged at the join
  ASSERT_EQ(plan->steps.size(), 4u);
  // Each index is the leg's own index plus the points of the legs before it. Index 9 is the last
  // point of the first leg; the second leg's 0 and 5 become 10 and 15.
  EXPECT_EQ(plan->steps[1].shapeIndex, 9);
  EXPECT_EQ(plan->steps[2].shapeIndex, 10);
  EXPECT_EQ(plan->steps[3].shapeIndex, 15);
  EXPECT_DOUBLE_EQ(plan->steps[2].coordinate.longitude, -121.99);
  // Because the join is not merged, the second leg's first point keeps its own place at index 10,
  // and step 2 takes its coordinate from there.
  EXPECT_DOUBLE_EQ(plan->polyline[10].longitude, -121.99);
}

TEST(ValhallaRoute, ManeuversOutsideTheDecodedShapeMakeNoStep) {
  // The shape has 5 points, so indexes 0 to 4 are valid. 5, -1 and the largest 64-bit value decode
  // without error but make no step, and the maneuvers around them survive.
  auto plan = decodeJson(fx::reply(tripWith(
                             {fx::maneuver(1, "a", 0.1, 1, 0), fx::maneuver(8, "past the end", 0.1, 1, 5),
                              fx::maneuver(8, "negative", 0.1, 1, -1),
                              fx::maneuver(8, "huge", 0.1, 1, std::numeric_limits<std::int64_t>::max()),
                              fx::maneuver(4, "last", 0, 0, 4)})))
                  .plan("P");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[0].instruction, "a");
  EXPECT_EQ(plan->steps[1].instruction, "last");

  // When the only maneuver is dropped no step remains, and a trip without steps gives no plan.
  EXPECT_FALSE(decodeJson(fx::reply(tripWith({fx::maneuver(1, "a", 0.1, 1, 5)}))).plan("P"));
}

TEST(ValhallaRoute, ANegativeIndexOfALaterLegMayPointIntoAnEarlierOne) {
  // The first leg has 4 points, so the second leg's -2 lands on 4 - 2 = 2. The range check applies
  // to the index in the joined polyline, not to the leg's own index.
  Json trip = fx::trip({fx::leg(fx::lineEast({37, -122}, 4), {fx::maneuver(1, "a", 0.1, 1, 0)}),
                        fx::leg(fx::lineEast({37, -121}, 3), {fx::maneuver(8, "b", 0.1, 1, -2)})},
                       1, 1);
  auto plan = decodeJson(fx::reply(trip)).plan("P");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[1].shapeIndex, 2);
}

TEST(ValhallaRoute, UnusableTrips) {
  // No legs.
  EXPECT_FALSE(decodeJson(fx::reply(fx::trip({}, 1, 1))).plan("P"));
  // A single decoded point, whatever the maneuvers.
  EXPECT_FALSE(decodeJson(fx::reply(tripWith({fx::maneuver(1, "a", 0.1, 1, 0)}, 1))).plan("P"));
  // A malformed shape from its start.
  Json broken = fx::trip({fx::leg({}, {fx::maneuver(1, "a", 0.1, 1, 0)})}, 1, 1);
  // The shape is still a string, so decode() accepts the reply. It is plan() that finds nothing to
  // draw.
  broken["legs"][0]["shape"] = " broken";
  EXPECT_FALSE(decodeJson(fx::reply(broken)).plan("P"));
  // An empty maneuver list adds points and no steps.
  EXPECT_FALSE(decodeJson(fx::reply(tripWith({}))).plan("P"));
  // The first leg has no maneuvers, yet its 4 points still count: the polyline has 4 + 3 = 7
  // points and the second leg's index 1 becomes 5.
  Json twoLegs = fx::trip({fx::leg(fx::lineEast({37, -122}, 4), {}),
                           fx::leg(fx::lineEast({37, -121}, 3), {fx::maneuver(1, "b", 0.1, 1, 1)})},
                          1, 1);
  auto plan = decodeJson(fx::reply(twoLegs)).plan("P");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->polyline.size(), 7u);
  EXPECT_EQ(plan->steps.at(0).shapeIndex, 5);
}

TEST(ValhallaRoute, TollAndHighwayFlags) {
  auto flags = [](Json summaryPatch, std::vector<Json> maneuvers) {
    Json trip = tripWith(std::move(maneuvers));
    // The fixture's own flags are removed first, so each case below decides whether the summary
    // has them at all.
    trip["summary"].erase("has_toll");
    trip["summary"].erase("has_highway");
    trip["summary"].update(summaryPatch);
    auto plan = decodeJson(fx::reply(trip)).plan("P");
    return std::pair(plan->hasTolls, plan->hasHighways);
  };
  Json toll = fx::maneuver(1, "a", 0.1, 1, 0);
  toll["toll"] = true;
  Json highway = fx::maneuver(1, "a", 0.1, 1, 0);
  highway["highway"] = true;
  // Index 99 lies outside the 5-point shape, so this maneuver makes no step but still carries a
  // toll flag.
  Json droppedToll = fx::maneuver(1, "a", 0.1, 1, 99);
  droppedToll["toll"] = true;
  Json plain = fx::maneuver(1, "a", 0.1, 1, 0);

  // A flag is set if either the summary or a maneuver says so; a summary that says false does not
  // overrule a toll maneuver.
  EXPECT_EQ(flags({{"has_toll", false}}, {plain, toll}), std::pair(true, false));
  EXPECT_EQ(flags({{"has_highway", true}}, {plain}), std::pair(false, true));
  EXPECT_EQ(flags(Json::object(), {plain, highway}), std::pair(false, true));
  // The plain maneuver is needed here, because the dropped one alone would leave the trip without
  // steps and so without a plan.
  EXPECT_EQ(flags(Json::object(), {plain, droppedToll}), std::pair(true, false));  // counted though it made no step
  EXPECT_EQ(flags({{"has_toll", nullptr}}, {plain}), std::pair(false, false));
}

TEST(ValhallaRoute, PlansAreNamedByTheirPositionInTheReply) {
  auto plans = ValhallaRoute::decode(fx::alternatesReply()).allPlans();
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].name, "Fastest");
  EXPECT_EQ(plans[1].name, "Alternate 1");
  EXPECT_EQ(plans[2].name, "Alternate 2");
  // Plans from one reply must be distinguishable by id as well as by name.
  EXPECT_NE(plans[0].id, plans[1].id);

  auto alternateOnly = ValhallaRoute::decode(fx::unusablePrimaryReply()).allPlans();
  ASSERT_EQ(alternateOnly.size(), 1u);
  EXPECT_EQ(alternateOnly[0].name, "Alternate 1");

  Json reply = Json::parse(fx::alternatesReply());
  // Empties the first alternate, which is valid but unusable. The second keeps the name Alternate
  // 2 even though it is now second in the list instead of third.
  reply["alternates"][0]["trip"]["legs"] = Json::array();
  auto skipped = decodeJson(reply).allPlans();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[1].name, "Alternate 2");

  auto single = ValhallaRoute::decode(fx::oneLegReply()).allPlans();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].name, "Fastest");
}

TEST(ValhallaRoute, AnAlternatesOwnAlternatesAreNotUsed) {
  // The latitudes mark the levels: 36 is the main trip, 37 its alternate and 38 the alternate's
  // own alternate. Two plans are expected, so the innermost trip is decoded but not offered.
  Json inner = fx::reply(fx::straightTrip({37, -122}), std::vector<Json>{fx::reply(fx::straightTrip({38, -122}))});
  EXPECT_EQ(decodeJson(fx::reply(fx::straightTrip({36, -122}), std::vector<Json>{inner})).allPlans().size(), 2u);
}

TEST(ValhallaRoute, MalformedRepliesFailAsAWhole) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
  };
  // Each case spoils one thing in an otherwise good reply. Required members must exist and have
  // the right type. Optional ones may be null or absent, but a wrong type still fails, as with a
  // numeric toll. A bad alternate fails the reply even though its main trip is fine. The unsigned
  // index is 9223372036854775808, one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"no trip", [](Json& r) { r.erase("trip"); }},
      {"null trip", [](Json& r) { r["trip"] = nullptr; }},
      {"trip not an object", [](Json& r) { r["trip"] = "trip"; }},
      {"no legs", [](Json& r) { r["trip"].erase("legs"); }},
      {"no summary", [](Json& r) { r["trip"].erase("summary"); }},
      {"summary length text", [](Json& r) { r["trip"]["summary"]["length"] = "2"; }},
      {"units a number", [](Json& r) { r["trip"]["units"] = 1; }},
      {"leg without maneuvers", [](Json& r) { r["trip"]["legs"][0].erase("maneuvers"); }},
      {"leg without shape", [](Json& r) { r["trip"]["legs"][0].erase("shape"); }},
      {"maneuver without length", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0].erase("length"); }},
      {"maneuver time null", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["time"] = nullptr; }},
      {"fractional shape index", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["begin_shape_index"] = 1.5; }},
      {"shape index beyond 64 bits", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["begin_shape_index"] = 1e30; }},
      {"huge unsigned shape index",
       [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["begin_shape_index"] = std::uint64_t{1} << 63; }},
      {"sign a string", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["sign"] = "Exit 12"; }},
      {"toll a number", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["toll"] = 1; }},
      {"street name null", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["street_names"] = {nullptr}; }},
      {"instruction a number", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["instruction"] = 5; }},
      {"bad alternate", [](Json& r) { r["alternates"] = Json::array({Json::object()}); }},
      {"alternates an object", [](Json& r) { r["alternates"] = Json::object(); }},
  };
  for (const auto& c : cases) {
    // Parsed afresh for every case, since spoil() changes the document in place.
    Json reply = Json::parse(fx::oneLegReply());
    c.spoil(reply);
    EXPECT_THROW(decodeJson(reply), DecodingError) << c.name;
  }
  // These are given as text because several of them are not JSON at all, such as the empty string
  // and the lone brace. The last one has a complete object followed by extra text.
  for (std::string_view text : {"", "[]", "null", "{", "<html>Unauthorized</html>", "{\"trip\": {}} trailing"}) {
    EXPECT_THROW(ValhallaRoute::decode(text), DecodingError) << text;
  }
}

// A reply that does not fit says where, by the path of the value, for the log.
TEST(ValhallaRoute, AFailureNamesWhereTheReplyWentWrong) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    std::string message;
  };
  const std::string first = "trip.legs[0].maneuvers[0]";
  // A message is the path of the value, a colon and the reason. Array positions count from zero,
  // so the second street name is street_names[1]. At the root there is no path and the message is
  // the reason alone.
  const Case cases[] = {
      {"no trip", [](Json& r) { r.erase("trip"); }, "trip: missing"},
      {"no summary", [](Json& r) { r["trip"].erase("summary"); }, "trip.summary: missing"},
      {"summary length text", [](Json& r) { r["trip"]["summary"]["length"] = "2"; },
       "trip.summary.length: expected a number, found a string"},
      {"legs an object", [](Json& r) { r["trip"]["legs"] = Json::object(); }, "trip.legs: expected an array, found an object"},
      {"maneuver length null", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["length"] = nullptr; },
       first + ".length: expected a number, found null"},
      {"fractional shape index", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["begin_shape_index"] = 1.5; },
       first + ".begin_shape_index: expected an integer, found 1.5"},
      {"sign a string", [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["sign"] = "Exit 12"; },
       first + ".sign: expected an object, found a string"},
      {"second street name null",
       [](Json& r) { r["trip"]["legs"][0]["maneuvers"][0]["street_names"] = {"Main Street", nullptr}; },
       first + ".street_names[1]: expected a string, found null"},
      {"a maneuver of the second alternate without time",
       [](Json& r) {
         // The copy is made before alternates is added, so neither alternate contains alternates
         // of its own. The intact reply goes first, which puts the spoiled one at index 1.
         Json bad = r;
         bad["trip"]["legs"][0]["maneuvers"][1].erase("time");
         r["alternates"] = Json::array({r, bad});
       },
       "alternates[1].trip.legs[0].maneuvers[1].time: missing"},
      {"the reply an array", [](Json& r) { r = Json::array(); }, "expected an object, found an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json reply = Json::parse(fx::oneLegReply());
    c.spoil(reply);
    try {
      decodeJson(reply);
      // Reached only if the spoiled reply decodes; without it such a case would pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// What the records do not name is passed over whatever it holds (names the records use
// included), as a full Valhalla reply carries much of it; a key given twice takes its last value.
TEST(ValhallaRoute, UnknownMembersArePassedOverAndARepeatedKeyTakesItsLastValue) {
  Json reply = Json::parse(fx::oneLegReply());
  reply["id"] = "abc";
  reply["trip"]["locations"] = Json::parse(R"([{"type": "break", "lat": 37, "lon": -122, "original_index": 0}])");
  reply["trip"]["status_message"] = "Found route between points";
  // This leg summary uses the names length, legs and shape with types that would be wrong in a
  // trip or leg. It must not be confused with the trip's summary.
  reply["trip"]["legs"][0]["summary"] = Json::parse(R"({"length": "not a number", "legs": {"shape": 1}})");
  auto& m = reply["trip"]["legs"][0]["maneuvers"][0];
  m["travel_mode"] = "drive";
  m["verbal_multi_cue"] = true;
  m["cost"] = 12.5;
  // The nested sign is a string, which would fail as a maneuver's own sign. Skipping has to cover
  // the whole value, not just its outer level.
  m["lanes"] = Json::parse(R"([{"directions": 1, "valid": [[{"sign": "x"}]]}, null])");
  m["begin_street_names"] = Json::array({"Market Street"});
  std::string text = reply.dump();
  // Repeated keys, which the library's documents cannot hold: the later value counts.
  const std::string last = R"("begin_street_names":["Market Street"])";
  text.insert(text.find(last) + last.size(), R"(,"instruction":"Go east","street_names":["Mission Street"],"type":10)");
  // The last closing brace belongs to the reply itself, so both alternates members land at the top
  // level: first a usable list, then null.
  text.insert(text.rfind('}'), ",\"alternates\":[" + fx::reply(fx::straightTrip({37.001, -122})).dump() + "],\"alternates\":null");

  const auto plans = ValhallaRoute::decode(text).allPlans();
  // A single plan shows that the later null replaced the list; had the first value counted, there
  // would be two.
  ASSERT_EQ(plans.size(), 1u);
  const RouteStep& step = plans[0].steps.at(0);
  EXPECT_EQ(step.instruction, "Go east");
  EXPECT_EQ(step.road, "Mission Street");
  EXPECT_EQ(step.kind, ManeuverKind::right);
  EXPECT_EQ(plans[0].steps.size(), 2u);
}

TEST(ValhallaRoute, NullOptionalsAndUnknownKeysAreAccepted) {
  Json reply = Json::parse(fx::oneLegReply());
  auto& m = reply["trip"]["legs"][0]["maneuvers"][0];
  // Null in an optional member means the same as leaving it out: the sign ends up empty and the
  // kind is none.
  m["sign"] = nullptr;
  m["street_names"] = nullptr;
  m["type"] = nullptr;
  m["travel_mode"] = "drive";
  reply["alternates"] = nullptr;
  reply["id"] = "abc";
  auto plans = decodeJson(reply).allPlans();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans[0].steps[0].sign.isEmpty());
  EXPECT_EQ(plans[0].steps[0].kind, ManeuverKind::none);
}

TEST(ValhallaRoute, NestedAlternatesDecodeUpToTheParsersDepthLimit) {
  auto nested = [](int levels) {
    const std::string trip = fx::straightTrip({37, -122}).dump();
    std::string text;
    // Each level wraps the rest in an object and an array, adding two to the nesting depth. One
    // level gives a trip whose alternates hold a single reply.
    for (int i = 0; i < levels; ++i) text += R"({"trip":)" + trip + R"(,"alternates":[)";
    text += R"({"trip":)" + trip + "}";
    for (int i = 0; i < levels; ++i) text += "]}";
    return text;
  };
  // 100 levels nest more than 200 deep and still decode, but only the main trip and its direct
  // alternate become plans.
  EXPECT_EQ(ValhallaRoute::decode(nested(100)).allPlans().size(), 2u);
  // 300 levels nest more than 600 deep, beyond what the parser accepts. That must end as an
  // ordinary DecodingError, like other unreadable text.
  EXPECT_THROW(ValhallaRoute::decode(nested(300)), DecodingError);
}

}  // namespace
}  // namespace larkspire::car
