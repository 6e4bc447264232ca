#include "LarkspireCar/Settings/ToastView.h"

#include "platform/Task.h"

#include <chrono>

namespace larkspire::car {

ui::View ToastView::view() const {
  const std::optional<std::string> shown = text.get();
  if (!shown) return ui::Empty();
  // One wait per shown text: a different text restarts it, the same text assigned again does
  // not, and leaving the screen cancels it without touching the text.
  return ui::Text(*shown)
      .font(ui::Font::callout)
      .accessibilityAnnouncement()
      .padding(ui::Edge::horizontal, 16)
      .padding(ui::Edge::vertical, 10)
      .background(ui::Paint::thinMaterial, ui::Capsule())
      // Off the screen's edges, however many lines the text takes.
      .padding(ui::Edge::horizontal, 16)
      .padding(ui::Edge::bottom, 24)
      .transition("move(edge: .bottom).combined(with: .opacity)")
      .task(*shown, [binding = text]() -> platform::Async<void> {
        using namespace std::chrono_literals;
        co_await platform::sleep(2500ms);
        binding.set(std::nullopt);
      });
}

}  // namespace larkspire::car
