#pragma once
// The dashboard's replies from the device's Orrery API: drive statistics, the system monitor,
// the driving model's status, the software status, the drive state and the weather.
//
// Every record is read strictly by key: the keys are the field names exactly; a missing key or
// null leaves an optional field absent; a value of the wrong JSON type anywhere, a missing
// required field or a list element that fails, fails the whole reply (the client reports it as
// ZavodError::decoding). Unknown keys are ignored. Distances are metres, durations seconds,
// shares per cent (0 to 100), instants seconds since 1970; ISO 8601 stamps stay text.
#include "platform/Date.h"
#include "platform/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car::HomeAPI {

// --- Drive statistics ("drives/stats", "drives/ignore") ---

struct Analysis {
  std::optional<bool> running;
  std::optional<std::int64_t> pending;
  std::optional<std::string> state;  // "waitingParked" is the one word the dashboard tells apart
  std::optional<std::int64_t> failed;

  static Analysis fromJson(const platform::json::Value& value);
};

struct Totals {
  std::optional<double> distanceMeters;
  std::optional<double> durationSeconds;
  std::optional<double> engagedSeconds;
  std::optional<std::int64_t> drives;
  std::optional<double> aolSeconds;
  std::optional<double> aolPercent;
  std::optional<std::int64_t> aolDrives;

  // Engaged time over driving time, per cent, unclamped; absent unless both are present and
  // the duration is above 0.
  std::optional<double> engagedPercent() const;

  static Totals fromJson(const platform::json::Value& value);
};

struct Day {
  std::string date;  // "yyyy-MM-dd" in the week's zone; required
  std::optional<double> distanceMeters;

  const std::string& id() const { return date; }
  static Day fromJson(const platform::json::Value& value);
};

struct Week {
  std::optional<std::vector<Day>> days;
  std::optional<double> distanceMeters;
  std::optional<double> durationSeconds;
  std::optional<double> engagedPercent;
  std::optional<std::int64_t> drives;
  std::optional<std::string> timezone;
  std::optional<double> aolPercent;
  std::optional<std::int64_t> aolDrives;

  static Week fromJson(const platform::json::Value& value);
};

// One drive's summary. Equal only when all seventeen fields are.
struct Drive {
  std::string routeId;  // required
  std::optional<double> startTime;
  std::optional<double> endTime;
  std::optional<double> distanceMeters;
  std::optional<double> durationSeconds;
  std::optional<double> engagedSeconds;
  std::optional<double> engagedPercent;
  std::optional<double> aolSeconds;
  std::optional<double> aolPercent;
  std::optional<std::string> model;
  std::optional<std::int64_t> distractedMoments;
  std::optional<std::int64_t> unresponsiveMoments;
  std::optional<bool> complete;
  std::optional<std::string> reason;
  std::optional<std::int64_t> segmentCount;
  std::optional<bool> partial;
  std::optional<bool> ignored;

  const std::string& id() const { return routeId; }
  bool operator==(const Drive&) const = default;
  static Drive fromJson(const platform::json::Value& value);
};

struct Record {
  std::string id;  // required
  std::optional<std::string> label;
  std::optional<double> value;
  std::optional<std::string> unit;  // "m", "s", "%", another unit word, or none

  static Record fromJson(const platform::json::Value& value);
};

struct ModelShare {
  std::string name;  // required
  std::optional<double> distanceMeters;
  std::optional<double> durationSeconds;
  std::optional<std::int64_t> drives;

  const std::string& id() const { return name; }
  static ModelShare fromJson(const platform::json::Value& value);
};

struct Coverage {
  std::optional<bool> partialHistory;
  std::optional<std::int64_t> cachedRoutes;
  std::optional<std::int64_t> completeRoutes;
  std::optional<std::int64_t> incompleteRoutes;
  std::optional<std::int64_t> partialRoutes;
  std::optional<std::int64_t> ignoredRoutes;

  static Coverage fromJson(const platform::json::Value& value);
};

