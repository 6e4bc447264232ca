/*
 * Writes the JSON question for a Valhalla server and turns the reply into route plans. decode()
 * feeds the text to ReplyReader, which fills the records as parse events arrive; allPlans() then
 * has plan() join each trip's legs into one line of points with steps along it. The reader keeps a
 * stack of frames that point into the records, and leaves it alone while it passes over an unknown
 * member or collects a maneuver's sign. An alternate is a whole route record, so the same code
 * reads and converts it. The public server's URL is process-wide state behind a mutex.
 */
#include "LarkspireCar/Navigation/ValhallaRoute.h"

#include "LarkspireCar/Navigation/Polyline.h"
#include "platform/Checked.h"
#include "platform/JsonDecode.h"
#include "platform/JsonEvents.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <span>
#include <variant>

#ifndef LARKSPIRE_VALHALLA_PUBLIC_URL
#define LARKSPIRE_VALHALLA_PUBLIC_URL "https://valhalla1.openstreetmap.de"
#endif

namespace larkspire::car {

using platform::json::Reader;
using platform::json::Value;

namespace {

// Held for each read and write of the string below; publicInstance() returns a copy made under the
// lock, so no caller keeps a reference to a value that may be replaced.
std::mutex publicInstanceMutex;
// A local static is built on the first call, so code that runs during static initialization can
// use it too.
std::string& publicInstanceValue() {
  static std::string value = LARKSPIRE_VALHALLA_PUBLIC_URL;
  return value;
}

// The reply read straight into its records as the text goes, with no document in between: the
// keys the records name are read and every other value is passed over (a reply of 12,000
// maneuvers is 2.6 MB of text, whose document took 140 ms to build, read and free). The records'
// rules: a member a record needs (a maneuver's "length", say) is there and of its type; an
// optional one may be missing or null; a value of another type fails the whole reply, named by
// its path ("trip.legs[0].maneuvers[3].length: expected a number, found a string"). A key given
// twice takes its last value, as in a document; a first value that does not fit has failed the
// reply already.
class ReplyReader final : public platform::json::Events {
 public:
  // The reader writes straight into `route`, which must outlive it.
  explicit ReplyReader(ValhallaRoute& route) : root_(route) {}

  void beginObject() override {
    // Objects inside a skipped member or a sign stop here, before next(), so they neither count as
    // elements nor mark a member as seen.
    if (passing(Value::object())) return;
    const Slot slot = next();
    Record record;
    switch (slot) {
      // The count starts at 1 for this object itself. No frame is pushed, so the matching end must
      // not pop one; leaving() sees to that.
      case Slot::skip: passed_ = 1; return;
      // A route is either the whole reply, when no frame is open, or one more element of
      // "alternates". Growing a list may move its elements, but by then the frames of earlier
      // elements have been popped, so no frame is left pointing at an old place.
      case Slot::route: record = frames_.empty() ? &root_ : &top<std::vector<ValhallaRoute>>().emplace_back(); break;
      // Starting from an empty record keeps a repeated "trip" from mixing with the first one,
      // whose units would otherwise stay if the second gave none.
      case Slot::trip: record = &(top<ValhallaRoute>().trip = {}); break;
      case Slot::summary: record = &(top<ValhallaRoute::Trip>().summary = {}); break;
      case Slot::leg: record = &top<std::vector<ValhallaRoute::Leg>>().emplace_back(); break;
      case Slot::maneuver: record = &top<std::vector<ValhallaRoute::Maneuver>>().emplace_back(); break;
      // The sign gets no frame: its maneuver stays on top of the stack, where leaving() stores the
      // result. The path is taken now, for instance "trip.legs[0].maneuvers[3].sign", for use when
      // the finished sign is read.
      case Slot::sign:
        sign_ = Value::object();
        signPath_ = path(frames_.size());
        building_.assign({&sign_});
        return;
      default: mismatch(slot, Value::object());
    }
    frames_.push_back({slot, record});
  }

