/*
 * Turns the device's JSON replies into the dashboard's records. A fromJson method passes its value
 * through top(), which insists on an object, and hands the reader to a read function or fills the
 * record itself. Inner records and list elements go through nested() and list() with those same
 * read functions, so a drive is read alike wherever it appears. Nothing here catches a failed
 * read, so one bad value ends the whole reply.
 */
#include "LarkspireCar/Home/HomeAPI.h"

#include "platform/InternetDate.h"
#include "platform/JsonDecode.h"

#include <chrono>
#include <string_view>

namespace larkspire::car::HomeAPI {

using platform::json::Reader;

namespace {

// A nested record under `key`: absent for a missing key or null, else read from an object.
template <class T, class Read>
std::optional<T> nested(const Reader& r, std::string_view key, Read read) {
  // The object check comes before the read, so a number where a record belongs fails instead of
  // passing for a record with no fields.
  auto f = r.optionalField(key);
  if (!f) return std::nullopt;
  f->expectObject();
  return read(*f);
}

// A list under `key` whose every element must read.
template <class T, class Read>
std::optional<std::vector<T>> list(const Reader& r, std::string_view key, Read read) {
  auto f = r.optionalField(key);
  if (!f) return std::nullopt;
  // An empty array gives a list that is present but empty, which callers can tell from a missing
  // key. The order of the elements is kept.
  std::vector<T> out;
  for (const Reader& element : f->asArray()) {
    element.expectObject();
    out.push_back(read(element));
  }
  return out;
}

// Fixes the width at 64 bits to match the count fields in the records.
std::optional<std::int64_t> integer(const Reader& r, std::string_view key) {
  return r.optionalInteger<std::int64_t>(key);
}

// The values fill the fields by position, so their order must be that of the struct's declaration.
// The same holds for the other braced returns in these readers.
Analysis readAnalysis(const Reader& r) {
  return {r.optionalBoolean("running"), integer(r, "pending"), r.optionalString("state"), integer(r, "failed")};
}

// Five of the seven values are optional doubles. Swapping two of them, or reordering the struct,
// would still compile and quietly put figures under the wrong name.
Totals readTotals(const Reader& r) {
  return {r.optionalNumber("distanceMeters"), r.optionalNumber("durationSeconds"),
          r.optionalNumber("engagedSeconds"), integer(r, "drives"),
          r.optionalNumber("aolSeconds"),     r.optionalNumber("aolPercent"),
          integer(r, "aolDrives")};
}

// The date is required because it serves as the day's id. One day without it fails the week, and
// with it the statistics around it.
Day readDay(const Reader& r) { return {r.string("date"), r.optionalNumber("distanceMeters")}; }

Week readWeek(const Reader& r) {
  return {list<Day>(r, "days", readDay),  r.optionalNumber("distanceMeters"), r.optionalNumber("durationSeconds"),
          r.optionalNumber("engagedPercent"), integer(r, "drives"),          r.optionalString("timezone"),
          r.optionalNumber("aolPercent"),     integer(r, "aolDrives")};
}

// Assigns by name, so the order of these lines is free. A field added to Drive stays absent until
// it gets a line here.
Drive readDrive(const Reader& r) {
  Drive d;
  d.routeId = r.string("routeId");
  d.startTime = r.optionalNumber("startTime");
  d.endTime = r.optionalNumber("endTime");
  d.distanceMeters = r.optionalNumber("distanceMeters");
  d.durationSeconds = r.optionalNumber("durationSeconds");
  d.engagedSeconds = r.optionalNumber("engagedSeconds");
  d.engagedPercent = r.optionalNumber("engagedPercent");
  d.aolSeconds = r.optionalNumber("aolSeconds");
  d.aolPercent = r.optionalNumber("aolPercent");
  d.model = r.optionalString("model");
  d.distractedMoments = integer(r, "distractedMoments");
  d.unresponsiveMoments = integer(r, "unresponsiveMoments");
  d.complete = r.optionalBoolean("complete");
  d.reason = r.optionalString("reason");
  d.segmentCount = integer(r, "segmentCount");
  d.partial = r.optionalBoolean("partial");
  d.ignored = r.optionalBoolean("ignored");
  return d;
}

// Only the id must be there; a record with no label, value or unit still reads.
Record readRecord(const Reader& r) {
  return {r.string("id"), r.optionalString("label"), r.optionalNumber("value"), r.optionalString("unit")};
}

ModelShare readModelShare(const Reader& r) {
  return {r.string("name"), r.optionalNumber("distanceMeters"), r.optionalNumber("durationSeconds"),
          integer(r, "drives")};
}

Coverage readCoverage(const Reader& r) {
  return {r.optionalBoolean("partialHistory"), integer(r, "cachedRoutes"),  integer(r, "completeRoutes"),
          integer(r, "incompleteRoutes"),      integer(r, "partialRoutes"), integer(r, "ignoredRoutes")};
}

Monitor::Memory readMemory(const Reader& r) {
  return {r.optionalNumber("totalMiB"), r.optionalNumber("usedMiB"), r.optionalNumber("availableMiB"),
          r.optionalNumber("percent")};
}

// Serves both the "storage" and the "recordingStorage" objects of the monitor reply.
Monitor::Storage readStorage(const Reader& r) {
  return {r.optionalNumber("usedGiB"), r.optionalNumber("totalGiB"), r.optionalNumber("freeGiB")};
}

ModelStatus::Entry readEntry(const Reader& r) { return {r.string("id"), r.optionalString("name")}; }

ModelStatus::Laboratory readLaboratory(const Reader& r) {
  return {r.optionalBoolean("active"), r.optionalString("lateralModel"), r.optionalString("longitudinalModel"),
          r.optionalBoolean("pendingNextStart")};
}

Software::Installed readInstalled(const Reader& r) {
  return {r.optionalString("version"), r.optionalString("displayVersion"), r.optionalString("branch"),
          r.optionalString("commit")};
}

// The time stamps are kept as text here and parsed by date() when needed, so an odd stamp doesn't
// fail the reply. An "osUpdate" object without "required" gives a present OSUpdate whose flag is
// absent, unlike a missing object.
Software::Updater readUpdater(const Reader& r) {
  return {r.optionalString("state"),
          r.optionalString("targetBranch"),
          r.optionalString("lastCheckedAt"),
          r.optionalString("lastSuccessAt"),
          r.optionalBoolean("finalizedUpdateReady"),
          integer(r, "failedCount"),
          nested<Software::OSUpdate>(r, "osUpdate",
                                     [](const Reader& o) { return Software::OSUpdate{o.optionalBoolean("required")}; })};
}

Software::Progress readProgress(const Reader& r) {
  return {r.optionalString("stage"), r.optionalString("detail"), r.optionalNumber("percent")};
}

// Progress is nested one level deeper, so callers must check operations, then progress, then its
// fields.
Software::Operations readOperations(const Reader& r) {
  return {nested<Software::Progress>(r, "progress", readProgress), r.optionalString("reason"),
          r.optionalBoolean("automaticDownloads"), r.optionalBoolean("automaticInstalls")};
}

// The reply's top level must be an object.
Reader top(const platform::json::Value& value) {
  Reader r(value);
  r.expectObject();
  return r;
}

}  // namespace

std::optional<double> Totals::engagedPercent() const {
  // The negated comparison also turns away a duration that is not a number, which "<= 0" would let
  // through. 900 engaged seconds of 1200 give 75; 1500 of 1200 give 125, as nothing caps the
  // result.
  if (!engagedSeconds || !durationSeconds || !(*durationSeconds > 0)) return std::nullopt;
  return *engagedSeconds / *durationSeconds * 100;
}

Analysis Analysis::fromJson(const platform::json::Value& value) { return readAnalysis(top(value)); }
Totals Totals::fromJson(const platform::json::Value& value) { return readTotals(top(value)); }
Day Day::fromJson(const platform::json::Value& value) { return readDay(top(value)); }
Week Week::fromJson(const platform::json::Value& value) { return readWeek(top(value)); }
Drive Drive::fromJson(const platform::json::Value& value) { return readDrive(top(value)); }
Record Record::fromJson(const platform::json::Value& value) { return readRecord(top(value)); }
ModelShare ModelShare::fromJson(const platform::json::Value& value) { return readModelShare(top(value)); }
Coverage Coverage::fromJson(const platform::json::Value& value) { return readCoverage(top(value)); }

// Sections are independent when absent: a reply with only "totals" reads well and leaves the rest
// empty. A section that is present but malformed still fails them all.
DriveStats DriveStats::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  DriveStats s;
  s.isMetric = r.optionalBoolean("isMetric");
  s.analysis = nested<Analysis>(r, "analysis", readAnalysis);
  s.totals = nested<Totals>(r, "totals", readTotals);
  s.week = nested<Week>(r, "week", readWeek);
  s.lastDrive = nested<Drive>(r, "lastDrive", readDrive);
  s.recentDrives = list<Drive>(r, "recentDrives", readDrive);
  s.records = list<Record>(r, "records", readRecord);
  s.models = list<ModelShare>(r, "models", readModelShare);
  s.coverage = nested<Coverage>(r, "coverage", readCoverage);
  return s;
}