struct DriveStats {
  std::optional<bool> isMetric;
  std::optional<Analysis> analysis;
  std::optional<Totals> totals;
  std::optional<Week> week;
  std::optional<Drive> lastDrive;
  std::optional<std::vector<Drive>> recentDrives;
  std::optional<std::vector<Record>> records;
  std::optional<std::vector<ModelShare>> models;
  std::optional<Coverage> coverage;

  static DriveStats fromJson(const platform::json::Value& value);
};

// --- Device vitals ("system/monitor") and the driving model ("models/status") ---

struct Monitor {
  struct Memory {
    std::optional<double> totalMiB;
    std::optional<double> usedMiB;
    std::optional<double> availableMiB;
    std::optional<double> percent;
  };
  struct Storage {
    std::optional<double> usedGiB;
    std::optional<double> totalGiB;
    std::optional<double> freeGiB;
  };

  std::optional<std::string> deviceType;
  std::optional<double> sampledAt;
  std::optional<double> cpuPercent;
  std::optional<Memory> memory;
  std::optional<double> batteryVoltage;
  std::optional<Storage> storage;
  std::optional<Storage> recordingStorage;
  std::optional<double> uptimeSeconds;

  static Monitor fromJson(const platform::json::Value& value);
};

struct ModelStatus {
  struct Entry {
    std::string id;  // required
    std::optional<std::string> name;
  };
  struct Laboratory {
    std::optional<bool> active;
    std::optional<std::string> lateralModel;
    std::optional<std::string> longitudinalModel;
    std::optional<bool> pendingNextStart;
  };

  std::optional<std::vector<Entry>> catalog;
  std::optional<std::string> requestedId;
  std::optional<std::string> loadedId;
  std::optional<std::string> variant;
  std::optional<std::string> health;
  std::optional<std::string> fallbackReason;
  std::optional<bool> pendingNextStart;
  std::optional<Laboratory> laboratory;

  // The text to show for a model id: none for an absent or empty id; else the name of the
  // first catalog entry with exactly that id, when it has one (even ""); else the id itself.
  std::optional<std::string> name(const std::optional<std::string>& id) const;

  static ModelStatus fromJson(const platform::json::Value& value);
};

// --- Software ("software/status?history=0"), drive state ("device/state"), weather ---

struct Software {
  struct Installed {
    std::optional<std::string> version;
    std::optional<std::string> displayVersion;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
  };
  struct OSUpdate {
    std::optional<bool> required;
  };
  struct Updater {
    std::optional<std::string> state;
    std::optional<std::string> targetBranch;
    std::optional<std::string> lastCheckedAt;
    std::optional<std::string> lastSuccessAt;
    std::optional<bool> finalizedUpdateReady;
    std::optional<std::int64_t> failedCount;
    std::optional<OSUpdate> osUpdate;
  };
  struct Progress {
    std::optional<std::string> stage;
    std::optional<std::string> detail;
    std::optional<double> percent;
  };
  struct Operations {
    std::optional<Progress> progress;
    std::optional<std::string> reason;
    std::optional<bool> automaticDownloads;
    std::optional<bool> automaticInstalls;
  };

  std::optional<Installed> installed;
  std::optional<Updater> updater;
  std::optional<Operations> operations;

  static Software fromJson(const platform::json::Value& value);
};

struct DeviceState {
  std::optional<std::string> state;  // "parked", "onroad", "driving", or another word
  std::optional<double> maxAgeMs;

  static DeviceState fromJson(const platform::json::Value& value);
};

struct Weather {
  std::optional<std::string> status;
  std::optional<double> temperatureC;
  std::optional<double> observedAt;

  static Weather fromJson(const platform::json::Value& value);
};

// An RFC 3339 date-time with a zone designator, with or without fractional seconds; none for
// anything else.
std::optional<platform::Date> date(const std::optional<std::string>& iso);

}  // namespace larkspire::car::HomeAPI
