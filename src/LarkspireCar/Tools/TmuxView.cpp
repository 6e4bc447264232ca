/*
 * Shows the polled text of a terminal pane and keeps its end in view. Each render picks one of
 * three contents from the latest reply: the load state, a notice that there is no console, or the
 * text itself. Scrolling is driven by a number derived from the text, so a poll that brings the
 * same text leaves the reader's position alone.
 */
#include "LarkspireCar/Tools/TmuxView.h"

#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <functional>
#include <utility>

namespace larkspire::car {

namespace {

// Names the view at the end of the text; the scroll calls find it by this id, so both sides must
// use the same constant.
constexpr const char* endMarker = "bottom";

}  // namespace

ui::View TmuxView::console(const std::optional<std::string>& text) {
  // The watch is over the text's hash, so a console of any size costs one number per render.
  const std::size_t seen = text ? std::hash<std::string>{}(*text) | 1 : 0;  // no text is a value of its own
  ui::View reader = ui::ScrollViewReader([this, shown = text.value_or(""), seen](const ui::ScrollProxy& proxy) {
    return ui::ScrollView({ui::VStack(ui::Align::leading, 0,
                                      {ui::Text(shown)
                                           .font(ui::Font::system(11, {}, ui::Design::monospaced))
                                           // A terminal's green in either appearance: the text
                                           // stands on near-black in both, where the light
                                           // appearance's deeper green, made for white, reads at
                                           // 2.7 : 1 there.
                                           .foregroundStyle(ui::Color::hex(0x30DB5B, 0.9))
                                           .textSelection()
                                           .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
                                           .padding(12)
                                           .accessibilityIdentifier("console-text"),
                                       ui::Rectangle().fill(ui::Color::clear).frame(ui::Frame{.height = 1}).id(endMarker).accessibilityIdentifier(endMarker)})})
        .onAppear([proxy] { proxy.scrollTo(endMarker, "bottom"); })
        .onChange<std::size_t>(seen, [this, proxy] {
          // The first appearance scrolls regardless, but later changes ask the flag at that
          // moment. Switching it on does not scroll by itself; the next change of text does.
          if (*follow_) proxy.scrollTo(endMarker, "bottom");
        });
  });
  return reader.background(ui::Rectangle().fill(ui::Color::black.withOpacity(0.85)).ignoresSafeArea());
}

ui::View TmuxView::body() {
  const auto& reply = doc->json();
  ui::View content;
  if (!reply) {
    // No reply has been stored yet, so the document's own load state stands in for the console.
    content = ui::View(toolsLoadState(doc));
  } else if (diagnostics::flag((*reply)["available"]) == false) {
    content = ui::ContentUnavailable("Console unavailable", "terminal",
                                     tText((*reply)["reason"]).value_or("No tmux session is running."));
  } else {
    content = console(diagnostics::string((*reply)["text"]));
  }
  const bool following = *follow_;
  ui::View screen =
      ui::VStack(ui::Align::leading, 0, {std::move(content)})
          .navigationTitle(tText(diagnostics::at(reply, "pane")).value_or("Console"))
          .navigationBarTitleDisplayMode("inline")
          .toolbar({ui::ToolbarItem(
              "topBarTrailing",
              ui::Button(ui::Label(following ? "Following" : "Follow",
                                   following ? "arrow.down.to.line.circle.fill" : "arrow.down.to.line.circle"),
                         [this] { follow_ = !*follow_; })
                  .accessibilityIdentifier("console-follow"))});
  return toolsPoll(std::move(screen), 2, [doc = doc]() -> platform::Async<void> { co_await doc->load(); });
}

}  // namespace larkspire::car
