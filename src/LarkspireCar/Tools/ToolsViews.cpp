/*
 * Renders the small shared views and assembles the sections of a screen that shows one
 * ToolsDocument. toolsDocumentSections is the entry point for such a screen: without a reply it
 * returns the load state alone, and with one it calls the screen's own builder and puts the stale
 * banner first when it applies. A failed refresh thus leaves earlier figures visible, while a
 * failed first load fills the screen with its error.
 */
#include "LarkspireCar/Tools/ToolsViews.h"

#include "LarkspireCar/Tools/ToolsDocument.h"
#include "LarkspireCar/Tools/ToolsFormat.h"

#include <utility>
#include <vector>

namespace larkspire::car {

ToolsPill::operator ui::View() const {
  std::vector<ui::View> items;
  if (systemImage) items.push_back(ui::Image(*systemImage));
  items.push_back(ui::Text(text));
  // Font and colour are set on the stack so that symbol and text share them; the padding precedes
  // the background so that the capsule surrounds both.
  return ui::HStack(ui::Align::center, 4, std::move(items))
      .font(ui::Font::caption.weighted(ui::Weight::semibold))
      .padding(ui::Edge::horizontal, 8)
      .padding(ui::Edge::vertical, 3)
      .foregroundStyle(color)
      .background(color.withOpacity(0.15), ui::Capsule());
}

ToolsLoadState::operator ui::View() const {
  // The error is tested first, so it hides the spinner and any `progress` text even while
  // `loading` is true.
  if (error) {
    ui::View panel = ui::ContentUnavailable("Can't load", "exclamationmark.triangle", *error);
    if (!retry) return panel;
    return ui::VStack(ui::Align::center, 12,
                      {panel, ui::Button("Try again", retry).buttonStyle("bordered")});
  }
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  ui::View spinner = ui::ProgressView();
  spinner.edit().text = "Loading…";
  // Without progress the spinner stands alone, with the same width and vertical padding as the
  // version with a text below it.
  if (!progress) return spinner.frame(wide).padding(ui::Edge::vertical, 40);
  return ui::VStack(ui::Align::center, 8,
                    {spinner, ui::Text(*progress)
                                  .font(ui::Font::footnote)
                                  .monospacedDigit()
                                  .foregroundStyle(ui::Paint::secondary)
                                  .accessibilityIdentifier("load-progress")})
      .frame(wide)
      .padding(ui::Edge::vertical, 40);
}

ToolsBanner::operator ui::View() const {
  return ui::Label(text, systemImage).font(ui::Font::callout).foregroundStyle(color).frame(toolsFullWidth());
}

ToolsStat::operator ui::View() const {
  std::vector<ui::View> row{ui::Text(value)
                                .font(ui::Font::system(26, ui::Weight::bold, ui::Design::rounded))
                                .monospacedDigit()
                                .foregroundStyle(tint)
                                .lineLimit(1)
                                .minimumScaleFactor(0.6)};
  // A unit never stands beside the missing mark.
  if (unit && value != ToolsFormat::missing)
    row.push_back(ui::Text(*unit).font(ui::Font::footnote.weighted(ui::Weight::semibold)).foregroundStyle(ui::Paint::secondary));
  return ui::VStack(ui::Align::leading, 2,
                    {ui::Text(title).font(ui::Font::caption.weighted(ui::Weight::semibold)).foregroundStyle(ui::Paint::secondary),
                     ui::HStack(ui::Align::firstTextBaseline, 3, std::move(row))})
      .frame(toolsFullWidth());
}

// Relies on the document having an error whenever it is stale, as the text dereferences it.
std::optional<ui::View> toolsStaleBanner(const ToolsDocument& doc) {
  if (!doc.stale()) return std::nullopt;
  return ui::Section("", {ToolsBanner{"Showing the last figures. Refresh failed: " + *doc.error(),
                                      ToolsColor::warning(), "clock.arrow.circlepath"}});
}

ui::View toolsLoadState(const std::shared_ptr<ToolsDocument>& doc) {
  // The document outlives the screen in the task that loads it.
  return ToolsLoadState{true, doc->error(), ui::detachedAction([doc]() -> platform::Async<void> { co_await doc->load(); })};
}

std::vector<ui::View> toolsDocumentSections(const std::shared_ptr<ToolsDocument>& doc,
                                            const std::function<std::vector<ui::View>(const JSONValue&)>& content) {
  std::vector<ui::View> sections;
  // `content` is not called without a reply, so a screen's builder can take the JSON by reference
  // and need not handle its absence.
  if (!doc->json()) {
    sections.push_back(toolsLoadState(doc));
    return sections;
  }
  if (auto stale = toolsStaleBanner(*doc)) sections.push_back(std::move(*stale));
  for (ui::View& section : content(*doc->json())) sections.push_back(std::move(section));
  return sections;
}

}  // namespace larkspire::car
