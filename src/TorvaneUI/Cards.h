#pragma once
// The cards of the model-server screens: a titled card around any content, a metric tile, a
// grid of tiles, their backdrop and measures, and the USB speed guide's one-line summary.
#include "platform/ui/View.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::ui {

inline constexpr double cardCornerRadius = 26;
inline constexpr double readableContentWidth = 672;  // the widest a single column is laid out

platform::ui::Color groupedBackground();  // the screens' backdrop
platform::ui::Color cardBackground();     // a card on it

// A header (title with its symbol in `tint`, and an optional trailing text) over the content.
struct SummaryCard {
  std::string title;
  std::string systemImage;
  platform::ui::Color tint = platform::ui::Color::accent;
  std::optional<std::string> trailing;
  platform::ui::View content;

  operator platform::ui::View() const;  // NOLINT: a view value
};

// One figure: a title with its symbol, a value with an optional unit, an optional note.
struct MetricTile {
  std::string title;
  std::string systemImage;
  platform::ui::Color tint;
  std::string value;
  std::optional<std::string> unit = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  std::optional<platform::ui::Color> noteTone = std::nullopt;

  operator platform::ui::View() const;  // NOLINT
};

// Rows of tiles, 12 points apart both ways.
platform::ui::View MetricGrid(std::vector<std::vector<platform::ui::View>> rows);

struct USBSpeedGuide {
  struct Row {
    std::string_view device, models, speed;
  };
  static const std::vector<Row>& rows();
  // The rows of `device`; every row for a device the guide does not list.
  static std::vector<Row> rowsFor(std::string_view device);
  // The rows of `device` as "iPhone 15 Pro and Later are USB 3; other iPhones are USB 2.";
  // empty for a device the guide does not list.
  static std::string summary(std::string_view device);
};

}  // namespace torvane::ui
