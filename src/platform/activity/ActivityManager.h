#pragma once
// Live Activities stand-in: each activity has a kind (the attributes record's name), fixed
// attributes and a content state, both kept as JSON texts so that the widgets read what the
// app wrote. The app requests, updates and ends its activities; an ended activity stays listed
// until its dismissal time. Main loop only; timers run on Clock::current().
#include "platform/Date.h"
#include "platform/Observable.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activity {

// What an activity shows: the state (JSON text), when it goes stale, and its relevance.
struct ActivityContent {
  std::string state;
  std::optional<Date> staleDate{};
  double relevanceScore = 0;

  friend bool operator==(const ActivityContent&, const ActivityContent&) = default;
};

enum class ActivityState { active, ended };

// How long an ended activity stays on screen.
struct DismissalPolicy {
  enum class Kind { standard, immediate, after };
  Kind kind = Kind::standard;
  Date date{};  // `after`

  static DismissalPolicy standard() { return {}; }
  static DismissalPolicy immediate() { return {Kind::immediate, {}}; }
  static DismissalPolicy after(Date date) { return {Kind::after, date}; }
};

struct Activity {
  std::string id;
  std::string kind;
  std::string attributes;
  ActivityContent content;
  ActivityState state = ActivityState::active;
  std::optional<Date> dismissAt{};  // ended: when it leaves the screen

  // The content is past its stale date at `now`.
  bool isStale(Date now) const { return content.staleDate && now >= *content.staleDate; }
};

// A request the system refused (activities switched off, or too many running).
class ActivityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ActivityManager : public Observable {
 public:
  // How many activities may run at once, as the system allows.
  static constexpr std::size_t maximumActive = 5;
  // How long an ended activity stays when the policy names no time.
  static constexpr auto standardDismissal = std::chrono::hours(4);

  ActivityManager() = default;
  ~ActivityManager() override;

  // The app's manager; tests install their own.
  static ActivityManager& current();
  static void setCurrent(ActivityManager* manager);  // nullptr restores the app's

  // The person's switch for the app's Live Activities.
  bool areActivitiesEnabled() const { return enabled_; }
  void setActivitiesEnabled(bool enabled);

  // The listed activities of `kind` (all kinds when empty), oldest first: running ones and
  // ended ones that are still on screen.
  std::vector<Activity> activities(std::string_view kind = {}) const;
  std::optional<Activity> activity(std::string_view id) const;

  // Starts an activity; returns its id. Throws ActivityError when activities are switched off
  // or the limit is reached.
  std::string request(std::string kind, std::string attributes, ActivityContent content);
  // Replaces the content of a running activity; an ended or unknown one is left alone.
  void update(std::string_view id, ActivityContent content);
  // Ends a running activity, with new content when given; it stays listed as the policy says.
  void end(std::string_view id, std::optional<ActivityContent> finalContent, DismissalPolicy policy);

  // Publishes the listed activities to `file` for the widget process, written now and after
  // every change, each time atomically; write failures are logged. The file also keeps them
  // across runs of the app, as the system keeps an app's activities while it is not running:
  // what an earlier run left there that is still on screen (running, or ended and not yet past
  // its dismissal time) is listed again first, so the app's stores take it over at creation. A
  // file there that can't be read is kept aside first (platform::keepAside), never written
  // over; when it can't be, nothing is published. An empty path stops publishing.
  void publishTo(std::filesystem::path file);
  // The activities a manager published to `file`; empty when it is missing or unreadable.
  static std::vector<Activity> readPublished(const std::filesystem::path& file);
  // Where the app publishes: live-activities.json in the shared runtime folder.
  static std::filesystem::path publishedFile();

 private:
  void dismiss(const std::string& id);
  void scheduleDismissal(const std::string& id, Date at);
  // False when the file can't be read nor kept aside, so nothing may be published over it.
  bool restoreFrom(const std::filesystem::path& file);
  void publish() const;

  bool enabled_ = true;
  std::uint64_t nextId_ = 1;
  std::vector<Activity> activities_;
  std::map<std::string, TimerHandle, std::less<>> dismissals_;
  std::filesystem::path publishedFile_;
  std::optional<Token> publishing_;
};

// Installs a manager for the lifetime of the guard (tests).
class ScopedActivityManager {
 public:
  explicit ScopedActivityManager(ActivityManager& manager) { ActivityManager::setCurrent(&manager); }
  ~ScopedActivityManager() { ActivityManager::setCurrent(nullptr); }
  ScopedActivityManager(const ScopedActivityManager&) = delete;
  ScopedActivityManager& operator=(const ScopedActivityManager&) = delete;
};

}  // namespace platform::activity
