/*
 * Keeps the list of activities in memory, with a timer for each ended one that is still to leave,
 * and mirrors the list to a JSON file. Changes to the list end in changed(); once publishTo has
 * subscribed the manager to itself, that call also rewrites the file through publish. At start the
 * way is reversed: restoreFrom reads the file, merges what is still on screen and sets the
 * dismissal timers again. Restoring has to come before subscribing, and both before the first
 * write.
 */
#include "platform/activity/ActivityManager.h"

#include "platform/Files.h"
#include "platform/JsonDecode.h"
#include "platform/Logger.h"
#include "platform/activity/WidgetCenter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace platform::activity {

namespace {
ActivityManager* installed = nullptr;
}  // namespace

ActivityManager::~ActivityManager() {
  // The observer and the timers capture this, so both are stopped before the members go.
  if (publishing_) unobserve(*publishing_);
  for (auto& [id, timer] : dismissals_) timer.cancel();
}

ActivityManager& ActivityManager::current() {
  static ActivityManager app;
  return installed ? *installed : app;
}

void ActivityManager::setCurrent(ActivityManager* manager) { installed = manager; }

void ActivityManager::setActivitiesEnabled(bool enabled) { set(enabled_, enabled); }

std::vector<Activity> ActivityManager::activities(std::string_view kind) const {
  std::vector<Activity> out;
  for (const auto& a : activities_)
    if (kind.empty() || a.kind == kind) out.push_back(a);
  return out;
}

std::optional<Activity> ActivityManager::activity(std::string_view id) const {
  for (const auto& a : activities_)
    if (a.id == id) return a;
  return std::nullopt;
}

std::string ActivityManager::request(std::string kind, std::string attributes, ActivityContent content) {
  if (!enabled_) throw ActivityError("Live Activities are turned off for this app.");
  // Ended activities that are still listed take no place: with four running and three ended,
  // another request is accepted.
  auto running = std::count_if(activities_.begin(), activities_.end(),
                               [](const Activity& a) { return a.state == ActivityState::active; });
  if (static_cast<std::size_t>(running) >= maximumActive)
    throw ActivityError("Too many Live Activities are running.");
  Activity a{std::to_string(nextId_++), std::move(kind), std::move(attributes), std::move(content)};
  // Copied before the activity is moved into the list, which would leave a.id without its text.
  std::string id = a.id;
  activities_.push_back(std::move(a));
  changed();
  return id;
}

void ActivityManager::update(std::string_view id, ActivityContent content) {
  for (auto& a : activities_) {
    if (a.id != id || a.state != ActivityState::active) continue;
    // Equal content ends here without changed(), so the published file isn't rewritten for
    // nothing.
    if (a.content == content) return;
    a.content = std::move(content);
    changed();
    return;
  }
}

void ActivityManager::end(std::string_view id, std::optional<ActivityContent> finalContent, DismissalPolicy policy) {
  auto it = std::find_if(activities_.begin(), activities_.end(), [&](const Activity& a) { return a.id == id; });
  if (it == activities_.end() || it->state != ActivityState::active) return;
  // Read once, so that an immediate dismissal has exactly at == now and takes the direct path
  // below instead of a timer.
  const Date now = Date::now();
  Date at = now;
  switch (policy.kind) {
    case DismissalPolicy::Kind::standard:
      at = Date{now.sinceReferenceDate + std::chrono::duration<double>(standardDismissal).count()};
      break;
    case DismissalPolicy::Kind::immediate:
      break;
    // With the standard four hours, a date six hours ahead becomes four hours ahead, and a date in
    // the past becomes now, which dismisses at once.
    case DismissalPolicy::Kind::after:
      // The system keeps an ended activity at most as long as the standard time.
      at = std::clamp(policy.date, now,
                      Date{now.sinceReferenceDate + std::chrono::duration<double>(standardDismissal).count()});
      break;
  }
  if (finalContent) it->content = std::move(*finalContent);
  it->state = ActivityState::ended;
  it->dismissAt = at;
  // A copy, because dismiss takes its id by reference and erases the very element that it->id
  // lives in.
  std::string key = it->id;
  if (at <= now) {
    dismiss(key);
    return;
  }
  changed();
  scheduleDismissal(key, at);
}

void ActivityManager::scheduleDismissal(const std::string& id, Date at) {
  // A time already past gives a wait of zero, never a negative one.
  const double seconds = std::max(0.0, at.sinceReferenceDate - Date::now().sinceReferenceDate);
  auto wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  dismissals_[id] = Clock::current().schedule(wait, [this, id] { dismiss(id); });
}

void ActivityManager::dismiss(const std::string& id) {
  dismissals_.erase(id);
  // An id that is no longer listed changes nothing, so observers aren't told.
  if (std::erase_if(activities_, [&](const Activity& a) { return a.id == id; }) != 0) changed();
}

