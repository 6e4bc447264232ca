#pragma once
// One row of the Models list: the model's name with its "Default" tag, a status line coloured
// by status, and the one control its status calls for: a pill ("Get", "Use", "Retry"), a
// progress ring while it downloads or is prepared, or the in-use mark with its stop menu. The
// row holds no state and never acts by itself: the list decides what its three actions do.
#include "TorvaneKit/ModelRow.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>

namespace torvane::ui {

struct ModelRowView {
  ModelRow row;
  std::function<void()> use;
  std::function<void()> cancel;
  std::function<void()> stop;
  std::string deviceName = "iPhone";  // "iPhone" or "iPad", in the pill's hint

  // The status line: "Downloading · 42% · 1.2 MB/s", "Failed", the details line...
  std::string subtitle() const;
  platform::ui::Color subtitleTone() const;
  // Up to the orphan's checksum prefix, the size, the build date and "Ready", joined by " · ".
  std::string details() const;
  // The trailing control for the row's status; an empty view when there is none.
  platform::ui::View accessory() const;
  platform::ui::View pill(const std::string& title) const;

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
