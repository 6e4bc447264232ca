#include "LarkspireCar/Home/HomeAPI.h"

#include "platform/JsonDecode.h"

#include <chrono>
#include <string_view>

namespace larkspire::car::HomeAPI {

using platform::json::Reader;

namespace {

// A nested record under `key`: absent for a missing key or null, else read from an object.
template <class T, class Read>
std::optional<T> nested(const Reader& r, std::string_view key, Read read) {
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
  std::vector<T> out;
  for (const Reader& element : f->asArray()) {
    element.expectObject();
    out.push_back(read(element));
  }
  return out;
}

std::optional<std::int64_t> integer(const Reader& r, std::string_view key) {
  return r.optionalInteger<std::int64_t>(key);
}

Analysis readAnalysis(const Reader& r) {
  return {r.optionalBoolean("running"), integer(r, "pending"), r.optionalString("state"), integer(r, "failed")};
}

Totals readTotals(const Reader& r) {
  return {r.optionalNumber("distanceMeters"), r.optionalNumber("durationSeconds"),
          r.optionalNumber("engagedSeconds"), integer(r, "drives"),
          r.optionalNumber("aolSeconds"),     r.optionalNumber("aolPercent"),
          integer(r, "aolDrives")};
}

Day readDay(const Reader& r) { return {r.string("date"), r.optionalNumber("distanceMeters")}; }

Week readWeek(const Reader& r) {
  return {list<Day>(r, "days", readDay),  r.optionalNumber("distanceMeters"), r.optionalNumber("durationSeconds"),
          r.optionalNumber("engagedPercent"), integer(r, "drives"),          r.optionalString("timezone"),
          r.optionalNumber("aolPercent"),     integer(r, "aolDrives")};
}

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
  if (!catalog) return id;
  for (const Entry& entry : *catalog) {
    if (entry.id == *id) return entry.name ? entry.name : id;
  }
  return id;
}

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

namespace {

// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// One pass: an internet date-time with (`fraction`) or without fractional seconds.
std::optional<platform::Date> parseDateTime(std::string_view text, bool fraction) {
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  double subsecond = 0;
  if (fraction) {
    if (!expect(text, at, '.')) return std::nullopt;
    double scale = 0.1;
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      subsecond += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (expect(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto oh = digits(text, at, 2);
    if (!oh || !expect(text, at, ':')) return std::nullopt;
    auto om = digits(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offsetMinutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::nullopt;
  const double seconds = static_cast<double>(sys_days(ymd).time_since_epoch().count()) * 86400.0 +
                         *hour * 3600.0 + *minute * 60.0 + *second - offsetMinutes * 60.0 + subsecond;
  return platform::Date::fromSince1970(seconds);
}

}  // namespace

std::optional<platform::Date> date(const std::optional<std::string>& iso) {
  if (!iso) return std::nullopt;
  if (auto withFraction = parseDateTime(*iso, true)) return withFraction;
  return parseDateTime(*iso, false);
}

}  // namespace larkspire::car::HomeAPI
