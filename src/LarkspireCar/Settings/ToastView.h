#pragma once
// The app's one transient message: a line of text in a small translucent capsule near the
// bottom of a screen. It shows the bound text while it is set and sets it back to none 2.5 s
// after it appeared. Place it in an overlay of the screen's content aligned to the bottom.
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct ToastView {
  explicit ToastView(ui::Binding<std::optional<std::string>> text) : text(std::move(text)) {}

  ui::Binding<std::optional<std::string>> text;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a toast is a view
};

}  // namespace larkspire::car
