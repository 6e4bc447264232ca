#pragma once
// What the widget process knows: the car configuration and last snapshot from the shared
// store (the keychain group it shares with the app), and the Live Activities the app
// publishes. It follows the app once a second: a new timeline-reload mark reloads the car
// data, a changed activities file replaces the activities, and what the widgets show that moves
// with the clock alone (how long ago the car was heard from, which activities are stale) is
// drawn again as it changes. Main loop only.
#include "LarkspireShared/ElantraConfig.h"
#include "LarkspireShared/ElantraSnapshot.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/activity/ActivityManager.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrin::widgets {

class WidgetData : public platform::Observable {
 public:
  struct Options {
    std::filesystem::path activitiesFile = platform::activity::ActivityManager::publishedFile();
    platform::Duration pollInterval = std::chrono::seconds(1);
  };

  // Reads everything once; follow() keeps it current.
  WidgetData();
  explicit WidgetData(Options options);
  ~WidgetData() override;

  // Polls on the main loop until destroyed.
  void follow();
  // One poll: reloads what changed, and tells the views when the clock changed what they show.
  // Returns true when anything did.
  bool poll();
  // What the widgets show at `now` that moves with the clock alone.
  std::string clockFace(platform::Date now) const;

  // The car server's host as the widgets name it (never the token); empty without an address.
  const std::string& serverHost() const { return serverHost_; }
  bool configured() const { return configured_; }
  const std::optional<larkspire::shared::ElantraSnapshot>& snapshot() const { return snapshot_; }
  const std::vector<platform::activity::Activity>& activities() const { return activities_; }
  // How many timeline reloads the widgets have taken.
  int reloads() const { return reloads_; }

 private:
  void loadCar();
  void schedule();

  Options options_;
  std::string serverHost_;
  bool configured_ = false;
  std::optional<larkspire::shared::ElantraSnapshot> snapshot_;
  std::vector<platform::activity::Activity> activities_;
  std::string activitiesText_;
  std::string reloadMark_;
  std::string clockFace_;
  int reloads_ = 0;
  platform::TimerHandle timer_;
};

}  // namespace dovrin::widgets
