#pragma once
// Core Location stand-in: a location manager that asks for permission, starts and stops
// updates, and hands the fixes of its source to its delegate on the main loop. The source is
// injected: a recorded track (tests, demos), a replay file or a GPS daemon (LocationSources.h).
// No source means no location service on this machine (restricted). Positions are never made up.
#include "platform/Clock.h"
#include "platform/location/Location.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::location {

enum class Authorization { notDetermined, restricted, denied, authorizedWhenInUse, authorizedAlways };

enum class ActivityType { other = 1, automotiveNavigation = 2, fitness = 3, otherNavigation = 4, airborne = 5 };

// Accuracy and filter values as the platform names them.
inline constexpr double accuracyBestForNavigation = -2;
inline constexpr double accuracyBest = -1;
inline constexpr double distanceFilterNone = -1;

// Where fixes come from. start() begins delivering fixes on the main loop until stop().
class LocationSource {
 public:
  virtual ~LocationSource() = default;
  virtual void start(std::function<void(Location)> deliver) = 0;
  virtual void stop() = 0;
};

// How old a fix is on the clock that stamped it (Clock::current(); a replayed track and the
// GPS daemon stamp theirs on it). Negative for a fix from the future.
Duration age(const Location& fix);
// The fix is younger than `limit` and not more than `limit` in the future, so a fix stamped
// ahead of the clock is not fresh forever.
bool isFresh(const Location& fix, Duration limit);

// The background activity session (CLBackgroundActivitySession): a token held while the app
// keeps receiving fixes in the background. invalidate() (or dropping it) ends it.
class BackgroundActivitySession {
 public:
  static std::shared_ptr<BackgroundActivitySession> make();
  ~BackgroundActivitySession() { invalidate(); }
  void invalidate();
  bool isValid() const { return valid_; }
  // Sessions made and not yet invalidated, process-wide (tests, the web front).
  static int active();

 private:
  BackgroundActivitySession() = default;
  bool valid_ = true;
};

class LocationManager {
 public:
  struct Delegate {
    std::function<void(const std::vector<Location>&)> didUpdateLocations;
    std::function<void()> didChangeAuthorization;
  };

  // `answer` is what the person answers when asked for permission. Without a source the
  // status is restricted and nothing is ever asked.
  explicit LocationManager(std::shared_ptr<LocationSource> source,
                           Authorization answer = Authorization::authorizedWhenInUse);
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

  Authorization authorizationStatus() const { return status_; }
  // Asks for when-in-use permission while nothing was decided; the answer comes on a later
  // turn of the main loop through didChangeAuthorization.
  void requestWhenInUseAuthorization();
  // The person changed the permission in the settings (tests, the web front); the delegate is
  // told on a later turn of the main loop. Withdrawing it stops the fixes.
  void setAuthorization(Authorization status);

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdating() const { return updating_; }

  // The app went to the background or came back: without background updates allowed, fixes
  // are held back while in the background.
  void setInBackground(bool background) { background_ = background; }

  double desiredAccuracy = accuracyBest;
  double distanceFilter = distanceFilterNone;
  ActivityType activityType = ActivityType::other;
  bool pausesLocationUpdatesAutomatically = true;
  bool allowsBackgroundLocationUpdates = false;
  bool showsBackgroundLocationIndicator = false;

 private:
  bool permitted() const;
  void deliver(Location fix);
  void announceAuthorization();
  // Runs the source exactly while updates are wanted and permitted.
  void syncSource();

  std::shared_ptr<LocationSource> source_;
  Authorization answer_;
  Authorization status_;
  Delegate delegate_;
  bool updating_ = false;
  bool sourceRunning_ = false;
  bool background_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::location
