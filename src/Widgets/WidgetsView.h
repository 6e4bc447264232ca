#pragma once
// The widget process's window: the Elantra widget (the car's last known state as the app saved
// it) and the Live Activities the app runs, the car action's drawn from its attributes and
// content state.
#include "Widgets/WidgetData.h"
#include "platform/ui/Screen.h"

namespace dovrin::widgets {

class WidgetsView : public platform::ui::Screen {
 public:
  explicit WidgetsView(WidgetData& data) : data_(data) {}
  platform::ui::View body() override;

 private:
  WidgetData& data_;
};

}  // namespace dovrin::widgets
