#pragma once
// How a tool screen keeps its data fresh and asks before an action.
//
// toolsPoll runs the screen's load at once when the screen is shown with the scene active, then
// again after each interval (counted from the end of a load, so loads never overlap), and stops
// when the screen leaves or the scene stops being active; a cancelled wait ends it quietly.
// Whatever the interval says, polls are at least 250 ms apart.
//
// toolsConfirm shows a confirmation dialog while the bound request is set: its title and
// message, the action button (destructive unless asked otherwise) and "Cancel". Either button
// clears the binding; the action button performs the request's action, which starts its task.
// A confirmed action is never cancelled: a screen makes it with
// taskAction(work, ui::OnLeave::finish), so it reaches the device even when the person leaves.
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

// The shortest wait between two polls.
inline constexpr std::chrono::milliseconds toolsPollFloor{250};

// The wait for an interval in seconds: whole milliseconds, truncated toward zero; a value that
// is not finite or not above zero gives the floor.
platform::Duration toolsPollInterval(double seconds);

ui::View toolsPoll(ui::View content, double everySeconds, std::function<platform::Async<void>()> action);
// The interval function is asked after every poll and again during the wait, so a change of pace
// (a load that starts a job) counts from the end of the last poll.
ui::View toolsPoll(ui::View content, std::function<platform::Duration()> every,
                   std::function<platform::Async<void>()> action);

// A question before an action; every request is new (its own id), even with equal texts.
struct ToolsConfirm {
  ToolsConfirm(std::string title, std::string message, std::string button, ui::TaskAction action,
               bool destructive = true);

  std::string id;
  std::string title;
  std::string message;
  std::string button;
  bool destructive = true;
  ui::TaskAction action;
};

ui::View toolsConfirm(ui::View content, ui::Binding<std::optional<ToolsConfirm>> confirm);

}  // namespace larkspire::car
