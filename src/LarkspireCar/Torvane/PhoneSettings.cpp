/*
 * Loads the saved settings into members, replacing unusable values with defaults, and writes
 * changes back. A single setter saves first and changes its member only if that worked, so what
 * the app uses and what is stored stay in step; a failed save becomes a sentence in saveFailure_.
 * The three store addresses follow another rule: they take effect even when saving fails, and the
 * sentence is returned to the caller.
 */
#include "LarkspireCar/Torvane/PhoneSettings.h"

#include <algorithm>

#include "TorvaneKit/Pinned.h"
#include "TorvaneRegistry/CacheLayout.h"
#include "platform/SaveFailure.h"

namespace larkspire::car {

using torvane::ort::OrtProfile;
namespace Profiles = torvane::ort::Profiles;

namespace {

// A switch stored as a boolean; anything else (absent, a text, a number) is none.
std::optional<bool> storedSwitch(const platform::UserDefaults& defaults, std::string_view key) {
  const auto text = defaults.json(key);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

namespace Keys {
// These are the names the values are stored under; after a rename the saved value is no longer
// found and the default applies.
constexpr std::string_view port = "port";
constexpr std::string_view developer = "developer";
constexpr std::string_view device = "device";
constexpr std::string_view keepGPUAwake = "keepGPUAwake";
constexpr std::string_view keepCPUWarm = "keepCPUWarm";
constexpr std::string_view keepScreenOn = "keepScreenOn";
constexpr std::string_view indexURL = "indexURL";
constexpr std::string_view modelHub = "modelHub";
constexpr std::string_view codeHost = "codeHost";
}  // namespace Keys
}  // namespace

PhoneSettings::PhoneSettings(platform::UserDefaults& defaults, std::vector<OrtProfile> available)
    : defaults_(defaults), available_(std::move(available)) {
  // The list is never empty from here on, which the call to front() below relies on.
  if (available_.empty()) available_.push_back(OrtProfile::cpu);
  const auto storedPort = defaults_.integer(Keys::port).value_or(0);
  // The range is checked before the narrowing cast, which would otherwise turn 70000 into port
  // 4464. A missing value counts as 0 and so gives the default.
  port_ = storedPort >= 1 && storedPort <= 65535 ? static_cast<std::uint16_t>(storedPort) : torvane::Pinned::defaultPort;
  developer_ = storedSwitch(defaults_, Keys::developer).value_or(false);
  // The phone's first profile by default; one this runtime cannot run falls back to the first
  // it can.
  auto profile = Profiles::fromRaw(defaults_.string(Keys::device).value_or("")).value_or(OrtProfile::ane);
  // The fallback is not written back, so the stored choice applies again once the runtime offers
  // that profile.
  if (std::find(available_.begin(), available_.end(), profile) == available_.end()) profile = available_.front();
  device_ = profile;
  // These three switches are on unless a stored false says otherwise; developer mode is the one
  // that starts off.
  keepGPUAwake_ = storedSwitch(defaults_, Keys::keepGPUAwake).value_or(true);
  keepCPUWarm_ = storedSwitch(defaults_, Keys::keepCPUWarm).value_or(true);
  keepScreenOn_ = storedSwitch(defaults_, Keys::keepScreenOn).value_or(true);
  if (auto url = defaults_.string(Keys::indexURL)) stores_.indexURL = *url;
  if (auto url = defaults_.string(Keys::modelHub)) stores_.modelHub = *url;
  if (auto url = defaults_.string(Keys::codeHost)) stores_.codeHost = *url;
}

// Returns true only if the value was written, which the setters take as leave to change their
// member. A later success does not remove an earlier failure's sentence; clearSaveFailure does.
template <class T>
bool PhoneSettings::store(std::string_view key, const T& value, std::string_view thing) {
  try {
    defaults_.set(key, value);
    return true;
  } catch (const std::exception& e) {
    set(saveFailure_, std::optional(platform::saveFailure(thing, e, log_)));
    return false;
  }
}

void PhoneSettings::clearSaveFailure() { set(saveFailure_, std::optional<std::string>()); }

void PhoneSettings::setPort(std::uint16_t port) {
  // Expects a port from 1 to 65535, as parsePort gives, because the constructor reads a stored 0
  // as the default.
  if (store(Keys::port, static_cast<std::int64_t>(port), "the server's port")) set(port_, port);
}

void PhoneSettings::setDeveloper(bool on) {
  if (store(Keys::developer, on, "the developer setting")) set(developer_, on);
}

void PhoneSettings::setDevice(OrtProfile profile) {
  if (store(Keys::device, Profiles::rawValue(profile), "the processor choice")) set(device_, profile);
}

void PhoneSettings::setKeepGPUAwake(bool on) {
  if (store(Keys::keepGPUAwake, on, "the Keep GPU Awake setting")) set(keepGPUAwake_, on);
}

void PhoneSettings::setKeepCPUWarm(bool on) {
  if (store(Keys::keepCPUWarm, on, "the Keep CPU Awake setting")) set(keepCPUWarm_, on);
}

void PhoneSettings::setKeepScreenOn(bool on) {
  if (store(Keys::keepScreenOn, on, "the Keep Screen On setting")) set(keepScreenOn_, on);
}

std::optional<std::string> PhoneSettings::setStores(torvane::registry::StoreSettings stores) {
  std::optional<std::string> failure;
  for (const auto& [key, value] : {std::pair{Keys::indexURL, &stores.indexURL}, std::pair{Keys::modelHub, &stores.modelHub},
                                   std::pair{Keys::codeHost, &stores.codeHost}}) {
    // Compares with what is stored, not with stores_, so an address whose save failed earlier is
    // tried again. One failure does not stop the other addresses, and the first sentence is the
    // one returned.
    if (defaults_.string(key) == *value) continue;
    try {
      defaults_.set(key, *value);
    } catch (const std::exception& e) {
      if (!failure) failure = platform::saveFailure("the model stores' addresses", e, log_);
    }
  }
  // Has to be worked out before the move below empties the argument. Observers then hear once for
  // all three addresses, and not at all if none differs.
  const bool same = stores.indexURL == stores_.indexURL && stores.modelHub == stores_.modelHub &&
                    stores.codeHost == stores_.codeHost;
  stores_ = std::move(stores);
  if (!same) changed();
  return failure;
}

std::filesystem::path PhoneSettings::cacheDirectory() { return torvane::registry::CacheLayout::defaultRoot(); }

std::variant<std::uint16_t, std::string> PhoneSettings::parsePort(std::string_view text) {
  static const std::string refusal = "Enter a port from 1 to 65535.";
  // The length limit also bounds leading zeros: "00080" gives 80 but "000080" is refused. "65536"
  // passes here and fails the range check at the end.
  if (text.empty() || text.size() > 5) return refusal;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return refusal;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');  // at most five digits: no overflow
  }
  if (value < 1 || value > 65535) return refusal;
  return static_cast<std::uint16_t>(value);
}

std::string title(OrtProfile profile) {
  switch (profile) {
    case OrtProfile::ane: return "Neural Engine + GPU";
    case OrtProfile::coreml: return "GPU";
    case OrtProfile::cpu: return "CPU";
    default: return Profiles::rawValue(profile);
  }
}

}  // namespace larkspire::car
