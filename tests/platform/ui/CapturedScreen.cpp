// Does not compile, on purpose: a task of its own (ui::spawn, platform::Task::spawn) that
// captures a screen, by `this` or by reference, is refused, since the screen may be freed before
// the task ends. The test platform_ui_captured_screen_refused compiles it and expects the check's
// message for each of the two screens; a screen starts such work with spawnTask or taskAction.
#include "platform/ui/Screen.h"

#include <chrono>

namespace {

class Loader : public platform::ui::Screen {
 public:
  platform::ui::View body() override {
    return platform::ui::Button("Load", [this] {
      platform::ui::spawn([this]() -> platform::Async<void> {
        co_await platform::sleep(std::chrono::seconds(5));
        loaded_ = true;
      });
    });
  }

 private:
  bool loaded_ = false;
};

class Reloader : public platform::ui::Screen {
 public:
  platform::ui::View body() override {
    return platform::ui::Button("Reload", [this] {
      platform::Task::spawn([&screen = *this]() -> platform::Async<void> {
        co_await platform::sleep(std::chrono::seconds(5));
        screen.loaded_ = true;
      });
    });
  }

 private:
  bool loaded_ = false;
};

}  // namespace
