#include "LarkspireCar/Tools/ToolsPoll.h"

#include "platform/Checked.h"
#include "platform/Task.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace larkspire::car {

platform::Duration toolsPollInterval(double seconds) {
  auto ms = platform::checkedTruncate<std::int64_t>(seconds * 1000);
  if (!ms || *ms <= 0) return toolsPollFloor;
  return std::chrono::milliseconds(*ms);
}

ui::View toolsPoll(ui::View content, double everySeconds, std::function<platform::Async<void>()> action) {
  return toolsPoll(std::move(content), [everySeconds] { return toolsPollInterval(everySeconds); }, std::move(action));
}

ui::View toolsPoll(ui::View content, std::function<platform::Duration()> every,
                   std::function<platform::Async<void>()> action) {
  return ui::EnvironmentReader([content = std::move(content), every = std::move(every),
                                action = std::move(action)](const ui::Environment& env) {
    const bool active = env.scenePhase == ui::ScenePhase::active;
    // Keyed by the scene's activity: a change cancels the running loop and starts another.
    return ui::View(content).task(active, [active, every, action]() -> platform::Async<void> {
      if (!active || co_await platform::isCancelled()) co_return;
      for (;;) {
        co_await action();
        platform::Duration wait = std::max<platform::Duration>(every(), toolsPollFloor);
        try {
          co_await platform::sleep(wait);
        } catch (const platform::CancellationError&) {
        }
        if (co_await platform::isCancelled()) co_return;
      }
    });
  });
}

ToolsConfirm::ToolsConfirm(std::string title, std::string message, std::string button, ui::TaskAction action,
                           bool destructive)
    : id(platform::Uuid::random().uuidString()),
      title(std::move(title)),
      message(std::move(message)),
      button(std::move(button)),
      destructive(destructive),
      action(std::move(action)) {}

ui::View toolsConfirm(ui::View content, ui::Binding<std::optional<ToolsConfirm>> confirm) {
  auto current = confirm.get();
  std::string title = current ? current->title : std::string();
  return content.confirmationDialog<ToolsConfirm>(
      std::move(title), confirm, true,
      [](const ToolsConfirm& c) {
        std::vector<ui::View> buttons;
        buttons.push_back(ui::Button(c.button, c.destructive ? ui::Role::destructive : ui::Role::none, c.action));
        buttons.push_back(ui::Button("Cancel", ui::Role::cancel));
        return buttons;
      },
      [](const ToolsConfirm& c) { return ui::Text(c.message); });
}

}  // namespace larkspire::car
