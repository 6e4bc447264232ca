#pragma once
// The colour of a line of the model server's log, and the lines themselves as a plain list.
#include "platform/ui/View.h"

#include <string>
#include <string_view>
#include <vector>

namespace torvane::ui {

struct LogTone {
  // Red for a line holding " ERROR ", else orange for one holding " WARNING", else primary.
  static platform::ui::Color color(std::string_view line);
};

// Log lines, oldest first, in a small monospaced font, each in its tone; newest at the bottom.
struct LogLines {
  std::vector<std::string> lines;

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
