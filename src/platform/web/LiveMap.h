#pragma once
// A live map: the element the page script turns into a Leaflet map (pan, zoom, tiles) and keeps
// across renders. Each piece of content is a child element of its own, so a render that moves
// the user's dot changes only that element and the diff carries nothing of the routes.
#include "platform/ui/View.h"
#include "platform/web/HtmlRenderer.h"

#include <string>

namespace platform::web {

// The map's markup: its camera, follow mode, tile template and content as data attributes. A
// line's points as long as a large text go to `large`, when given, and the layer names them by
// digest (`data-points-big`), so a long route costs a render a few bytes.
std::string liveMapHtml(const ui::Node& map, LargeTexts* large = nullptr);

}  // namespace platform::web
