#pragma once
// The device's parked-car monitoring and cameras, for the sentry and camera screens:
// GET sentry/events (a list with storage and capacity figures), POST sentry/events/delete (one
// event by "eventId", or all with "all" and "confirmed"), GET sentry/image/<id>/<camera> (a
// real JPEG of the camera's colour for each still the event lists, 404 otherwise),
// GET sentry/notifications and POST cameras/snapshot (a JPEG per camera, or the reply scripted
// for that camera: a refusal, a wait, bytes that are no picture). Replaces the device's
// built-in sentry list.
#include "fakes/FakeDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fakes {

// A JPEG of `width` x `height` (each at least 1) of bands of `rgb` (0xRRGGBB) shading to black,
// made with libjpeg: baseline, or progressive when asked.
std::string sampleJpeg(int width, int height, std::uint32_t rgb, bool progressive = false);

class FakeSentry {
 public:
  explicit FakeSentry(FakeDevice& device);

  // The sample: three events (an alarm with the wide, cabin and narrow stills, a bump with one
  // cabin still, an undated event without stills), 1.5 GB, capacity 50.
  static std::string sampleEvents();
  static std::string sampleNotifications();

  // The whole reply of GET sentry/events until the next deletion changes its "events".
  void setEvents(std::string json);
  std::string events() const;
  // Deletions answered with `reply` (and nothing deleted) while set.
  void setDeleteReply(std::optional<Reply> reply);
  // Deletions answered only after this wait (the list changes at once).
  void setDeleteDelay(std::chrono::milliseconds delay);
  // Told, on the server's thread, what each deletion removed: an event's id, or "all".
  void onDelete(std::function<void(const std::string&)> told);
  void setNotifications(std::string json);
  // The reply to snapshots of `camera` in place of its JPEG; none gives the JPEG again.
  void setSnapshotReply(std::string camera, std::optional<Reply> reply);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
