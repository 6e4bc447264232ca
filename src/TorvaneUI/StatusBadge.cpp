#include "TorvaneUI/StatusBadge.h"

namespace torvane::ui {

using namespace platform::ui;

platform::ui::Color StatusBadge::color(Tone tone) {
  switch (tone) {
    case Tone::neutral: return Color::secondary;
    case Tone::info: return Color::blue;
    case Tone::good: return Color::green;
    case Tone::warning: return Color::orange;
    case Tone::bad: return Color::red;
  }
  return Color::secondary;
}

StatusBadge::operator View() const {
  Color c = color(tone);
  std::vector<View> items{Circle().fill(c).frame(6, 6), Text(text)};
  if (showsProgress) items.push_back(ProgressView().progressViewStyle("circular").controlSize("small"));
  return HStack(Align::center, 6, std::move(items))
      .padding(Edge::horizontal, 8)
      .padding(Edge::vertical, 3)
      .background(c.withOpacity(0.14), Capsule())
      .accessibilityElement("combine");
}

}  // namespace torvane::ui
