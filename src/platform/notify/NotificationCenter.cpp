/*
 * Holds the permission state and the list of delivered notifications, which grows only while
 * permission is authorized, so requestAuthorization has to come before add. Both call changed()
 * before done, so the callback already sees the new state. Removals call changed() only when
 * something was removed.
 */
#include "platform/notify/NotificationCenter.h"

#include <algorithm>

namespace platform::notify {

namespace {
NotificationCenter* installed = nullptr;
}  // namespace

NotificationCenter& NotificationCenter::current() {
  static NotificationCenter app;
  return installed ? *installed : app;
}

// The pointer is not owned, so the center must outlive its installation.
void NotificationCenter::setCurrent(NotificationCenter* center) { installed = center; }

void NotificationCenter::requestAuthorization(std::function<void(bool granted)> done) {
  if (authorization_ == Authorization::notDetermined) {
    authorization_ = grantsWhenAsked_ ? Authorization::authorized : Authorization::denied;
    changed();
  }
  if (done) done(authorization_ == Authorization::authorized);
}

void NotificationCenter::add(NotificationRequest request, std::function<void(bool delivered)> done) {
  const bool permitted = authorization_ == Authorization::authorized;
  if (permitted) {
    // Erased while request.identifier is still readable, as the next line moves the request away.
    std::erase_if(delivered_, [&](const DeliveredNotification& d) { return d.request.identifier == request.identifier; });
    delivered_.push_back({std::move(request), Date::now()});
    changed();
  }
  if (done) done(permitted);
}

void NotificationCenter::removeDelivered(std::string_view identifier) {
  auto removed = std::erase_if(delivered_, [&](const DeliveredNotification& d) { return d.request.identifier == identifier; });
  if (removed != 0) changed();
}

void NotificationCenter::removeAllDelivered() {
  if (delivered_.empty()) return;
  delivered_.clear();
  changed();
}

}  // namespace platform::notify
