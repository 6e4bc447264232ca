#pragma once
// The widget process's window: the Elantra widget and the Live Activities the app runs, drawn
// with the widget cards.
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
