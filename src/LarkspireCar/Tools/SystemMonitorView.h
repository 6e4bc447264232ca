#pragma once
// The System Monitor screen: six headline figures, a bar per CPU core and the processes by CPU
// with a filter and a switch for kernel threads. Polls "system/monitor" every 2 s while shown.
// Figures that are not finite never stop it: a CPU that is not a finite number sorts as 0 and
// the sort keeps the reply's order among equals.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

class SystemMonitorView : public ui::Screen {
 public:
  static constexpr std::size_t shownUnfiltered = 60;
  static constexpr std::size_t shownFiltered = 200;

  ui::View body() override;

  // The program's short name in a command line: the first later word that ends in ".py" or is
  // a path (not an option), else the first word, each without its folders.
  static std::string shortName(std::string_view commandLine);
  // The process entries shown for a monitor document: kernel threads only with `showKernel`,
  // only names containing `query` (any letter case), highest CPU first (stable), cut to 60, or
  // 200 while filtering.
  static std::vector<JSONValue> shownProcesses(const std::optional<JSONValue>& monitor, const std::string& query,
                                               bool showKernel);
  // The CPU figure a process sorts by: 0 when missing or not finite.
  static double sortCpu(const JSONValue& process);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("system/monitor");

 private:
  ui::View hero(const JSONValue& monitor);
  std::optional<ui::View> coresSection(const JSONValue& monitor);
  ui::View processSection(const JSONValue& monitor);

  ui::State<std::string> query_;
  ui::State<bool> showKernel_ = false;
};

}  // namespace larkspire::car
