#pragma once
// The body of the model server's Status tab: up to two warning banners, the hero card, and the
// latency, history, link and phone-health sections, in one of three arrangements.
#include "TorvaneUI/HeroCard.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace torvane::ui {

struct StatusContent {
  enum class Arrangement {
    column,    // one column, at most readableContentWidth wide and centred
    sideways,  // the compact hero card, 330 points wide, beside a column of details
    columns,   // the hero card and latency on the left, the other sections on the right
  };
  static constexpr double margin = 16;   // between the screen's edges and the content
  static constexpr double spacing = 16;  // between stacked pieces and between columns

  StatusState state;
  Arrangement arrangement = Arrangement::column;
  StatusActions actions = {};
  bool scrolls = true;  // in a scroll view of its own; else the caller scrolls

  // The note of the Link tile: "Waiting", "Connecting", "Slow, use USB 3" or "Connected".
  std::string linkNote() const;
  operator platform::ui::View() const;  // NOLINT: a view value
};

// The title row above a group of figures, with an optional detail at its trailing end.
struct SectionHeader {
  SectionHeader(std::string title, std::optional<std::string> detail)
      : title(std::move(title)), detail(std::move(detail)) {}
  std::string title;
  std::optional<std::string> detail;

  operator platform::ui::View() const;  // NOLINT
};

}  // namespace torvane::ui