Monitor Monitor::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  Monitor m;
  m.deviceType = r.optionalString("deviceType");
  m.sampledAt = r.optionalNumber("sampledAt");
  m.cpuPercent = r.optionalNumber("cpuPercent");
  // A missing "memory" leaves the record absent, while an empty object gives a Memory with four
  // absent figures.
  m.memory = nested<Memory>(r, "memory", readMemory);
  m.batteryVoltage = r.optionalNumber("batteryVoltage");
  m.storage = nested<Storage>(r, "storage", readStorage);
  m.recordingStorage = nested<Storage>(r, "recordingStorage", readStorage);
  m.uptimeSeconds = r.optionalNumber("uptimeSeconds");
  return m;
}

ModelStatus ModelStatus::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  ModelStatus s;
  s.catalog = list<Entry>(r, "catalog", readEntry);
  s.requestedId = r.optionalString("requestedId");
  s.loadedId = r.optionalString("loadedId");
  s.variant = r.optionalString("variant");
  s.health = r.optionalString("health");
  s.fallbackReason = r.optionalString("fallbackReason");
  s.pendingNextStart = r.optionalBoolean("pendingNextStart");
  s.laboratory = nested<Laboratory>(r, "laboratory", readLaboratory);
  return s;
}

std::optional<std::string> ModelStatus::name(const std::optional<std::string>& id) const {
  if (!id || id->empty()) return std::nullopt;
  // Before a catalog is known the raw id is the best text there is, so a caller still has
  // something to show.
  if (!catalog) return id;
  for (const Entry& entry : *catalog) {
    // The search ends at the first match even when that entry has no name; a later entry with the
    // same id is not consulted. With entries a (no name) and b ("Bravo"), "a" gives "a", "b" gives
    // "Bravo" and "c" gives "c".
    if (entry.id == *id) return entry.name ? entry.name : id;
  }
  return id;
}

// The three sections are read on their own, so an installed version can be shown when the updater
// part is absent.
Software Software::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  return {nested<Installed>(r, "installed", readInstalled), nested<Updater>(r, "updater", readUpdater),
          nested<Operations>(r, "operations", readOperations)};
}

DeviceState DeviceState::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  return {r.optionalString("state"), r.optionalNumber("maxAgeMs")};
}

Weather Weather::fromJson(const platform::json::Value& value) {
  Reader r = top(value);
  return {r.optionalString("status"), r.optionalNumber("temperatureC"), r.optionalNumber("observedAt")};
}

// Text that doesn't parse gives no date rather than a failure, so callers treat a bad stamp like a
// missing one.
std::optional<platform::Date> date(const std::optional<std::string>& iso) {
  if (!iso) return std::nullopt;
  return platform::parseInternetDate(*iso);
}

}  // namespace larkspire::car::HomeAPI