namespace {

// Dates are written as seconds since the reference date, and an unset date leaves its key out.
// decode reads the same keys, so the two must change together.
json::Value encode(const Activity& a) {
  json::Value content = json::Value::object();
  content["state"] = a.content.state;
  if (a.content.staleDate) content["staleDate"] = a.content.staleDate->sinceReferenceDate;
  content["relevanceScore"] = a.content.relevanceScore;
  json::Value out = json::Value::object();
  out["id"] = a.id;
  out["kind"] = a.kind;
  out["attributes"] = a.attributes;
  out["content"] = std::move(content);
  out["ended"] = a.state == ActivityState::ended;
  if (a.dismissAt) out["dismissAt"] = a.dismissAt->sinceReferenceDate;
  return out;
}

Activity decode(const json::Reader& r) {
  const auto content = r.field("content");
  Activity a{r.string("id"), r.string("kind"), r.string("attributes"),
             ActivityContent{content.string("state"), std::nullopt, content.number("relevanceScore")}};
  if (auto stale = content.optionalNumber("staleDate")) a.content.staleDate = Date{*stale};
  a.state = r.boolean("ended") ? ActivityState::ended : ActivityState::active;
  if (auto at = r.optionalNumber("dismissAt")) a.dismissAt = Date{*at};
  return a;
}

const Logger& logger() {
  static const Logger instance("io.tarnwick.larkspire", "ActivityManager");
  return instance;
}

// A published list; throws when the text is not one.
std::vector<Activity> decodeList(const std::string& text) {
  std::vector<Activity> out;
  const json::Value list = json::parse(text);
  for (const auto& element : json::Reader(list).asArray()) out.push_back(decode(element));
  return out;
}

}  // namespace

// The old subscription goes first, so nothing is written while the path changes and the new file
// is read. When restoreFrom refuses, the path is cleared and no observer is set, which leaves the
// file as it is.
void ActivityManager::publishTo(std::filesystem::path file) {
  if (publishing_) unobserve(*publishing_);
  publishing_.reset();
  publishedFile_ = std::move(file);
  if (publishedFile_.empty()) return;
  if (!restoreFrom(publishedFile_)) {
    publishedFile_.clear();
    return;
  }
  // Subscribed after restoring, so the changed() in restoreFrom doesn't write the file; the
  // publish below then writes the merged list once.
  publishing_ = observe([this] { publish(); });
  publish();
}

// A missing file or a refused folder leaves the published list empty and still returns true.
// Unreadable content is moved out of the way first; false is returned when that fails too.
bool ActivityManager::restoreFrom(const std::filesystem::path& file) {
  std::vector<Activity> published;
  std::optional<std::string> unreadable;
  try {
    published = decodeList(readFile(file));
  } catch (const std::system_error& e) {
    if (!isMissingFile(e)) unreadable = e.code().message();
  } catch (const PrivateFolderError&) {
    // Nothing in such a folder is read, nor written (publish() says so).
  } catch (const std::exception& e) {
    unreadable = e.what();
  }
  if (unreadable) {
    try {
      keepAsideAndSay(file, "The Live Activities file", *unreadable, "the activities start anew");
    } catch (const std::exception& e) {
      logger().warning("{} can't be read ({}) nor kept aside ({}): no Live Activities are published over it",
                       shownPath(file), *unreadable, e.what());
      return false;
    }
  }
  const Date now = Date::now();
  std::vector<Activity> restored;
  for (auto& a : published) {
    // What this manager already lists wins over an entry of the same id in the file.
    if (activity(a.id)) continue;
    if (a.state == ActivityState::ended) {
      // An ended activity without a time to leave, or past it, is gone by now.
      if (!a.dismissAt || *a.dismissAt <= now) continue;
      // Timers don't outlive the process, so the remaining wait is worked out again from the
      // stored time.
      scheduleDismissal(a.id, *a.dismissAt);
    }
    // New ids count on from the highest restored one, so none is given twice.
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(a.id.data(), a.id.data() + a.id.size(), number);
    // The whole id must be a number: "7" raises nextId_ to at least 8, while "7a" leaves it alone.
    if (error == std::errc() && end == a.id.data() + a.id.size()) nextId_ = std::max(nextId_, number + 1);
    restored.push_back(std::move(a));
  }
  if (restored.empty()) return true;
  // Put in front because they are older than what this run has added, which keeps the list oldest
  // first.
  activities_.insert(activities_.begin(), std::make_move_iterator(restored.begin()),
                     std::make_move_iterator(restored.end()));
  changed();
  return true;
}

// Writes the whole list each time, so a failed write is made good by the next one that succeeds.
// The failure is logged rather than thrown, because this runs inside changed().
void ActivityManager::publish() const {
  json::Value list = json::Value::array();
  for (const auto& a : activities_) list.push_back(encode(a));
  try {
    writeFileAtomically(publishedFile_, json::write(list), 0600);
  } catch (const std::exception& e) {
    logger().warning(std::string("could not publish the Live Activities: ") + e.what());
  }
}

// An exception of any kind becomes an empty list, so a reader can't tell a broken file from a
// missing one.
std::vector<Activity> ActivityManager::readPublished(const std::filesystem::path& file) {
  try {
    return decodeList(readFile(file));
  } catch (const std::exception&) {
    // Missing, half-written by an older writer, or not ours: nothing to show.
    return {};
  }
}

std::filesystem::path ActivityManager::publishedFile() { return sharedRuntimeFolder() / "live-activities.json"; }

}  // namespace platform::activity
