#pragma once
// The dashboard card kit: the card chrome (DashCard), the loading / error / empty states
// (CardStatus), one large value with a caption (StatTile) and the engagement bar.
#include "LarkspireCar/Design/HomeStyle.h"

#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

// A tinted heading with a symbol over the content, on a glass panel. `content` is called once,
// when the card is made.
struct DashCard {
  DashCard(std::string title, std::string symbol, std::function<ui::View()> content)
      : DashCard(std::move(title), std::move(symbol), HomeStyle::pink(), std::move(content)) {}
  DashCard(std::string title, std::string symbol, ui::Color tint, const std::function<ui::View()>& content)
      : title(std::move(title)), symbol(std::move(symbol)), tint(std::move(tint)), content(content()) {}

  const std::string title;
  const std::string symbol;
  ui::Color tint;
  ui::View content;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

// The state a card shows instead of (or above) its data: the error (with "Try again" when there
// is a retry action), else a spinner while loading, else the empty text, else nothing.
struct CardStatus {
  bool loading = false;
  std::optional<std::string> error;
  std::optional<std::string> empty;
  std::function<void()> retry;

  ui::View view() const;
};

// One large value with a small caption.
struct StatTile {
  StatTile(std::string value, std::string caption, ui::Color tint = ui::Color::primary)
      : value(std::move(value)), caption(std::move(caption)), tint(std::move(tint)) {}
  const std::string value;
  const std::string caption;
  ui::Color tint;

  ui::View view() const;
};

// A thin capsule bar of the drive's engaged share over its always-on-lateral share (per cent,
// 0 to 100). The renderer gives the bar its width; each segment records its share of it
// ("widthFraction") and the engaged one its minimum width.
struct EngagementBar {
  EngagementBar(std::optional<double> engaged, std::optional<double> aol, double height = 6)
      : engaged(engaged), aol(aol), height(height) {}
  const std::optional<double> engaged;
  const std::optional<double> aol;
  double height;

  // Segment widths on a bar `width` points wide; none where a segment is not drawn.
  struct Segments {
    std::optional<double> aol;
    std::optional<double> engaged;
  };
  Segments segments(double width) const;
  std::string accessibilityLabel() const;
  ui::View view() const;
};

}  // namespace larkspire::car
