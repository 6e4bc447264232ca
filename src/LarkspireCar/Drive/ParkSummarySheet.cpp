/*
 * Lays out the figures of one drive as a sheet. body() first gathers the attention rows, whose
 * number depends on the drive, and then places them below the headline and the four tiles. The
 * sheet works from its own copy of the summary, so a later change of the presented one does not
 * alter it, and it takes its headline from ParkSummaryCenter, so sheet and notification agree.
 */
#include "LarkspireCar/Drive/ParkSummarySheet.h"

#include "LarkspireCar/Design/Theme.h"

#include <fmt/format.h>

namespace larkspire::car {

namespace ui = platform::ui;

// Only a count of 1 is singular.
std::string ParkSummarySheet::counted(std::int64_t count, std::string_view what) {
  return fmt::format("{} {} moment{}", count, what, count == 1 ? "" : "s");
}

ui::View ParkSummarySheet::body() {
  const auto& s = summary_;
  std::vector<ui::View> attention;
  if (!s.model.empty()) attention.push_back(ui::Label(s.model, "cpu"));
  // The distraction row is present in either case, so the list is never empty. A figure the device
  // left out arrives as 0 and shows the same row as a real 0.
  if (s.distracted == 0)
    attention.push_back(ui::Label("No distracted moments", "eye").foregroundStyle(Theme::engaged()));
  else
    attention.push_back(ui::Label(counted(s.distracted, "distracted"), "eye").foregroundStyle(Theme::warning()));
  // Unlike distraction, this gets no row when there is nothing to report.
  if (s.unresponsive > 0)
    attention.push_back(ui::Label(counted(s.unresponsive, "unresponsive"), "exclamationmark.triangle.fill")
                            .foregroundStyle(Theme::critical()));

  // Distance and engaged share are formatted as in the notification's body, so 12.34 reads 12.3
  // and 86.6 reads 87 in both. attention is moved into its stack here and must not be read
  // afterwards.
  return ui::VStack(
             ui::Align::leading, 18,
             {
                 ui::HStack({
                     ui::Image("heart.fill").foregroundStyle(Theme::brandGradient()).font(ui::Font::title2),
                     ui::Text(ParkSummaryCenter::headline(s)).font(ui::Font::largeTitle).weight(ui::Weight::bold),
                 }),
                 ui::LazyVGrid({ui::GridItem::flexible(10), ui::GridItem::flexible(10)}, ui::Align::center, 12,
                               {
                                   GlanceTile{.title = "Distance", .value = fmt::format("{:.1f}", s.distanceMiles), .unit = "mi"}.view(),
                                   GlanceTile{.title = "Time", .value = std::to_string(s.minutes), .unit = "min"}.view(),
                                   GlanceTile{.title = "Engaged", .value = fmt::format("{:.0f}", s.engagedPercent), .unit = "%",
                                              .tint = Theme::engaged()}
                                       .view(),
                                   GlanceTile{.title = "Always On Lateral", .value = fmt::format("{:.0f}", s.aolPercent),
                                              .unit = "%", .tint = Theme::info()}
                                       .view(),
                               }),
                 ui::VStack(ui::Align::leading, 6, std::move(attention)).font(ui::Font::callout),
                 ui::Spacer(),
                 ui::Button(ui::Text("Done")
                                .font(ui::Font::headline)
                                .frame(ui::Frame{.maxWidth = ui::infinity})
                                .padding(ui::Edge::vertical, 14)
                                .background(Theme::brandGradient(), ui::Capsule())
                                .foregroundStyle(ui::Color::white),
                            [this] { dismiss(); }),
             })
      .padding(24)
      .presentationDetents({"medium", "large"})
      .attr("presentationBackground", ui::Paint::regularMaterial);
}

}  // namespace larkspire::car
