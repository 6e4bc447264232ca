/*
 * Turns one polled JSON document into headline tiles, core bars and a sorted process list, rebuilt
 * from the latest reply on each render. Figures are treated as untrustworthy input: they are
 * range-checked, clamped or replaced before they reach a bar or the sort. The filter text and the
 * kernel switch are the only state held here, and they act on the reply already loaded, so
 * changing them needs no new request.
 */
#include "LarkspireCar/Tools/SystemMonitorView.h"

#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/ui/Format.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace larkspire::car {

using diagnostics::at;
using diagnostics::number;

namespace {

// Empty pieces are dropped: "/usr//bin/" split at '/' gives "usr" and "bin". The pieces are views
// into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no separator left, find returns npos and the minimum turns it into the text's end;
    // start then moves one past the size and the loop stops.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string lastPiece(std::string_view word) {
  const auto pieces = split(word, '/');
  // A word made only of slashes has no pieces and comes back whole.
  return std::string(pieces.empty() ? word : pieces.back());
}

// The most a car's battery reads, in volts (a 12 V battery reads 11 to 15, an electric car's
// traction pack up to about 900).
constexpr double kMostVolts = 1000;

// Both limits are exclusive: 60 is still calm and 85 still a warning. NaN fails both comparisons
// and gets the calm colour.
ui::Color loadTint(double percent, ui::Color calm) {
  if (percent > 85) return ToolsColor::critical();
  if (percent > 60) return ToolsColor::warning();
  return calm;
}

}  // namespace

// Prefers the script to its interpreter: "/usr/bin/python3 -u /data/app/manager.py" skips "-u" and
// gives "manager.py". With "/usr/sbin/sshd -D" no later word qualifies, so the first word gives
// "sshd".
std::string SystemMonitorView::shortName(std::string_view commandLine) {
  const auto words = split(commandLine, ' ');
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.ends_with(".py") || (w.find('/') != std::string_view::npos && !w.starts_with("-"))) return lastPiece(w);
  }
  if (words.empty()) return std::string(commandLine);
  const auto pieces = split(words[0], '/');
  return pieces.empty() ? std::string(commandLine) : std::string(pieces.back());
}

// NaN compares false with everything, which would break the ordering that std::stable_sort
// requires and make the sort undefined.
double SystemMonitorView::sortCpu(const JSONValue& process) {
  const auto cpu = number(process["cpu"]);
  return cpu && std::isfinite(*cpu) ? *cpu : 0;
}

// Filters first, then sorts, then cuts, so a search also reaches processes that fall below the
// unfiltered list's limit.
std::vector<JSONValue> SystemMonitorView::shownProcesses(const std::optional<JSONValue>& monitor, const std::string& query,
                                                         bool showKernel) {
  // Holds each sort key beside a pointer to its entry, so the key is read once and only the
  // entries that make the cut are copied.
  std::vector<std::pair<double, const JSONValue*>> kept;
  for (const JSONValue& p : diagnostics::array(at(monitor, "processes"))) {
    if (!showKernel && diagnostics::flag(p["kernel"]) == true) continue;
    // Matches the full name, not the short one in the row, so a hit may lie in a folder or an
    // argument that the row does not show. An entry without a name counts as empty text.
    if (!query.empty() && !localizedCaseInsensitiveContains(tText(p["name"]).value_or(""), query)) continue;
    kept.emplace_back(sortCpu(p), &p);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t limit = query.empty() ? shownUnfiltered : shownFiltered;
  std::vector<JSONValue> shown;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) shown.push_back(*kept[i].second);
  return shown;
}

ui::View SystemMonitorView::hero(const JSONValue& monitor) {
  // A missing CPU or memory figure becomes 0 and is shown as such, unlike the free disk, battery
  // and uptime tiles, whose missing figures go on to the range check.
  const double cpu = number(monitor["cpuPercent"]).value_or(0);
  const double memory = number(at(monitor["memory"], "percent")).value_or(0);
  const auto processes = tInt(monitor["processCount"]);
  const auto rowOf = [](std::vector<ui::View> tiles) { return ui::HStack(ui::Align::center, 16, std::move(tiles)); };
  // A share outside 0 to 100, a space or a time below nothing, a voltage no car has: the missing
  // mark (and no unit beside it).
  const auto percent = [](double value) {
    return ToolsFormat::within(value, 0, 100) ? diagnostics::rounded(value) : std::string(ToolsFormat::missing);
  };
  const double most = ui::format::kMaxWrittenNumber;
  return toolsGlass(ui::VStack(
      ui::Align::leading, 14,
      {rowOf({ToolsStat{"CPU", percent(cpu), "%", loadTint(cpu, ToolsColor::engaged())},
              ToolsStat{"Memory", percent(memory), "%"},
              ToolsStat{"Free disk", ToolsFormat::number(ToolsFormat::within(number(at(monitor["storage"], "freeGiB")), 0, most), 1),
                        "GB"}}),
       rowOf({ToolsStat{"Battery", ToolsFormat::number(ToolsFormat::within(number(monitor["batteryVoltage"]), 0, kMostVolts), 2), "V"},
              ToolsStat{"Uptime", ToolsFormat::duration(ToolsFormat::within(number(monitor["uptimeSeconds"]), 0, most)),
                        std::nullopt},
              ToolsStat{"Processes", ToolsFormat::count(processes.value_or(0)), std::nullopt}})}));
}

