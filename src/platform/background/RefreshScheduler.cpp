/*
 * Runs registered handlers at a requested time and limits how long each run may take. An
 * identifier has one entry, made by registerHandler; submit sets its start timer, and launch turns
 * the request into a task, starts the expiry timer and calls the handler. Registration must come
 * before submit, which throws otherwise.
 */
#include "platform/background/RefreshScheduler.h"

#include <algorithm>
#include <utility>

namespace platform::background {

namespace {
RefreshScheduler* installed = nullptr;
}  // namespace

void RefreshTask::setTaskCompleted(bool success) {
  // The first result stands: after success, a late failure changes nothing.
  if (!success_) success_ = success;
  // Nothing is expired after the end; this also releases what the handler holds (often the
  // task itself).
  expirationHandler = nullptr;
}

RefreshScheduler::~RefreshScheduler() {
  for (auto& [identifier, entry] : entries_) {
    entry.start.cancel();
    entry.expiry.cancel();
    // A handler that captures its own task keeps it alive in a cycle; clearing the field breaks
    // it.
    if (entry.task) entry.task->expirationHandler = nullptr;
  }
}

RefreshScheduler& RefreshScheduler::current() {
  static RefreshScheduler app;
  return installed ? *installed : app;
}

void RefreshScheduler::setCurrent(RefreshScheduler* scheduler) { installed = scheduler; }

bool RefreshScheduler::registerHandler(std::string identifier, LaunchHandler handler) {
  // For a known identifier try_emplace inserts nothing, so the first handler and its pending
  // request stay.
  return entries_.try_emplace(std::move(identifier), Entry{std::move(handler), {}, {}, {}, {}}).second;
}

void RefreshScheduler::submit(std::string_view identifier, Date earliestBegin) {
  auto it = entries_.find(identifier);
  if (it == entries_.end())
    throw SchedulerError("No launch handler is registered for " + std::string(identifier) + ".");
  Entry& entry = it->second;
  entry.start.cancel();
  entry.earliestBegin = earliestBegin;
  // A time already past gives a wait of zero, so the run is due at once.
  const double wait = std::max(0.0, earliestBegin.sinceReferenceDate - Date::now().sinceReferenceDate);
  entry.start = Clock::current().schedule(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait)),
                                          [this, key = it->first] { launch(key); });
}

std::optional<Date> RefreshScheduler::pending(std::string_view identifier) const {
  auto it = entries_.find(identifier);
  return it == entries_.end() ? std::nullopt : it->second.earliestBegin;
}

std::shared_ptr<RefreshTask> RefreshScheduler::lastRun(std::string_view identifier) const {
  auto it = entries_.find(identifier);
  return it == entries_.end() ? nullptr : it->second.task;
}

void RefreshScheduler::launch(const std::string& identifier) {
  Entry& entry = entries_.at(identifier);
  // Cleared before the handler runs: a request submitted from inside the handler sets it again and
  // must not be wiped afterwards.
  entry.earliestBegin.reset();
  entry.expiry.cancel();
  auto task = std::make_shared<RefreshTask>(identifier);
  // Stored before the handler is called, so lastRun already gives this task during the call.
  entry.task = task;
  entry.expiry = Clock::current().schedule(runTime, [task] {
    // Taken out first: the handler usually completes the task, which clears the field.
    if (auto expire = std::exchange(task->expirationHandler, nullptr); expire && !task->isCompleted()) expire();
  });
  // The handler may submit the next request for this identifier; the entry stays put.
  auto handler = entry.handler;
  handler(task);
}

}  // namespace platform::background
