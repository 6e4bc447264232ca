#pragma once
// Local notifications stand-in: the app asks once for permission to alert and play sounds, then
// adds requests that are delivered at once (there are no triggers). What was delivered stays
// listed, newest last, until removed; the web front shows it as banners. Main loop only.
#include "platform/Date.h"
#include "platform/Observable.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::notify {

enum class Authorization { notDetermined, denied, authorized };

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  bool sound = true;  // the default sound

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

struct DeliveredNotification {
  NotificationRequest request;
  Date date;

  friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

class NotificationCenter : public Observable {
 public:
  // Whether a person grants the permission when asked: a local app granted by default; tests
  // choose.
  explicit NotificationCenter(bool grantsWhenAsked = true) : grantsWhenAsked_(grantsWhenAsked) {}

  // The app's centre; tests install their own.
  static NotificationCenter& current();
  static void setCurrent(NotificationCenter* center);  // nullptr restores the app's

  Authorization authorization() const { return authorization_; }
  // Asks for permission to alert and play sounds. The person is asked only while nothing was
  // decided; `done` then gets the decision (also when asked again).
  void requestAuthorization(std::function<void(bool granted)> done = {});

  // Delivers the request at once when notifications are permitted; a delivered notification
  // with the same identifier is replaced. Not permitted: nothing is delivered and `done` gets
  // false.
  void add(NotificationRequest request, std::function<void(bool delivered)> done = {});

  const std::vector<DeliveredNotification>& delivered() const { return delivered_; }
  void removeDelivered(std::string_view identifier);
  void removeAllDelivered();

 private:
  bool grantsWhenAsked_;
  Authorization authorization_ = Authorization::notDetermined;
  std::vector<DeliveredNotification> delivered_;
};

// Installs a centre for the lifetime of the guard (tests).
class ScopedNotificationCenter {
 public:
  explicit ScopedNotificationCenter(NotificationCenter& center) { NotificationCenter::setCurrent(&center); }
  ~ScopedNotificationCenter() { NotificationCenter::setCurrent(nullptr); }
  ScopedNotificationCenter(const ScopedNotificationCenter&) = delete;
  ScopedNotificationCenter& operator=(const ScopedNotificationCenter&) = delete;
};

}  // namespace platform::notify
