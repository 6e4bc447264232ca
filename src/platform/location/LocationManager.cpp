/*
 * Combines the wish for updates, the permission and the presence of a source into one decision:
 * whether the source runs. Changes of wish or permission go through syncSource(), which acts only
 * when that decision flips. Fixes pass deliver() on their way to the delegate, and callbacks that
 * may outlive the manager test the shared alive_ flag first.
 */
#include "platform/location/LocationManager.h"

#include "platform/MainLoop.h"

namespace platform::location {

Duration age(const Location& fix) { return Clock::current().now() - fix.timestamp; }

bool isFresh(const Location& fix, Duration limit) {
  const auto a = age(fix);
  // With a limit of 10 s, ages strictly between -10 s and 10 s pass.
  return a < limit && a > -limit;
}

namespace {
int activeSessions = 0;
}

std::shared_ptr<BackgroundActivitySession> BackgroundActivitySession::make() {
  ++activeSessions;
  return std::shared_ptr<BackgroundActivitySession>(new BackgroundActivitySession());
}

void BackgroundActivitySession::invalidate() {
  // The destructor calls this again after an explicit call; the flag keeps the count from dropping
  // twice.
  if (!valid_) return;
  valid_ = false;
  --activeSessions;
}

int BackgroundActivitySession::active() { return activeSessions; }

LocationManager::LocationManager(std::shared_ptr<LocationSource> source, Authorization answer)
    : source_(std::move(source)),
      answer_(answer),
      status_(source_ ? Authorization::notDetermined : Authorization::restricted) {}

LocationManager::~LocationManager() {
  *alive_ = false;
  if (sourceRunning_) source_->stop();
}

bool LocationManager::permitted() const {
  return status_ == Authorization::authorizedWhenInUse || status_ == Authorization::authorizedAlways;
}

void LocationManager::requestWhenInUseAuthorization() {
  if (status_ != Authorization::notDetermined) return;
  const Authorization answer = answer_;
  MainLoop::current().post([this, alive = alive_, answer] {
    // setAuthorization() may have decided the status between the request and this turn.
    if (*alive && status_ == Authorization::notDetermined) setAuthorization(answer);
  });
}

void LocationManager::setAuthorization(Authorization status) {
  if (!source_) status = Authorization::restricted;
  if (status == status_) return;
  status_ = status;
  syncSource();
  announceAuthorization();
}

void LocationManager::announceAuthorization() {
  MainLoop::current().post([this, alive = alive_] {
    if (*alive && delegate_.didChangeAuthorization) delegate_.didChangeAuthorization();
  });
}

void LocationManager::startUpdatingLocation() {
  updating_ = true;
  syncSource();
}

void LocationManager::stopUpdatingLocation() {
  updating_ = false;
  syncSource();
}

void LocationManager::syncSource() {
  const bool run = updating_ && permitted() && source_;
  // A repeated start ends here; passing it on would send a recorded track back to its first point.
  if (run == sourceRunning_) return;
  sourceRunning_ = run;
  if (!run) {
    source_->stop();
    return;
  }
  source_->start([this, alive = alive_](Location fix) {
    if (*alive) deliver(std::move(fix));
  });
}

void LocationManager::deliver(Location fix) {
  if (!updating_ || !permitted()) return;
  // The source keeps running in the background; fixes arriving meanwhile are dropped, not queued.
  if (background_ && !allowsBackgroundLocationUpdates) return;
  if (delegate_.didUpdateLocations) delegate_.didUpdateLocations({std::move(fix)});
}

}  // namespace platform::location
