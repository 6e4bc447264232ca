#pragma once
// The body of a screen that shows one fetched text (a crash report, a log file): monospaced,
// selectable, wrapped, with an optional notice above it and a share button. It keeps nothing:
// its owner fetches and holds the text and passes it in at every evaluation. While there is no
// text it shows the owner's error with "Try again" (or "Loading…"); once there is, later errors
// are the owner's to show. It sets no title.
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct LogTextView {
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> footer;  // a notice above the text (that it was cut)
  ui::TaskAction reload;
  std::optional<std::string> progress = std::nullopt;  // while the text is on its way: how much has arrived

  operator ui::View() const;  // NOLINT: a log text is a view
};

}  // namespace larkspire::car
