#pragma once
// One sentry event as the tool screens pass it around: what the route to its screen carries.
#include "platform/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

struct SentryEvent {
  std::string id;
  std::string kind;
  std::optional<platform::Date> date;
  std::vector<std::string> images;  // the camera names with a still

  bool operator==(const SentryEvent&) const = default;
};

}  // namespace larkspire::car