  void key(std::string_view key) override {
    if (passed_) return;
    // Inside a sign every key is kept, since the sign is collected whole.
    if (!building_.empty()) {
      signKey_.assign(key);
      return;
    }
    Frame& frame = frames_.back();
    // -1 stands until a name matches, and makes next() answer `skip` for the value that follows.
    frame.member = -1;
    const auto members = membersOf(frame.slot);
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].name == key) frame.member = static_cast<int>(i);
  }

  void endObject() override {
    if (leaving()) return;
    const Frame& frame = frames_.back();
    const auto members = membersOf(frame.slot);
    // Members may come in any order, so a missing one is known only at the closing brace. In a
    // maneuver the required bits are 1, 2 and 3; with only "length" and "time" read, bit 3 is
    // unset and "begin_shape_index" is reported.
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].required && !(frame.seen & (1u << i))) {
        // The path stops short of this frame, whose current member is the last one read and not
        // the missing one.
        throw platform::json::DecodingError(childPath(path(frames_.size() - 1), members[i].name) + ": missing");
      }
    frames_.pop_back();
  }

  void beginArray() override {
    if (passing(Value::array())) return;
    const Slot slot = next();
    Record record;
    switch (slot) {
      // As for objects, the array itself is the first level passed over.
      case Slot::skip: passed_ = 1; return;
      case Slot::alternates: record = &(top<ValhallaRoute>().alternates = {}); break;
      case Slot::legs: record = &(top<ValhallaRoute::Trip>().legs = {}); break;
      case Slot::maneuvers: record = &(top<ValhallaRoute::Leg>().maneuvers = {}); break;
      // emplace() also drops the names an earlier "street_names" of the same maneuver left.
      case Slot::streetNames: record = &top<ValhallaRoute::Maneuver>().street_names.emplace(); break;
      default: mismatch(slot, Value::array());
    }
    frames_.push_back({slot, record});
  }

  void endArray() override {
    if (leaving()) return;
    frames_.pop_back();
  }

  void string(std::string_view text) override {
    if (passed_) return;
    if (!building_.empty()) {
      addToSign(Value(std::string(text)));
      return;
    }
    const Slot slot = next();
    switch (slot) {
      // A skipped string opens nothing, so passed_ stays 0.
      case Slot::skip: return;
      case Slot::shape: top<ValhallaRoute::Leg>().shape.assign(text); return;
      case Slot::units: top<ValhallaRoute::Trip>().units.emplace(text); return;
      case Slot::instruction: top<ValhallaRoute::Maneuver>().instruction.emplace(text); return;
      case Slot::verbalPre: top<ValhallaRoute::Maneuver>().verbal_pre_transition_instruction.emplace(text); return;
      case Slot::verbalAlert: top<ValhallaRoute::Maneuver>().verbal_transition_alert_instruction.emplace(text); return;
      case Slot::streetName: top<std::vector<std::string>>().emplace_back(text); return;
      // Gets here for a string where a number, a flag, an object or a list belongs. The empty
      // string only carries the type for the message.
      default: mismatch(slot, Value(std::string()));
    }
  }

  void scalar(const Value& value) override {
    if (passed_) return;
    if (!building_.empty()) {
      addToSign(value);
      return;
    }
    const Slot slot = next();
    if (slot == Slot::skip) return;
    // Null is handled before the types: it clears an optional member and fails a required one.
    if (value.is_null()) {
      clear(slot);
      return;
    }
    // These three convert only after their check has passed, because mismatch() does not return.
    auto number = [&] {
      if (!value.is_number()) mismatch(slot, value);
      return value.get<double>();
    };
    auto integer = [&] {
      const auto n = platform::json::Reader::integerOf<std::int64_t>(value);
      if (!n) mismatch(slot, value);
      return *n;
    };
    auto boolean = [&] {
      if (!value.is_boolean()) mismatch(slot, value);
      return value.get<bool>();
    };
    switch (slot) {
      case Slot::summaryLength: top<ValhallaRoute::Summary>().length = number(); return;
      case Slot::summaryTime: top<ValhallaRoute::Summary>().time = number(); return;
      case Slot::hasToll: top<ValhallaRoute::Summary>().has_toll = boolean(); return;
      case Slot::hasHighway: top<ValhallaRoute::Summary>().has_highway = boolean(); return;
      case Slot::length: top<ValhallaRoute::Maneuver>().length = number(); return;
      case Slot::time: top<ValhallaRoute::Maneuver>().time = number(); return;
      case Slot::beginShapeIndex: top<ValhallaRoute::Maneuver>().begin_shape_index = integer(); return;
      case Slot::type: top<ValhallaRoute::Maneuver>().type = integer(); return;
      case Slot::roundaboutExit: top<ValhallaRoute::Maneuver>().roundabout_exit_count = integer(); return;
      case Slot::toll: top<ValhallaRoute::Maneuver>().toll = boolean(); return;
      case Slot::highway: top<ValhallaRoute::Maneuver>().highway = boolean(); return;
      default: mismatch(slot, value);
    }
  }

 private:
  // What a value must be where it stands: a record, a list, a field, or (`skip`) a member no
  // record names. A sign is read as a small document of its own, which ManeuverSign reads.
  enum class Slot : std::uint8_t {
    skip,
    route, alternates, trip, legs, summary, leg, maneuvers, maneuver, sign, streetNames,
    units, summaryLength, summaryTime, hasToll, hasHighway, shape,
    instruction, length, time, beginShapeIndex, type, roundaboutExit, verbalPre, verbalAlert, streetName, toll, highway,
  };
  // One key of a record and what its value must be; endObject() enforces `required`.
  struct Member {
    std::string_view name;
    Slot slot;
    bool required = false;
  };
  using Record = std::variant<ValhallaRoute*, std::vector<ValhallaRoute>*, ValhallaRoute::Trip*,
                              std::vector<ValhallaRoute::Leg>*, ValhallaRoute::Summary*, ValhallaRoute::Leg*,
                              std::vector<ValhallaRoute::Maneuver>*, ValhallaRoute::Maneuver*,
                              std::vector<std::string>*>;
  // An object or array being read: its record, the member being read (-1 for one no record
  // names) and those seen so far (an object), the number of elements begun (an array).
  struct Frame {
    Slot slot;
    Record record;
    int member = -1;
    std::size_t elements = 0;
    // Bit i stands for entry i of membersOf(), so a record can have at most 32 members; the
    // maneuver, the largest, has 12.
    std::uint32_t seen = 0;
  };

  // The position in a table is both Frame::member and the bit in `seen`, so a table's order may
  // change freely between builds but not its meaning within a frame. Slots that are no objects
  // give an empty span.
  static std::span<const Member> membersOf(Slot slot) {
    static constexpr Member route[] = {{"trip", Slot::trip, true}, {"alternates", Slot::alternates}};
    static constexpr Member trip[] = {
        {"legs", Slot::legs, true}, {"summary", Slot::summary, true}, {"units", Slot::units}};
    // "length" and "time" occur in maneuvers too; slots of their own send the values to the right
    // record.
    static constexpr Member summary[] = {{"length", Slot::summaryLength, true},
                                         {"time", Slot::summaryTime, true},
                                         {"has_toll", Slot::hasToll},
                                         {"has_highway", Slot::hasHighway}};
    static constexpr Member leg[] = {{"shape", Slot::shape, true}, {"maneuvers", Slot::maneuvers, true}};
    static constexpr Member maneuver[] = {
        {"instruction", Slot::instruction},
        {"length", Slot::length, true},
        {"time", Slot::time, true},
        {"begin_shape_index", Slot::beginShapeIndex, true},
        {"type", Slot::type},
        {"roundabout_exit_count", Slot::roundaboutExit},
        {"sign", Slot::sign},
        {"verbal_pre_transition_instruction", Slot::verbalPre},
        {"verbal_transition_alert_instruction", Slot::verbalAlert},
        {"street_names", Slot::streetNames},
        {"toll", Slot::toll},
        {"highway", Slot::highway},
    };
    switch (slot) {
      case Slot::route: return route;
      case Slot::trip: return trip;
      case Slot::summary: return summary;
      case Slot::leg: return leg;
      case Slot::maneuver: return maneuver;
      default: return {};
    }
  }

  static bool isList(Slot slot) {
    return slot == Slot::alternates || slot == Slot::legs || slot == Slot::maneuvers || slot == Slot::streetNames;
  }

  // The slot of the value that begins now, counted in its object or array.
  Slot next() {
    if (frames_.empty()) return Slot::route;
    Frame& frame = frames_.back();
    switch (frame.slot) {
      case Slot::alternates: ++frame.elements; return Slot::route;
      case Slot::legs: ++frame.elements; return Slot::leg;
      case Slot::maneuvers: ++frame.elements; return Slot::maneuver;
      case Slot::streetNames: ++frame.elements; return Slot::streetName;
      default: break;
    }
    if (frame.member < 0) return Slot::skip;
    // Marked before the value is checked, which does no harm: a value that does not fit throws and
    // ends the reading.
    frame.seen |= 1u << frame.member;
    return membersOf(frame.slot)[static_cast<std::size_t>(frame.member)].slot;
  }

  // An optional member given as null.
  void clear(Slot slot) {
    // Just the optional members are listed. A null for a required member, a list element or the
    // whole reply falls to the default and fails.
    switch (slot) {
      case Slot::alternates: top<ValhallaRoute>().alternates.clear(); return;
      case Slot::units: top<ValhallaRoute::Trip>().units.reset(); return;
      case Slot::hasToll: top<ValhallaRoute::Summary>().has_toll.reset(); return;
      case Slot::hasHighway: top<ValhallaRoute::Summary>().has_highway.reset(); return;
      case Slot::instruction: top<ValhallaRoute::Maneuver>().instruction.reset(); return;
      case Slot::type: top<ValhallaRoute::Maneuver>().type.reset(); return;
      case Slot::roundaboutExit: top<ValhallaRoute::Maneuver>().roundabout_exit_count.reset(); return;
      case Slot::sign: top<ValhallaRoute::Maneuver>().sign.reset(); return;
      case Slot::verbalPre: top<ValhallaRoute::Maneuver>().verbal_pre_transition_instruction.reset(); return;
      case Slot::verbalAlert: top<ValhallaRoute::Maneuver>().verbal_transition_alert_instruction.reset(); return;
      case Slot::streetNames: top<ValhallaRoute::Maneuver>().street_names.reset(); return;
      case Slot::toll: top<ValhallaRoute::Maneuver>().toll.reset(); return;
      case Slot::highway: top<ValhallaRoute::Maneuver>().highway.reset(); return;
      default: mismatch(slot, Value());
    }
  }

  // Fails for a value `found` (of its type; its contents do not matter) where `slot` stands, in
  // the words of the document reader.
  [[noreturn]] void mismatch(Slot slot, const Value& found) const {
    // The reader is made only for its error: asked for the type the slot needs, it throws on
    // `found` with the path and both types in the text.
    const Reader reader(found, path(frames_.size()));
    switch (slot) {
      case Slot::alternates:
      case Slot::legs:
      case Slot::maneuvers:
      case Slot::streetNames: reader.asArray(); break;
      case Slot::units:
      case Slot::shape:
      case Slot::instruction:
      case Slot::verbalPre:
      case Slot::verbalAlert:
      case Slot::streetName: reader.asString(); break;
      case Slot::summaryLength:
      case Slot::summaryTime:
      case Slot::length:
      case Slot::time: reader.asNumber(); break;
      case Slot::beginShapeIndex:
      case Slot::type:
      case Slot::roundaboutExit: reader.asInteger(); break;
      case Slot::hasToll:
      case Slot::hasHighway:
      case Slot::toll:
      case Slot::highway: reader.asBool(); break;
      default: reader.expectObject(); break;
    }
    // Reached only if the reader accepted the value after all; it keeps the promise not to return.
    reader.fail("unexpected value");
  }

  // The path of the value read now by the frame below `depth` (the whole reply at 0).
  std::string path(std::size_t depth) const {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& frame = frames_[i];
      // next() has already counted the element being read, so the fourth maneuver has `elements` 4
      // and index 3.
      if (isList(frame.slot)) out += "[" + std::to_string(frame.elements - 1) + "]";
      else out = childPath(out, membersOf(frame.slot)[static_cast<std::size_t>(frame.member)].name);
    }
    return out;
  }
  static std::string childPath(const std::string& path, std::string_view key) {
    // The first name gets no dot: "trip", then "trip.legs".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  template <class T>
  T& top() {
    // T must be the record type that belongs to the innermost frame's slot; std::get throws for
    // another. The begin methods use it to reach the parent, so they call it before they push.
    return *std::get<T*>(frames_.back().record);
  }

  // The beginning of an object or array (`container`, empty) inside a member passed over or
  // inside the sign; true when handled.
  bool passing(Value container) {
    // Each nested container adds a level. For an unknown member {"a":[1]} the count goes 1, 2, 1,
    // 0, and reading resumes after the last brace.
    if (passed_) {
      ++passed_;
      return true;
    }
    if (building_.empty()) return false;
    // The new container becomes the innermost one. Its parent gets no further values until it
    // closes, so the stored pointer stays good.
    building_.push_back(addToSign(std::move(container)));
    return true;
  }
  // The end of an object or array passed over or read into the sign; true when handled.
  bool leaving() {
    if (passed_) {
      --passed_;
      return true;
    }
    if (building_.empty()) return false;
    building_.pop_back();
    // The sign's outermost object has just closed, so the document is complete and its maneuver,
    // still the top frame, receives it.
    if (building_.empty()) top<ValhallaRoute::Maneuver>().sign = ManeuverSign::fromJson(sign_, signPath_);
    return true;
  }
  // Adds a value to the sign being read, in its innermost object or array; gives the value's place.
  Value* addToSign(Value value) {
    // Precondition: building_ is not empty.
    Value& into = *building_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    // signKey_ is used up as soon as its value begins, so keys of a nested object can overwrite
    // it. A repeated key replaces the earlier value.
    return &(into[signKey_] = std::move(value));
  }

  ValhallaRoute& root_;
  std::vector<Frame> frames_;
  // The number of open containers in a member passed over, 0 while reading. It is never above 0
  // while building_ has entries.
  int passed_ = 0;
  Value sign_;
  std::string signPath_, signKey_;
  // The sign's open containers, outermost first; empty when no sign is being read.
  std::vector<Value*> building_;
};

