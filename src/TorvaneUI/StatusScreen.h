#pragma once
// The model server's Status tab: the status page for a fresh snapshot, laid out for the
// window's size classes, in a navigation stack of its own with the title, the snapshot's
// subtitle and a link to the logs; it hides the tab bar on a phone held sideways and gives
// haptic feedback when the zavod's link comes or goes. Its actions act on the live stores.
#include "TorvaneKit/ModelStore.h"
#include "TorvaneUI/StatusContent.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <optional>
#include <string>

namespace torvane::ui {

class StatusScreen : public platform::ui::Screen {
 public:
  // What the screen reads and acts through, from the app's model-server host.
  struct Source {
    std::function<StatusState()> status;  // a fresh snapshot on every call
    ModelStore* models = nullptr;
    std::function<void()> restart;       // stop and start the server again
    std::function<void()> openModels;    // switch to the Models tab
    std::function<void()> openSettings;  // where the app's permissions are set
    std::function<platform::ui::View()> logs;  // the logs screen; no link without it
    bool isPad = false;
  };

  explicit StatusScreen(Source source) : source_(std::move(source)) {}

  // Sideways when vertically compact, else two columns when horizontally regular, else one.
  static StatusContent::Arrangement arrangement(platform::ui::SizeClass vertical,
                                                platform::ui::SizeClass horizontal);
  // "success" when the link connects, "warning" when it drops, none otherwise.
  static std::optional<std::string> linkFeedback(LinkState old, LinkState now);

  StatusActions actions();
  // Uses the first default model row, with the interruption confirmed; nothing without one.
  void useDefault();
  // Restarts a failed server; otherwise uses again the engine's model, or opens Models.
  void retry();

  platform::ui::View body() override;

 private:
  Source source_;
};

}  // namespace torvane::ui