std::optional<ui::View> SystemMonitorView::coresSection(const JSONValue& monitor) {
  const auto& cores = diagnostics::array(monitor["cores"]);
  // No cores means no section at all, and body leaves out the heading too.
  if (cores.empty()) return std::nullopt;
  std::vector<ui::View> rows;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    // The raw figure goes to the text, while the bar needs a finite share from 0 to 100: a reading
    // of 130 fills the bar in the critical colour, and NaN leaves it empty in the accent colour.
    double pct = number(cores[i]["percent"]).value_or(0);
    const bool finite = std::isfinite(pct);
    // Fixed widths on both sides make the bars of all rows start and end at the same place.
    ui::Frame label{.width = 44, .alignment = ui::Align::leading};
    ui::Frame figure{.width = 40, .alignment = ui::Align::trailing};
    const std::string name = tText(cores[i]["name"]).value_or("cpu");
    rows.push_back(
        ui::HStack({ui::Text(name).font(ui::Font::caption.designed(ui::Design::monospaced)).frame(label),
                    // The bar is named by its core for a screen reader, which reads its share.
                    ui::ProgressView(finite ? std::clamp(pct, 0.0, 100.0) : 0, 100)
                        .tint(loadTint(finite ? pct : 0, ToolsColor::accent()))
                        .accessibilityLabel(name),
                    ui::Text(diagnostics::share(pct)).font(ui::Font::caption).monospacedDigit().frame(figure)})
            .id("core-" + std::to_string(i)));
  }
  return ui::Section("Cores", std::move(rows));
}

ui::View SystemMonitorView::processSection(const JSONValue& monitor) {
  std::vector<ui::View> rows{ui::Toggle("Show kernel threads", ui::bind(showKernel_))};
  // The argument becomes a temporary optional that is gone after this statement, so the result has
  // to hold copies of the entries, not pointers into it.
  const auto shown = shownProcesses(monitor, *query_, *showKernel_);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const JSONValue& p = shown[i];
    const auto name = tText(p["name"]);
    // Only the order uses the cleaned sort key; the text gets the figure as received, so a process
    // that sorts as 0 may still show something else.
    const double cpu = number(p["cpu"]).value_or(0);
    std::string memory = ToolsFormat::number(ToolsFormat::within(number(p["memoryMiB"]), 0, ui::format::kMaxWrittenNumber), 1);
    // The unit is added only to a real figure, so the missing mark stands alone.
    if (memory != ToolsFormat::missing) memory += " MB";
    const std::string detail =
        "pid " + std::to_string(tInt(p["pid"]).value_or(0)) + " \u00b7 " + tText(p["user"]).value_or("") + " \u00b7 " + memory;
    rows.push_back(
        ui::HStack(ui::Align::center, 10,
                   {ui::VStack(ui::Align::leading, 2,
                               {ui::Text(name ? shortName(*name) : "?").font(ui::Font::callout).lineLimit(1),
                                ui::Text(detail)
                                    .font(ui::Font::caption2.designed(ui::Design::monospaced))
                                    .foregroundStyle(ui::Paint::secondary)}),
                    ui::Spacer(),
                    ui::Text(diagnostics::percentOneDecimal(cpu))
                        .font(ui::Font::callout)
                        .monospacedDigit()
                        .foregroundStyle(cpu > 20 ? ToolsColor::warning() : ui::Color::primary)})
            .id("process-" + std::to_string(i)));
  }
  return ui::Section("Processes by CPU", std::move(rows));
}

ui::View SystemMonitorView::body() {
  // Runs only while the list below is being built, which is why it can capture by reference.
  auto content = [&](const JSONValue& monitor) {
    std::vector<ui::View> sections;
    sections.push_back(ui::Section("", {toolsHeroRow(hero(monitor))}));
    if (auto cores = coresSection(monitor)) sections.push_back(std::move(*cores));
    sections.push_back(processSection(monitor));
    return sections;
  };
  ui::View list = toolsBackground(ui::List(toolsDocumentSections(doc, content)))
                      .navigationTitle("System Monitor")
                      .navigationBarTitleDisplayMode("inline")
                      .searchable(ui::bind(query_), "Filter processes");
  // The poll captures the shared pointer rather than the screen, so the document stays alive for
  // as long as the poll holds the callable.
  return toolsPoll(std::move(list), 2, [doc = doc]() -> platform::Async<void> { co_await doc->load(); });
}

}  // namespace larkspire::car