// One entry of the request's "locations"; a "break" is a place where the journey starts or ends.
Value location(platform::location::Coordinate c) {
  Value object = Value::object();
  object["lat"] = c.latitude;
  object["lon"] = c.longitude;
  object["type"] = "break";
  return object;
}

// `flag` picks the field to look at, toll or highway. A maneuver without the flag counts as false,
// and the first true one ends the search.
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

// When the reading throws, the half-filled route goes with it, so a caller never sees a partial
// reply.
ValhallaRoute ValhallaRoute::decode(std::string_view body) {
  ValhallaRoute route;
  ReplyReader reader(route);
  platform::json::readEvents(body, reader);
  return route;
}

Value ValhallaRoute::requestBody(platform::location::Coordinate origin, std::optional<double> heading,
                                 platform::location::Coordinate destination) {
  Value from = location(origin);
  // A NaN heading fails this comparison and is left out, as a negative one is.
  if (heading && *heading >= 0) {
    // Halves away from zero, then into 0..359 (359.5 becomes 0). An infinite heading has no
    // whole-degree value and is left out like a missing one.
    if (auto degrees = platform::checkedRound<std::int64_t>(*heading)) {
      // Headings past a full turn wrap: 725 becomes 5.
      from["heading"] = *degrees % 360;
      from["heading_tolerance"] = 45;
    }
  }
  Value body = Value::object();
  // The order gives the direction of travel: origin first, destination second.
  body["locations"] = Value::array({from, location(destination)});
  body["costing"] = "auto";
  // plan() does not rely on this: it converts by the units the reply names.
  body["units"] = "miles";
  body["directions_options"] = Value::object({{"units", "miles"}});
  body["alternates"] = alternatesRequested;
  return body;
}

