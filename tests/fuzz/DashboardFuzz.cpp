// libFuzzer target over the dashboard's replies from the device: each record (drive statistics,
// system monitor, driving model, software, drive state, weather) is a ZavodError or a value,
// and every figure and text of a value goes through the formatting the cards give it.
#include "FuzzDecode.h"
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Home/HomeAPI.h"
#include "LarkspireCar/Home/VitalsCard.h"
#include "LarkspireCar/Home/WeekCard.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include <optional>
#include <string>

using namespace larkspire;
using namespace larkspire::car;

namespace {

using Number = std::optional<double>;

// The ways the cards show a figure.
void show(Number value, bool metric) {
  (void)DriveFormat::distance(value, metric);
  (void)DriveFormat::duration(value);
  (void)DriveFormat::percent(value);
  (void)DriveFormat::when(DriveFormat::date(value));
  (void)DriveFormat::bytes(value);
  // These two take a plain double, so an absent figure stops here; the formatters above take the
  // optional itself and are run on the empty case too.
  if (value) {
    (void)DriveFormat::number(*value);
    (void)DriveFormat::temperature(*value, metric);
  }
}

// Each figure goes through every formatter whatever its kind, so a start time is also tried as a
// distance and a percentage as a byte count. Speed is the exception that needs two figures
// together.
void show(const HomeAPI::Drive& drive, bool metric) {
  for (Number n : {drive.startTime, drive.endTime, drive.distanceMeters, drive.durationSeconds, drive.engagedSeconds,
                   drive.engagedPercent, drive.aolSeconds, drive.aolPercent})
    show(n, metric);
  (void)DriveFormat::speed(drive.distanceMeters, drive.durationSeconds, metric);
  if (drive.model) (void)DriveFormat::titleCase(*drive.model);
}

void show(const HomeAPI::DriveStats& stats) {
  // A reply that leaves the unit choice out is shown as non-metric, and this one flag then holds
  // for the totals, week, drives, records and models below.
  const bool metric = stats.isMetric.value_or(false);
  if (const auto& t = stats.totals) {
    // The totals work out their engaged percentage in a method, so this call runs that calculation
    // on decoded figures; the week below carries its own as a field.
    for (Number n : {t->distanceMeters, t->durationSeconds, t->engagedSeconds, t->aolSeconds, t->aolPercent,
                     t->engagedPercent()})
      show(n, metric);
  }
  if (const auto& week = stats.week) {
    for (Number n : {week->distanceMeters, week->durationSeconds, week->engagedPercent, week->aolPercent})
      show(n, metric);
    // An absent list becomes an empty one and the loop does nothing. value_or returns a copy,
    // which the range-for keeps alive until the loop ends.
    for (const auto& day : week->days.value_or(std::vector<HomeAPI::Day>{})) {
      (void)WeekCard::label(day.date, week->timezone);
      show(day.distanceMeters, metric);
    }
  }
  if (stats.lastDrive) show(*stats.lastDrive, metric);
  for (const auto& drive : stats.recentDrives.value_or(std::vector<HomeAPI::Drive>{})) show(drive, metric);
  for (const auto& record : stats.records.value_or(std::vector<HomeAPI::Record>{}))
    (void)DriveFormat::record(record.value, record.unit, metric);
  for (const auto& share : stats.models.value_or(std::vector<HomeAPI::ModelShare>{})) {
    (void)DriveFormat::titleCase(share.name);
    show(share.distanceMeters, metric);
    show(share.durationSeconds, metric);
  }
}

void show(const HomeAPI::Monitor& monitor) {
  // No unit choice is read from this record, so metric is fixed to true.
  for (Number n : {monitor.sampledAt, monitor.cpuPercent, monitor.batteryVoltage, monitor.uptimeSeconds})
    show(n, true);
  if (const auto& m = monitor.memory)
    for (Number n : {m->totalMiB, m->usedMiB, m->availableMiB, m->percent}) show(n, true);
  for (const auto& storage : {monitor.storage, monitor.recordingStorage})
    if (storage)
      for (Number n : {storage->usedGiB, storage->totalGiB, storage->freeGiB}) show(n, true);
}

void show(const HomeAPI::ModelStatus& model) {
  (void)ModelCard::running(model);
  (void)ModelCard::healthTint(model.health);
  (void)model.name(model.loadedId);
  (void)model.name(model.requestedId);
}

void show(const HomeAPI::Software& software) {
  if (const auto& updater = software.updater) {
    (void)HomeAPI::date(updater->lastCheckedAt);
    (void)HomeAPI::date(updater->lastSuccessAt);
  }
  // The operations are tested before their progress is read, as either may be absent; the
  // percentage itself may still be empty, which show accepts.
  if (software.operations && software.operations->progress) show(software.operations->progress->percent, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // The first byte picks the record and the rest is its body: 8 gives 8 % 6 = 2, a ModelStatus.
  // Empty input reads as 0, so DriveStats is decoded from an empty body. A ZavodError comes back
  // as an empty optional and ends the run quietly, while any other exception leaves this function
  // and libFuzzer reports it.
  const std::uint8_t which = in.byte();
  std::string_view body = in.rest();
  switch (which % 6) {
    case 0:
      if (auto stats = fuzz::decoded<HomeAPI::DriveStats>(body)) show(*stats);
      break;
    case 1:
      if (auto monitor = fuzz::decoded<HomeAPI::Monitor>(body)) show(*monitor);
      break;
    case 2:
      if (auto model = fuzz::decoded<HomeAPI::ModelStatus>(body)) show(*model);
      break;
    case 3:
      if (auto software = fuzz::decoded<HomeAPI::Software>(body)) show(*software);
      break;
    case 4:
      if (auto state = fuzz::decoded<HomeAPI::DeviceState>(body)) show(state->maxAgeMs, true);
      break;
    // Only remainder 5 gets here.
    default:
      if (auto weather = fuzz::decoded<HomeAPI::Weather>(body)) {
        // The flag is true exactly when there is a temperature, so a present one is formatted as
        // metric and an absent one takes the optional-accepting formatters through their
        // non-metric path.
        show(weather->temperatureC, weather->temperatureC.has_value());
        show(weather->observedAt, true);
      }
      break;
  }
  return 0;
}
