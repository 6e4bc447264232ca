#pragma once
// The live console: the text of the device's tmux pane in a dark console, polled every 2 s while
// shown, kept scrolled to its last line while following is on (a change of the text scrolls to
// the end; the same text does not).
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>

namespace larkspire::car {

namespace ui = platform::ui;

class TmuxView : public ui::Screen {
 public:
  ui::View body() override;

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("tmux/live", ToolsAPI::textLimit);

 private:
  ui::View console(const std::optional<std::string>& text);

  ui::State<bool> follow_ = true;
};

}  // namespace larkspire::car
