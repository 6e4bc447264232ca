#pragma once
// The Diagnostics hub: the device's drive state and CPU load as two live rows, and links to every
// diagnostics tool. It polls both documents every 10 s while shown, one after the other; failures
// leave the rows as they were.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

class DiagnosticsView : public ui::Screen {
 public:
  ui::View body() override;

  // The drive-state row's pills for a status document: the state in force, then "Forced" when
  // a mode other than "auto" was asked for.
  static std::vector<ui::View> drivePills(const std::optional<JSONValue>& status);
  // "CPU 39%" for a monitor document; none without a usable figure.
  static std::optional<std::string> cpuText(const std::optional<JSONValue>& monitor);

  const std::shared_ptr<ToolsDocument> drive = ToolsDocument::make("drive-state/status");
  const std::shared_ptr<ToolsDocument> monitor = ToolsDocument::make("system/monitor");
};

}  // namespace larkspire::car
