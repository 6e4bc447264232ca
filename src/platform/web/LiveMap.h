#pragma once
// A live map: the element the page script turns into a Leaflet map (pan, zoom, tiles) and keeps
// across renders. Each piece of content is a child element of its own, so a render that moves
// the user's dot changes only that element and the diff carries nothing of the routes.
#include "platform/ui/View.h"

#include <string>

namespace platform::web {

// The map's markup: its camera, follow mode, tile template and content as data attributes.
std::string liveMapHtml(const ui::Node& map);

}  // namespace platform::web
