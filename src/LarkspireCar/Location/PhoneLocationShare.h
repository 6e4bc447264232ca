#pragma once
// While the person has switched it on, reports the phone's own position to the device about
// once a second: keeps the newest fix of the location manager and posts it to the device's
// "companion/location" endpoint, 900 ms after each upload ended. The switch is kept in the user
// defaults ("phoneLocationShare"); sharing resumes by itself when the app starts with it on.
// Main loop only.
#include "LarkspireCar/App/AppServices.h"

#include "platform/Async.h"
#include "platform/Logger.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"
#include "platform/location/LocationManager.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

class PhoneLocationShare final : public LocationShare {
 public:
  struct State {
    enum class Kind { off, waitingForPermission, denied, sharing, failing };
    Kind kind = Kind::off;
    std::string failure;  // failing: the user's text of the last upload's error
    friend bool operator==(const State&, const State&) = default;
  };

  static constexpr std::string_view enabledKey = "phoneLocationShare";
  // The status while the app has no position (no source was given at start, or it was refused):
  // the options that give it one (--help says their values), short enough for the row's two lines.
  static constexpr std::string_view noPositionText = "No position: start the app with --gpsd or --location-replay";
  static constexpr std::chrono::milliseconds uploadPause{900};
  // Fixes older than this are not sent.
  static constexpr double maximumAgeMs = 2000;

  // `backgroundUpdates`: the app declares location among its background modes, so updates go
  // on while it is in the background.
  PhoneLocationShare(LiveLink& live, platform::location::LocationManager& manager,
                     platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                     bool backgroundUpdates = true);
  ~PhoneLocationShare() override;

  bool enabled() const override { return enabled_; }
  // Stores the switch and starts or stops sharing (also when the value is unchanged, and when
  // it could not be stored).
  std::optional<std::string> setEnabled(bool on) override;
  std::string statusText() const override;

  const State& state() const { return state_; }
  std::optional<double> lastAccuracy() const { return lastAccuracy_; }

  // The JSON body that reports `fix` at `now`, or nullopt when the fix is not sent: older than
  // 2000 ms, or without a valid horizontal accuracy.
  static std::optional<std::string> uploadBody(const platform::location::Location& fix,
                                               std::chrono::system_clock::time_point now);

 private:
  // One upload loop as it started: it stops once the share is gone or the loop was replaced.
  struct Run {
    std::shared_ptr<bool> alive;
    std::uint64_t generation;
    bool stopped(const PhoneLocationShare& share) const { return !*alive || generation != share.generation_; }
  };

  void start();
  void stop();
  void cancelLoop();
  platform::Async<void> upload(Run run);
  platform::Async<void> sendLatest(Run run);
  void authorizationChanged();

  LiveLink& live_;
  platform::location::LocationManager& manager_;
  platform::UserDefaults& defaults_;
  platform::Logger log_{"io.tarnwick.larkspire", "PhoneLocationShare"};
  bool backgroundUpdates_;
  State state_;
  std::optional<double> lastAccuracy_;
  bool enabled_ = false;
  std::optional<platform::location::Location> latest_;
  platform::Task sender_;
  std::uint64_t generation_ = 0;  // moves on whenever the upload loop is cancelled
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace larkspire::car
