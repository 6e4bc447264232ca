/*
 * Times a drive from its start to the park and then polls the device until its last drive can be
 * taken for the one that just ended. driving() records the start and the device, parked() uses up
 * that record and spawns fetch(), and fetch() passes an accepted summary to present(). Each poll
 * carries the generation_ it was started under; cancelPoll() moves that number on, so an older
 * poll finds itself stale when it resumes and leaves.
 */
#include "LarkspireCar/Drive/ParkSummaryCenter.h"

#include "LarkspireCar/Drive/ParkSummarySheet.h"
#include "LarkspireKit/DriveStatsPath.h"

#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/notify/NotificationCenter.h"

#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace larkspire::car {

namespace {

// A missing member and one that has no double value both read as 0, so callers cannot tell them
// from a real 0.
double number(const JSONValue& object, std::string_view key) {
  auto member = object[key];
  return member ? member->doubleValue().value_or(0) : 0;
}

}  // namespace

std::optional<ParkSummaryCenter::Summary> ParkSummaryCenter::Summary::from(const JSONValue& lastDrive) {
  auto routeId = lastDrive["routeId"];
  auto id = routeId ? routeId->string() : std::nullopt;
  // fetch() tells drives apart by this id, so an object without one is of no use.
  if (!id) return std::nullopt;
  Summary s;
  s.id = *id;
  s.distanceMiles = number(lastDrive, "distanceMeters") / 1609.344;
  s.minutes = platform::checkedRound<std::int64_t>(number(lastDrive, "durationSeconds") / 60).value_or(0);
  s.engagedPercent = number(lastDrive, "engagedPercent");
  s.aolPercent = number(lastDrive, "aolPercent");
  auto model = lastDrive["model"];
  s.model = model ? model->string().value_or("") : "";
  // Counts lose their fraction, while the minutes above are rounded: 1550 s is 25.83 and gives 26,
  // but a count of 2.9 gives 2.
  s.distracted = platform::checkedTruncate<std::int64_t>(number(lastDrive, "distractedMoments")).value_or(0);
  s.unresponsive = platform::checkedTruncate<std::int64_t>(number(lastDrive, "unresponsiveMoments")).value_or(0);
  return s;
}

ParkSummaryCenter::ParkSummaryCenter(LiveLink& live, ParkSummaryOptions options) : live_(live), options_(std::move(options)) {}

// The spawned task shares the flag behind alive_ and tests it before it touches a member, since it
// may resume after the destructor has run.
ParkSummaryCenter::~ParkSummaryCenter() {
  *alive_ = false;
  cancelPoll();
}

void ParkSummaryCenter::cancelPoll() {
  if (task_) task_.cancel();
  // Cancelling alone does not end fetch(), which catches the cancellation of its pause; the new
  // generation does. pausing_ is cleared here because a stale poll leaves it alone.
  ++generation_;
  pausing_ = false;
}

std::optional<std::string> ParkSummaryCenter::presentedRouteId() const {
  if (!presented_) return std::nullopt;
  return presented_->id;
}

platform::ui::View ParkSummaryCenter::summarySheet() {
  if (!presented_) return {};
  return platform::ui::make<ParkSummarySheet>(*presented_).id(presented_->id);
}

void ParkSummaryCenter::driving() {
  const std::uint64_t device = live_.connection().generation();
  // A feed that drops and returns during a drive leads here again; keeping the first start stops
  // the drive from looking shorter than it was.
  if (!driveStart_ || driveDevice_ != device) {
    driveStart_ = platform::Clock::current().now();
    driveDevice_ = device;
  }
  if (task_) cancelPoll();
}

