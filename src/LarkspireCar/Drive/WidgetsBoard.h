#pragma once
// The widgets page of the web front: the Live Activities the app runs (the drive activity drawn
// from its content state) and the notifications it delivered, newest first.
#include "platform/ui/Screen.h"

namespace larkspire::car {

class WidgetsBoard : public platform::ui::Screen {
 public:
  platform::ui::View body() override;
};

}  // namespace larkspire::car
