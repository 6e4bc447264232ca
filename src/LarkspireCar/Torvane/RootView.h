#pragma once
// The frame of the model server's screens: the Status, Models, Benchmark and Settings tabs, a
// status strip docked to the tab bar on every tab but Status (a tap on it opens Status), and
// the alert shown each time the zavod asks this machine to shut down. The "tab" user default
// chooses the first tab.
#include <cstdint>
#include <optional>
#include <string>

#include "LarkspireCar/Torvane/AppModel.h"
#include "platform/ui/Screen.h"

namespace larkspire::car {

class RootView final : public platform::ui::Screen {
 public:
  enum class Tab { status, models, benchmark, settings };

  // "models", "benchmark" give their tabs; "settings", "logs" and "connect" give Settings;
  // anything else, or nothing, gives Status.
  static Tab initialTab(const std::optional<std::string>& key);

  explicit RootView(AppModel& app);

  Tab tab() const { return tab_; }
  bool shutdownAlert() const { return shutdownAlert_; }

  platform::ui::View body() override;

 private:
  AppModel& app_;
  Tab tab_;
  bool shutdownAlert_ = false;
};

}  // namespace larkspire::car
