#pragma once
// The Bluetooth screen, view-only: whether the device's adapter is powered, its name, whether
// it is scanning, how many devices are connected, each known device with its kind, name,
// address and state, and an adapter error the device reports. Polls every 5 s while shown.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>

namespace larkspire::car {

namespace ui = platform::ui;

class BluetoothView : public ui::Screen {
 public:
  ui::View body() override;

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("bluetooth/status");

 private:
  ui::View hero(const JSONValue& reply);
};

}  // namespace larkspire::car
