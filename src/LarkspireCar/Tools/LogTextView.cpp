/*
 * Picks between a loading state and the scrollable text by whether `text` is set, then lays either
 * on the app background.
 */
#include "LarkspireCar/Tools/LogTextView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <utility>
#include <vector>

namespace larkspire::car {

LogTextView::operator ui::View() const {
  ui::View content;
  if (!text) {
    content = ui::View(ToolsLoadState{true, error, reload, progress});
  } else {
    std::vector<ui::View> items;
    if (footer) items.push_back(ToolsBanner{*footer, ui::Color::secondary, "scissors"});
    // An empty text still counts as fetched, so it gets a placeholder instead of the loading
    // state. The share link below passes on the real text, not "(empty)".
    items.push_back(ui::Text(text->empty() ? std::string("(empty)") : *text)
                        .font(ui::Font::system(11, {}, ui::Design::monospaced))
                        .textSelection()
                        .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
                        .accessibilityIdentifier("log-text"));
    content = ui::ScrollView({ui::VStack(ui::Align::leading, 8, std::move(items)).padding(12)});
  }
  ui::View screen = content.background(AppBackground());
  // The toolbar is added only here because the link dereferences `text`.
  if (text)
    screen = screen.toolbar(
        {ui::ToolbarItem("topBarTrailing", ui::ShareLink(*text, {}, ui::Image("square.and.arrow.up").accessibilityLabel("Share")))});
  return screen;
}

}  // namespace larkspire::car