void ParkSummaryCenter::parked() {
  if (!driveStart_) return;
  // The start is used up before the checks, so a drive refused below leaves nothing for the next
  // park to measure from.
  const auto start = *std::exchange(driveStart_, std::nullopt);
  const std::uint64_t device = live_.connection().generation();
  // A drive that began on another device: this one's last drive is not it.
  if (driveDevice_ != device) return;
  if (platform::Clock::current().now() - start <= shortestDrive) return;
  // Must come before the spawn, so that the lambda captures the new generation.
  cancelPoll();
  task_ = platform::Task::spawn([this, alive = alive_, start, device, generation = generation_]() -> platform::Async<void> {
    if (!*alive) co_return;
    co_await fetch(start, device, generation);
  });
}

platform::Async<void> ParkSummaryCenter::fetch(std::chrono::system_clock::time_point start, std::uint64_t device,
                                               std::uint64_t generation) {
  // Checked after every suspension: an abandoned poll changes nothing, even when its request
  // completes after it was abandoned, and a poll asks only the device the drive was on.
  auto alive = alive_;
  auto abandoned = [&] {
    return !*alive || generation != generation_ || live_.connection().generation() != device;
  };
  const double startSeconds = std::chrono::duration<double>(start.time_since_epoch()).count();
  // The first request goes out 20 s after the park and later ones 30 s apart, so the twelfth comes
  // after 20 + 11 * 30 = 350 s of pauses. A missing client, a failed request or an unsuitable
  // reply each use up one attempt.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    pausing_ = true;
    try {
      co_await platform::sleep(attempt == 0 ? firstPause : laterPause);
    } catch (const platform::CancellationError&) {
    }
    if (!*alive) co_return;
    // A newer poll may be pausing by now, and the flag is then its own; a stale poll must not
    // clear it.
    if (generation == generation_) pausing_ = false;
    if (abandoned()) co_return;
    auto client = live_.connection().client();
    if (!client) continue;
    std::optional<JSONValue> reply;
    try {
      reply = co_await client->orreryGet<JSONValue>(driveStatsPath(options_.timeZone()));
    } catch (const std::exception&) {
    }
    if (abandoned()) co_return;
    if (!reply) continue;
    auto lastDrive = (*reply)["lastDrive"];
    if (!lastDrive) continue;
    auto summary = Summary::from(*lastDrive);
    if (!summary || summary->id == lastShownId_) continue;
    auto endTime = (*lastDrive)["endTime"];
    auto end = endTime ? endTime->doubleValue() : std::nullopt;
    // Drops a drive that ended 300 s or more before the recorded start: with a start of 10000, an
    // end of 9800 passes and 9700 does not. The negated comparison also refuses a NaN.
    if (!end || !(*end > startSeconds - 300)) continue;
    lastShownId_ = summary->id;
    present(*summary);
    co_return;
  }
}

void ParkSummaryCenter::present(const Summary& summary) {
  if (!options_.isActive()) {
    platform::notify::NotificationCenter::current().add(
        {.identifier = "park-" + summary.id, .title = headline(summary), .body = notificationBody(summary)});
  }
  setPresented(summary);
}

std::string ParkSummaryCenter::headline(const Summary& summary) {
  if (summary.unresponsive > 0) return "Drive ended";
  // The two shares are added, so 30 and 25 make 55 and pass, while exactly 50 does not. One
  // distracted moment rules this headline out, and an unresponsive one has already been answered
  // above.
  if (summary.distracted == 0 && summary.engagedPercent + summary.aolPercent > 50) return "Nice drive";
  return "Drive saved";
}

std::string ParkSummaryCenter::notificationBody(const Summary& summary) {
  return fmt::format("{:.1f} mi \u00b7 {} min \u00b7 {:.0f}% engaged", summary.distanceMiles, summary.minutes,
                     summary.engagedPercent);
}

void ParkSummaryCenter::requestNotificationPermission() {
  platform::notify::NotificationCenter::current().requestAuthorization();
}

std::string currentTimeZoneIdentifier() {
  // createDefault() hands ownership to the caller, hence the unique_ptr.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

}  // namespace larkspire::car
