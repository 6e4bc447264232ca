/*
 * Checks the device during background refreshes and posts notices about new sentry events and an
 * update that is ready. Each refresh runs launch(), which requests the next refresh and then
 * starts check() as a task; check() asks about sentry events first, then the software status.
 * Marks in the user defaults record what was announced, so the next check does not repeat it.
 * Handlers and tasks may outlive the object, so they share its alive flag and test it before using
 * `this`.
 */
#include "LarkspireCar/Background/ZavodWatch.h"

#include "LarkspireKit/JSONValue.h"

#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Task.h"
#include "platform/background/RefreshScheduler.h"
#include "platform/notify/NotificationCenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace larkspire::car {

namespace {

// These keys name stored marks. Renaming one forgets its mark: sentry events would be baselined
// again without a notice, and a ready update announced again.
constexpr std::string_view seenSentryKey = "watch.lastSentryMs";
constexpr std::string_view updateNotifiedKey = "watch.updateNotifiedCommit";

void notify(std::string id, std::string title, std::string body) {
  platform::notify::NotificationCenter::current().add({std::move(id), std::move(title), std::move(body)});
}

// The device's reply, or nullopt when the request failed in any way.
platform::Async<std::optional<JSONValue>> fetch(const ZavodClient& client, std::string path) {
  // Callers cannot tell one failure from another; they end their check without touching the marks,
  // so a later refresh tries again.
  try {
    co_return co_await client.orreryGet<JSONValue>(std::move(path));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// A text member under `outer` → `inner`.
std::optional<std::string> textAt(const JSONValue& reply, std::string_view outer, std::string_view inner) {
  auto object = reply[outer];
  auto member = object ? (*object)[inner] : std::nullopt;
  return member ? member->string() : std::nullopt;
}

// Stores a value; a store that refuses the write is left as it was (the notice may then come
// again at the next check).
template <class T>
void store(platform::UserDefaults& defaults, std::string_view key, T value) {
  try {
    defaults.set(key, std::move(value));
  } catch (const std::exception&) {
  }
}

}  // namespace

ZavodWatch::ZavodWatch(LiveLink& live, platform::UserDefaults& defaults) : live_(live), defaults_(defaults) {}

ZavodWatch::~ZavodWatch() { *alive_ = false; }

void ZavodWatch::registerRefresh() {
  platform::background::RefreshScheduler::current().registerHandler(
      std::string(taskID), [this, alive = alive_](std::shared_ptr<platform::background::RefreshTask> task) {
        if (*alive) launch(task);
      });
}

void ZavodWatch::schedule() {
  try {
    platform::background::RefreshScheduler::current().submit(
        taskID, platform::Date::from(platform::Clock::current().now() + refreshInterval));
  } catch (const platform::background::SchedulerError&) {
    // The chain goes on at the next launch or entry into the background.
  }
}

void ZavodWatch::launch(const std::shared_ptr<platform::background::RefreshTask>& task) {
  // Requested before the work starts, so a check that fails or is cut short still leaves a next
  // refresh.
  schedule();
  auto work = platform::Task::spawn([this, alive = alive_, task]() -> platform::Async<void> {
    if (*alive) co_await check();
    // Success whatever the check found.
    task->setTaskCompleted(true);
  });
  // On expiry the count rises besides the cancel: check() copied generation_ into its Run at the
  // start, so that copy no longer matches.
  task->expirationHandler = [this, alive = alive_, work] {
    if (*alive) ++generation_;
    work.cancel();
  };
}

platform::Async<void> ZavodWatch::check() {
  auto client = live_.connection().client();
  if (!client) co_return;
  // Taken before the first request, so that it holds the state the run began with. `client` lives
  // in this coroutine's frame, which keeps the references passed below valid across the awaits.
  const Run run{alive_, generation_};
  co_await checkSentry(*client, run);
  if (run.stopped(*this)) co_return;
  co_await checkUpdate(*client, run);
}

platform::Async<void> ZavodWatch::checkSentry(const ZavodClient& client, Run run) {
  auto reply = co_await fetch(client, "sentry/events");
  if (run.stopped(*this) || !reply) co_return;

  std::vector<double> times;
  auto events = (*reply)["events"];
  for (const auto& event : events ? events->array() : JSONValue::Array{}) {
    auto member = event["systemTimeMs"];
    auto time = member ? member->doubleValue() : std::nullopt;
    // A time that cannot name the notice (not finite, beyond the integers) is not usable.
    if (time && platform::checkedTruncate<std::int64_t>(*time)) times.push_back(*time);
  }
  const double newest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  const double seen = defaults_.number(seenSentryKey).value_or(0);
  // No mark yet: the newest time becomes the baseline without a notice, so events from before the
  // first check are not announced.
  if (seen == 0) {
    store(defaults_, seenSentryKey, newest);
    co_return;
  }
  if (newest <= seen) co_return;
  // With a mark of 1000 and times 900, 1500 and 2000, the newest is 2000 and the count 2; the
  // notice is "sentry-2000" and 2000 becomes the mark.
  const auto count = static_cast<std::size_t>(std::count_if(times.begin(), times.end(), [&](double t) { return t > seen; }));
  notify(fmt::format("sentry-{}", *platform::checkedTruncate<std::int64_t>(newest)), "Sentry: motion near the car",
         sentryBody(count));
  store(defaults_, seenSentryKey, newest);
}

platform::Async<void> ZavodWatch::checkUpdate(const ZavodClient& client, Run run) {
  auto reply = co_await fetch(client, "software/status?history=0");
  if (run.stopped(*this) || !reply) co_return;

  auto updater = (*reply)["updater"];
  auto ready = updater ? (*updater)["finalizedUpdateReady"] : std::nullopt;
  // A missing or non-boolean member compares unequal to true as well, so only an explicit true
  // goes on.
  if (!ready || ready->boolValue() != true) co_return;
  // The prepared commit identifies the update best; without it the target branch is used, then the
  // fixed word "ready". The same identity is announced once, as long as its mark is stored.
  std::string identity = textAt(*reply, "operations", "preparedCommit")
                             .value_or(textAt(*reply, "updater", "targetBranch").value_or("ready"));
  if (defaults_.string(updateNotifiedKey) == identity) co_return;
  notify("update-" + identity, "Cindervale update ready", "Install it from Tools \u203a Software next time you're parked.");
  store(defaults_, updateNotifiedKey, identity);
}

std::string ZavodWatch::sentryBody(std::size_t count) {
  // The count is at least 1 here, since checkSentry() returns early when nothing is newer than the
  // mark.
  if (count == 1) return "1 new event. Tap to see the photos.";
  return fmt::format("{} new events. Tap to see the photos.", count);
}

}  // namespace larkspire::car
