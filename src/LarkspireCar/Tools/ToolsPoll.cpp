/*
 * Ties a repeating load to a view's task, and a pending question to a dialog. Both toolsPoll
 * overloads end in one coroutine, which awaits the action, sleeps in short slices until the
 * interval has passed since that action finished, and starts over. Because the action is awaited
 * inside the loop, a slow one delays the next round instead of overlapping it.
 */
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
  // Truncation comes before the sign test, so 0.0004 s becomes 0 ms and takes the floor, while 1.5
  // s gives 1500 ms. A result of 100 ms is returned as it is; the polling loop raises it to 250.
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
      // The task also starts while the scene is not active, under the key `false`, and must end
      // here before the first load.
      if (!active || co_await platform::isCancelled()) co_return;
      const platform::Clock& clock = platform::Clock::current();
      for (;;) {
        co_await action();
        // The wait is asked again every floor's length, so a load that changes the pace while
        // the screen waits (a command's reload) counts from this poll's end, not the next one's.
        const platform::Duration since = clock.continuous();
        for (;;) {
          // If `every` drops from 1000 ms to 500 when 750 have passed, `left` is -250 and the next
          // poll starts at once.
          const platform::Duration left = std::max<platform::Duration>(every(), toolsPollFloor) - (clock.continuous() - since);
          if (left <= platform::Duration::zero()) break;
          try {
            co_await platform::sleep(std::min<platform::Duration>(left, toolsPollFloor));
          } catch (const platform::CancellationError&) {
          }
          // The catch above swallows the cancellation, so this check is what ends the loop;
          // without it a cancelled task would go on to poll again.
          if (co_await platform::isCancelled()) co_return;
        }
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