double ValhallaRoute::metreFactor(const std::optional<std::string>& units) {
  // No units means kilometres. A length of 2.5 is then 2500 metres, while 2.5 "miles" are 4023.36.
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
  std::size_t maneuvers = 0;
  // Counted ahead so that `steps` is allocated once, even for replies with thousands of maneuvers.
  for (const auto& leg : trip.legs) maneuvers += leg.maneuvers.size();
  steps.reserve(maneuvers);
  for (const auto& leg : trip.legs) {
    // A maneuver's index counts from the start of its own leg, so the points already there are
    // added: after a first leg of 100 points, index 5 of the second leg is point 105. It must be
    // taken before this leg's points are appended.
    const auto offset = static_cast<std::int64_t>(points.size());
    auto shape = Polyline::decode(leg.shape, shapePrecision);
    if (points.empty()) points = std::move(shape);
    else points.insert(points.end(), shape.begin(), shape.end());
    const auto count = static_cast<std::int64_t>(points.size());
    for (const auto& m : leg.maneuvers) {
      // The index comes from the reply, so the sum is checked for overflow. A maneuver whose sum
      // overflows or lies outside the points so far is dropped alone; the rest of the plan stays.
      auto index = platform::checkedAdd(offset, m.begin_shape_index);
      if (!index || *index < 0 || *index >= count) continue;
      std::string instruction = (m.instruction && !m.instruction->empty()) ? *m.instruction : "Continue";
      // Falls back to the shown text, "Continue" included, so it must be copied before
      // `instruction` is moved into the step.
      std::string spoken = m.verbal_pre_transition_instruction.value_or(instruction);
      // Only the first street name is kept; no name gives an empty road.
      std::string road = (m.street_names && !m.street_names->empty()) ? m.street_names->front() : "";
      steps.emplace_back(std::move(instruction), m.length * factor, m.time, *index,
                         points[static_cast<std::size_t>(*index)], maneuverKind(m.type), m.roundabout_exit_count,
                         m.sign.value_or(ManeuverSign{}), std::move(spoken),
                         m.verbal_transition_alert_instruction.value_or(""), std::move(road));
    }
  }
  if (points.size() < 2 || steps.empty()) return std::nullopt;
  // One source is enough: a single maneuver with a toll counts even when the summary says false or
  // nothing.
  bool hasTolls = trip.summary.has_toll.value_or(false) || anyManeuver(trip, &Maneuver::toll);
  bool hasHighways = trip.summary.has_highway.value_or(false) || anyManeuver(trip, &Maneuver::highway);
  // Distance and time come from the summary and not from the steps, so dropped maneuvers do not
  // shorten them.
  return RoutePlan(name, std::move(steps), trip.summary.length * factor, trip.summary.time, std::move(points),
                   hasTolls, hasHighways);
}

std::vector<RoutePlan> ValhallaRoute::allPlans() const {
  std::vector<RoutePlan> plans;
  // An unusable main trip does not hide the others; the list then begins with an alternate.
  if (auto primary = plan("Fastest")) plans.push_back(std::move(*primary));
  for (std::size_t i = 0; i < alternates.size(); ++i) {
    // The number is the position in the reply: if the first alternate is unusable, the second is
    // still "Alternate 2". Only an alternate's own trip is used, not alternates nested in it.
    if (auto alternate = alternates[i].plan("Alternate " + std::to_string(i + 1))) {
      plans.push_back(std::move(*alternate));
    }
  }
  return plans;
}

}  // namespace larkspire::car
