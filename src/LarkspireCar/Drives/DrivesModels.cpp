/*
 * Turns the JSON of the drives API into typed values, writes the bodies of the change requests and
 * computes hashes for routes and segments. The private read functions hold the field lists, and
 * the public fromJson functions wrap them, so a route reads the same alone or in a list, and a
 * detail the same bare or inside a reply. Fields read with the optional calls stay unset when
 * absent, which lets callers tell "not sent" from zero, false or empty.
 */
#include "LarkspireCar/Drives/DrivesModels.h"

#include "LarkspireCar/Design/DriveFormat.h"

#include "platform/JsonDecode.h"

#include <array>
#include <functional>
#include <string_view>

namespace larkspire::car::DrivesAPI {

using platform::json::Reader;

namespace {

// An optional map under `key` whose every member reads with `read` (a null member fails).
template <class T, class Read>
std::optional<std::map<std::string, T>> map(const Reader& r, std::string_view key, Read read) {
  // An absent field gives nullopt, while an empty object gives an empty map.
  auto f = r.optionalField(key);
  if (!f) return std::nullopt;
  f->expectObject();
  std::map<std::string, T> out;
  // The member's name is added to the path of its reader: under a path "videoBytes", the member
  // "qcamera" is read as "videoBytes.qcamera".
  for (const auto& [name, member] : f->value().items()) out.emplace(name, read(Reader(member, f->path() + "." + name)));
  return out;
}

std::optional<std::map<std::string, double>> numbers(const Reader& r, std::string_view key) {
  return map<double>(r, key, [](const Reader& m) { return m.asNumber(); });
}

// An optional list under `key` whose every element reads with `read`.
template <class T, class Read>
std::optional<std::vector<T>> list(const Reader& r, std::string_view key, Read read) {
  // As with maps, an absent list is nullopt and an empty one is an empty vector. The elements keep
  // the order they came in.
  auto f = r.optionalField(key);
  if (!f) return std::nullopt;
  std::vector<T> out;
  for (const Reader& element : f->asArray()) out.push_back(read(element));
  return out;
}

// The route id is the one required field; a route carrying nothing else still reads.
Route readRoute(const Reader& r) {
  r.expectObject();
  Route route;
  route.routeId = r.string("routeId");
  route.displayName = r.optionalString("displayName");
  route.segmentCount = r.optionalInteger<std::int64_t>("segmentCount");
  route.startTime = r.optionalNumber("startTime");
  route.fileTime = r.optionalNumber("fileTime");
  route.preserved = r.optionalBoolean("preserved");
  route.connectUrl = r.optionalString("connectUrl");
  return route;
}

// The name and number are required, because the segment list is keyed by the one and sorted by the
// other.
Segment readSegment(const Reader& r) {
  r.expectObject();
  Segment s;
  s.segmentName = r.string("segmentName");
  s.number = r.integer<std::int64_t>("number");
  s.files = map<bool>(r, "files", [](const Reader& m) { return m.asBool(); });
  s.logBytes = numbers(r, "logBytes");
  s.startTime = r.optionalNumber("startTime");
  s.endTime = r.optionalNumber("endTime");
  return s;
}

Detail readDetail(const Reader& r) {
  r.expectObject();
  Detail d;
  d.routeId = r.string("routeId");
  d.displayName = r.optionalString("displayName");
  d.segmentCount = r.optionalInteger<std::int64_t>("segmentCount");
  d.startTime = r.optionalNumber("startTime");
  d.fileTime = r.optionalNumber("fileTime");
  d.availability = r.optionalString("availability");
  d.playable = r.optionalBoolean("playable");
  d.reason = r.optionalString("reason");
  // Warnings are kept as raw JSON because their shape varies; the detail screen picks the text out
  // of a string or an object.
  d.warnings = list<JSONValue>(r, "warnings", [](const Reader& e) { return JSONValue::fromJson(e.value()); });
  d.videoBytes = numbers(r, "videoBytes");
  d.preserved = r.optionalBoolean("preserved");
  d.inventoryComplete = r.optionalBoolean("inventoryComplete");
  d.segments = list<Segment>(r, "segments", readSegment);
  return d;
}

template <class T>
void combine(std::size_t& seed, const T& value) {
  // The old seed is shifted and added in before the XOR, so the order of the calls counts: mixing
  // a then b generally differs from b then a.
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
  // Presence is mixed in before the value, so an unset count (false) and a count of 0 (true, then
  // 0) take different paths.
  combine(seed, value.has_value());
  if (value) combine(seed, *value);
}

template <class T>
void combineMap(std::size_t& seed, const std::optional<std::map<std::string, T>>& value) {
  combine(seed, value.has_value());
  if (!value) return;
  // std::map iterates in key order, so equal maps give equal hashes however they were filled.
  for (const auto& [k, v] : *value) {
    combine(seed, k);
    combine(seed, v);
  }
}

}  // namespace

std::optional<platform::Date> Route::date() const {
  if (auto start = DriveFormat::date(startTime)) return start;
  return DriveFormat::date(fileTime);
}

// An empty name, or one that just repeats the route id, counts as no name.
std::optional<std::string> Route::customName() const {
  if (!displayName || displayName->empty() || *displayName == routeId) return std::nullopt;
  return displayName;
}

// Covers the seven fields that readRoute fills, so a change in preserved or displayName alone
// normally changes the hash. std::hash may differ between library builds, so don't store the
// result.
std::size_t Route::hash() const {
  std::size_t seed = 0;
  combine(seed, routeId);
  combineOptional(seed, displayName);
  combineOptional(seed, segmentCount);
  combineOptional(seed, startTime);
  combineOptional(seed, fileTime);
  combineOptional(seed, preserved);
  combineOptional(seed, connectUrl);
  return seed;
}

Route Route::fromJson(const platform::json::Value& value) { return readRoute(Reader(value)); }

Local Local::fromJson(const platform::json::Value& value) {
  Reader r(value);
  r.expectObject();
  Local local;
  // The routes field is required, though it may be an empty array. Each element goes through
  // readRoute and none is skipped.
  for (const Reader& element : r.field("routes").asArray()) local.routes.push_back(readRoute(element));
  local.partialHistory = r.optionalBoolean("partialHistory");
  local.scanIncomplete = r.optionalBoolean("scanIncomplete");
  return local;
}

// True just when qcamera is listed with the value true: no file map, no such entry and an entry of
// false all give false.
bool Segment::hasVideo() const {
  if (!files) return false;
  auto it = files->find("qcamera");
  return it != files->end() && it->second;
}

std::vector<std::string> Segment::cameras() const {
  // This order decides the result, not the map's, which would put dcamera first. With qcamera and
  // fcamera true and ecamera false, the result is fcamera, qcamera. Names outside this list are
  // left out.
  static constexpr std::array<std::string_view, 4> order = {"fcamera", "ecamera", "dcamera", "qcamera"};
  std::vector<std::string> out;
  if (!files) return out;
  for (std::string_view name : order) {
    auto it = files->find(std::string(name));
    if (it != files->end() && it->second) out.emplace_back(name);
  }
  return out;
}

std::size_t Segment::hash() const {
  std::size_t seed = 0;
  combine(seed, segmentName);
  combine(seed, number);
  combineMap(seed, files);
  combineMap(seed, logBytes);
  combineOptional(seed, startTime);
  combineOptional(seed, endTime);
  return seed;
}

Segment Segment::fromJson(const platform::json::Value& value) { return readSegment(Reader(value)); }

Detail Detail::fromJson(const platform::json::Value& value) { return readDetail(Reader(value)); }

DetailReply DetailReply::fromJson(const platform::json::Value& value) {
  Reader r(value);
  r.expectObject();
  // The detail sits under a required "route" key in the reply, not at its top level.
  return {readDetail(r.field("route"))};
}

// Each field is optional, so an empty object reads as a summary with nothing set.
SegmentSummary SegmentSummary::fromJson(const platform::json::Value& value) {
  Reader r(value);
  r.expectObject();
  SegmentSummary s;
  s.segmentName = r.optionalString("segmentName");
  s.source = r.optionalString("source");
  s.observedCarSpanSeconds = r.optionalNumber("observedCarSpanSeconds");
  s.estimatedDistanceMeters = r.optionalNumber("estimatedDistanceMeters");
  s.observedLatActiveSeconds = r.optionalNumber("observedLatActiveSeconds");
  s.observedLongActiveSeconds = r.optionalNumber("observedLongActiveSeconds");
  s.gaps = numbers(r, "gaps");
  s.sampleCoverageComplete = r.optionalBoolean("sampleCoverageComplete");
  return s;
}

// The three request bodies share one form: "action" names the change, "routeId" the drive, and the
// rest are its arguments.
void Rename::toJson(platform::json::Value& out) const {
  out["action"] = "rename";
  out["routeId"] = routeId;
  out["name"] = name;
}

void Preserve::toJson(platform::json::Value& out) const {
  out["action"] = "preserve";
  out["routeId"] = routeId;
  out["preserved"] = preserved;
}

void Delete::toJson(platform::json::Value& out) const {
  out["action"] = "delete";
  out["routeId"] = routeId;
  // Written as a constant, so the user has to be asked before this body is built; nothing here
  // checks that.
  out["confirmed"] = true;
}

}  // namespace larkspire::car::DrivesAPI
