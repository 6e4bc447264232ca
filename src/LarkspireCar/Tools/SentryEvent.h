#pragma once
// One sentry event as the device lists it and the tool screens pass it around (what the route to
// its screen carries): its id, kind, moment and the cameras that kept a still, with what the
// screens show of it.
#include "LarkspireKit/JSONValue.h"
#include "platform/Date.h"
#include "platform/ui/Style.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

struct SentryEvent {
  std::string id;
  std::string kind;
  std::optional<platform::Date> date;
  std::vector<std::string> images;  // the camera names with a still, in the device's order

  bool operator==(const SentryEvent&) const = default;

  // One event object of the device's list read leniently: "eventId" as text (a whole number as
  // its digits), "kind" (else "event"), "systemTimeMs" (a finite number of milliseconds since
  // 1970, else no date), "images" (the elements that read as text). None without a usable id.
  static std::optional<SentryEvent> read(const JSONValue& object);

  // The camera of the grid's thumbnail: "wide" when it has one, else the first; none without.
  std::optional<std::string> thumbnailCamera() const;
  // The Orrery API path of one camera's still, each part one encoded path segment.
  std::string imagePath(std::string_view camera) const;
  std::string kindLabel() const;
  platform::ui::Color kindColor() const;
  // "Road (wide)", "Cabin", "Road" for the cameras the app knows; others humanized.
  static std::string cameraLabel(std::string_view camera);
};

}  // namespace larkspire::car
