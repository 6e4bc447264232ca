#pragma once
// The model-server host the app shell calls: launch once, follow the scene's phases, stop the
// server at the end, the served statistics for the Skelvane pages, the Drive tab's status row
// and the full-screen model-server screen.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/Torvane/AppModel.h"

namespace larkspire::car {

class TorvaneHost final : public ModelServerHost {
 public:
  explicit TorvaneHost(AppModel::Options options = {});
  ~TorvaneHost() override;

  AppModel& app() { return *app_; }
  // Where the Models tab stages the files it imports and the web front receives uploads:
  // "imports" in the app's cache folder; swept at launch.
  static std::filesystem::path importStaging();

  void launch() override;
  void scenePhaseChanged(platform::ui::ScenePhase phase) override;
  void terminate() override;
  // The served statistics as one JSON member while frames are served (frameFieldOf).
  std::optional<std::string> frameField() const override;
  platform::ui::View statusRow() override;
  platform::ui::View screen() override;

  // Whether the screen is kept on: only while keep-screen-on is set, the server serves and the
  // scene is active. It follows each of the three as it changes (a switch turned on in Settings
  // keeps the screen on at once) and sets the application's idle timer, which the web front
  // turns into the pages' wake lock.
  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  // After terminate(): waits up to `limit` for the stopped servers' threads; true when none is
  // left running.
  bool waitForServer(std::chrono::milliseconds limit);
  // Whether a runtime call a server's stop did not wait for still runs (a large model's
  // sessions being opened): the process then ends without its static destructors, which would
  // tear down the runtime under it.
  static bool runtimeCallsRunning();

 private:
  void updateIdleTimer();

  std::unique_ptr<AppModel> app_;
  platform::Observable::Token appToken_ = 0;
  bool launched_ = false;
  platform::ui::ScenePhase phase_ = platform::ui::ScenePhase::active;
  bool idleTimerDisabled_ = false;
};

// "torvane":{"active":true,"fps":20.0,"slow":3} from the served statistics of a snapshot; none
// while none are served or their rate is not a finite number.
std::optional<std::string> frameFieldOf(const torvane::ui::StatusState& status);

// The one-line model-server status of the Drive tab: the summary's symbol, "Torvane · " and the
// headline, and beneath it the served rate or the model's name.
platform::ui::View torvaneStatusRow(const torvane::ui::StatusState& status);

}  // namespace larkspire::car
