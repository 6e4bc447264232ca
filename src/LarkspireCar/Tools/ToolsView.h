#pragma once
// The Tools tab's home: a grid of ten tiles, one per device tool, each pushing its route; and the
// one place where a route becomes its screen, registered for the whole navigation stack the hub
// is the root of (routes pushed from deep inside a tool resolve here too). It keeps no state and
// talks to nothing: it looks the same whether or not a device is configured.
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "platform/ui/View.h"

#include <string>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

struct ToolsView {
  struct Tile {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string symbol;
    ui::Color tint;
    ToolsRoute route;
  };

  // The ten tiles, in grid order.
  static const std::vector<Tile>& tiles();
  // The screen of a route.
  static ui::View destination(const ToolsRoute& route);

  operator ui::View() const;  // NOLINT: the hub is a view
};

}  // namespace larkspire::car
