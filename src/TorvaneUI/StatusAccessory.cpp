/*
 * Turns one status snapshot into a single-line strip: the summary supplies the symbol, its tint
 * and the title, and the detail text follows after a spacer.
 */
#include "TorvaneUI/StatusAccessory.h"

#include "TorvaneUI/FrameBudgetView.h"
#include "platform/ui/Style.h"

namespace torvane::ui {

using namespace platform::ui;

std::string StatusAccessory::detail(const StatusState& state) {
  // servedStats is empty in each hero phase but budget, so the model's name takes over when
  // serving stops, even if the snapshot still holds an old `recent`.
  if (const auto served = state.servedStats()) return FrameBudgetView::headroomText(served->servedMs.p99);
  return state.modelName.value_or("");
}

StatusAccessory::operator View() const {
  const StatusState::Summary summary = state.summary();
  return HStack(Align::center, 10,
                {Image(summary.symbol).font(Font::body).weight(Weight::semibold).foregroundStyle(StatusBadge::color(summary.tone)),
                 Text(summary.title).font(Font::subheadline).weight(Weight::semibold), Spacer(8),
                 Text(detail(state)).font(Font::subheadline).monospacedDigit().foregroundStyle(Paint::secondary).lineLimit(1)})
      .padding(Edge::horizontal, inlinePlacement ? 12 : 16)
      .contentShape(Rectangle())
      .accessibilityElement("combine");
}

}  // namespace torvane::ui
