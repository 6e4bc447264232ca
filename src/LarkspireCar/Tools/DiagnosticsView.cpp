/*
 * Builds the hub list from two documents that its poll refreshes: the drive-state status supplies
 * the pills and the system monitor the CPU text. body() reads whatever each document holds at that
 * moment. Both helpers accept a missing document, so the links are there before the first reply
 * and only the trailing parts are absent.
 */
#include "LarkspireCar/Tools/DiagnosticsView.h"

#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"

#include <cmath>
#include <utility>

namespace larkspire::car {

using Case = ToolsRoute::Case;

namespace {

// Trailing views turn the label into a line whose spacer pushes them to the far end; without them
// the bare label is the link's content. The identifier is prefixed here, so "drive" becomes
// "diagnostics-drive".
ui::View row(Case target, std::string title, std::string symbol, std::string id, std::vector<ui::View> trailing = {}) {
  ui::View label = ui::Label(std::move(title), std::move(symbol));
  if (!trailing.empty()) {
    std::vector<ui::View> line{std::move(label), ui::Spacer()};
    for (auto& v : trailing) line.push_back(std::move(v));
    label = ui::HStack(std::move(line));
  }
  return ui::NavigationLink(ToolsRoute::of(target), std::move(label)).accessibilityIdentifier("diagnostics-" + id);
}

}  // namespace

std::vector<ui::View> DiagnosticsView::drivePills(const std::optional<JSONValue>& status) {
  std::vector<ui::View> pills;
  // The two members are judged separately. With effective "onroad" and mode "onroad" the row gets
  // the state in the engaged colour and then "Forced"; with mode "auto", or no mode at all, it
  // gets the state alone.
  const auto effective = tText(diagnostics::at(status, "effective"));
  if (effective)
    pills.push_back(ToolsPill{ToolsFormat::humanize(effective),
                              *effective == "onroad" ? ToolsColor::engaged() : ui::Color::secondary, std::nullopt});
  const auto mode = tText(diagnostics::at(status, "mode"));
  if (mode && *mode != "auto") pills.push_back(ToolsPill{"Forced", ToolsColor::warning(), std::nullopt});
  return pills;
}

std::optional<std::string> DiagnosticsView::cpuText(const std::optional<JSONValue>& monitor) {
  const auto cpu = diagnostics::number(diagnostics::at(monitor, "cpuPercent"));
  if (!cpu) return std::nullopt;
  // Rounding goes through the checked conversion because casting a double that is not finite or
  // too large to an integer is undefined. 38.6 gives "CPU 39%".
  const auto whole = platform::checkedRound<std::int64_t>(*cpu);
  if (!whole) return std::nullopt;  // not finite or out of range: no figure rather than a wrong one
  return "CPU " + std::to_string(*whole) + "%";
}

ui::View DiagnosticsView::body() {
  std::vector<ui::View> cpu;
  if (auto text = cpuText(monitor->json()))
    cpu.push_back(ui::Text(*text).font(ui::Font::callout).monospacedDigit().foregroundStyle(ui::Paint::secondary));
  ui::View list =
      toolsBackground(ui::List({
                          ui::Section("", {row(Case::driveState, "Drive state", "car.side", "drive", drivePills(drive->json())),
                                           row(Case::systemMonitor, "System monitor", "gauge.with.dots.needle.67percent",
                                               "monitor", std::move(cpu))}),
                          ui::Section("Logs", {row(Case::troubleshoot, "Troubleshoot summary", "list.bullet.clipboard", "troubleshoot"),
                                               row(Case::crashReports, "Crash reports", "exclamationmark.octagon", "crashes"),
                                               row(Case::wrenholtLogs, "Wrenholt logs", "car.rear.and.tire.marks", "wrenholt"),
                                               row(Case::tmux, "Live console", "terminal", "console")}),
                      }))
          .navigationTitle("Diagnostics");
  // The closure copies the shared pointers instead of capturing the view, so both documents stay
  // alive while a load is suspended. The monitor is asked only after the drive-state load has
  // finished, so a slow first reply delays the CPU figure too.
  return toolsPoll(std::move(list), 10, [drive = drive, monitor = monitor]() -> platform::Async<void> {
    co_await drive->load();
    co_await monitor->load();
  });
}

}  // namespace larkspire::car
