#pragma once
// The widgets page of the web front, where the Lock Screen would be: the Live Activities the app
// runs, drawn with the widget extension's cards, and the notifications it delivered, newest
// first.
#include "platform/ui/Screen.h"

namespace larkspire::car {

class WidgetsBoard : public platform::ui::Screen {
 public:
  platform::ui::View body() override;
};

}  // namespace larkspire::car
