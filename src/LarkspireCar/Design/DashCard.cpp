/*
 * Builds the views of the dashboard card kit from values held in plain structs; view() composes a
 * new tree and changes no state. The engagement bar is worked out along two paths: segments()
 * gives widths in points for a known bar width, while view() records fractions for the renderer.
 * Both take their fractions from shareOf, so they agree on which segments exist and need changing
 * together.
 */
#include "LarkspireCar/Design/DashCard.h"

#include "LarkspireCar/Design/DriveFormat.h"

#include <algorithm>

namespace larkspire::car {
namespace {

ui::Frame fullWidthLeading() {
  ui::Frame f;
  f.maxWidth = ui::infinity;
  f.alignment = ui::Align::leading;
  return f;
}

// The share of the bar a segment covers; none when it draws nothing (none, 0, below 0, NaN).
std::optional<double> shareOf(std::optional<double> percent) {
  // The negated comparison also catches NaN, for which `*percent <= 0` would be false and let it
  // through.
  if (!percent || !(*percent > 0)) return std::nullopt;
  // 45 gives 0.45; 130 is capped at 1, so a segment cannot outgrow the bar.
  return std::min(1.0, *percent / 100);
}

}  // namespace

// Reuses the content built by the constructor, so a second call does not pick up state that
// changed since.
ui::View DashCard::view() const {
  return ui::VStack(ui::Align::leading, 12,
                    {
                        ui::Label(title, symbol)
                            .font(ui::Font::subheadline)
                            .weight(ui::Weight::semibold)
                            .foregroundStyle(tint)
                            .accessibilityAddTraits("header"),
                        content,
                    })
      .frame(fullWidthLeading())
      .padding(16)
      .background(ui::Paint::glass, ui::RoundedRectangle(22));
}

// An error left set hides the spinner even while `loading` is true, so a retry shows progress only
// once the error is cleared.
ui::View CardStatus::view() const {
  if (error) {
    return ui::VStack(ui::Align::leading, 6,
                      {
                          ui::Label(*error, "exclamationmark.triangle.fill")
                              .font(ui::Font::footnote)
                              .foregroundStyle(HomeStyle::warning()),
                          ui::If(static_cast<bool>(retry),
                                 [&] {
                                   return ui::Button("Try again", retry)
                                       .font(ui::Font::footnote)
                                       .weight(ui::Weight::semibold);
                                 }),
                      });
  }
  if (loading) {
    return ui::HStack(ui::Align::center, 8,
                      {ui::ProgressView(),
                       ui::Text("Loading\u2026").font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary)});
  }
  if (empty) return ui::Text(*empty).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary);
  return ui::Empty();
}

ui::View StatTile::view() const {
  return ui::VStack(ui::Align::leading, 2,
                    {
                        ui::Text(value)
                            .font(ui::Font::title2)
                            .weight(ui::Weight::bold)
                            .monospacedDigit()
                            .foregroundStyle(tint)
                            .lineLimit(1)
                            .minimumScaleFactor(0.6),
                        ui::Text(caption).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary).lineLimit(1),
                    })
      .frame(fullWidthLeading());
}

// With width 200 and height 6, 1 per cent engaged gives 2 points, raised to 6; 1 per cent aol
// stays at 2.
EngagementBar::Segments EngagementBar::segments(double width) const {
  Segments s;
  if (auto share = shareOf(aol)) s.aol = width * *share;
  if (auto share = shareOf(engaged)) s.engaged = std::max(height, width * *share);
  return s;
}

// Reads the raw values, not the capped shares: 0 gives "0%" and a missing value the dash, though
// neither draws a segment.
std::string EngagementBar::accessibilityLabel() const {
  return DriveFormat::percent(engaged) + " engaged, " + DriveFormat::percent(aol) + " always on lateral";
}

ui::View EngagementBar::view() const {
  std::vector<ui::View> layers{ui::Capsule().fill(ui::Paint::quaternary)};
  if (auto share = shareOf(aol))
    layers.push_back(ui::Capsule().fill(HomeStyle::pink().withOpacity(0.55)).attr("widthFraction", *share));
  if (auto share = shareOf(engaged)) {
    // The same floor as in segments(), left to the renderer because the bar's width is not known
    // here.
    ui::Frame minimum;
    minimum.minWidth = height;
    layers.push_back(
        ui::Capsule().fill(HomeStyle::engaged()).attr("widthFraction", *share).frame(minimum));
  }
  ui::Frame bar;
  bar.maxWidth = ui::infinity;
  bar.height = height;
  bar.alignment = ui::Align::leading;
  return ui::ZStack(ui::Align::leading, std::move(layers))
      .frame(bar)
      .accessibilityElement("ignore")
      .accessibilityLabel(accessibilityLabel());
}

}  // namespace larkspire::car
