#pragma once
// The networks screen, view-only: which link carries the device's connection and which it
// prefers, its cellular modem, its saved Wi-Fi networks and those it sees nearby. Loads each
// time it is shown and on pull to refresh; it does not poll.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class NetworksView : public ui::Screen {
 public:
  ui::View body() override;

  // The detail line of a saved network: "Auto-join", "While driving" and "Metered: " with its
  // text, those that apply, joined by " · "; "" when none does.
  static std::string savedDetail(const JSONValue& network);
  // The signal text of a nearby network: its integer and "%" ("0%" without one).
  static std::string signalText(const std::optional<JSONValue>& signal);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("orrery/networks");

 private:
  ui::View hero(const std::string& link, const std::optional<std::string>& prefer, const std::optional<JSONValue>& cellular);
};

}  // namespace larkspire::car
