#pragma once
// The view tree as HTML: semantic elements with classes for the look (see pageStyle()) and
// inline styles for the values a view gives (colours, fonts, padding, frames). Charts and maps
// are inline SVG. Every element a person can act on carries its node's stable id in
// `data-id` and the kind of event it sends in `data-ev`; the page script sends those back.
#include "platform/ui/View.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform::web {

// The resolved window (ui::Host::window()) as the HTML that goes inside the page's window
// element: the content, then the presentations in front.
std::string renderHtml(const ui::View& window);

// A text longer than this is a large text: a page is sent it once, apart from the HTML, and the
// HTML names it by digest (`data-big`), so a long log on screen costs a few bytes per render.
inline constexpr std::size_t largeTextBytes = 8192;
// Large texts by digest (the first 32 hex digits of their SHA-256).
using LargeTexts = std::map<std::string, std::string>;
// The window with each large text left empty and named by digest; the texts go to `large`.
// Without `large` (above) they stay inline, marked as shown.
std::string renderHtml(const ui::View& window, LargeTexts& large);

// The address a page loads a resource of the window by (a picture, a clip, a download, a web
// view's page), from its plain form ("image/HASH", "video?id=UID", "share?id=UID",
// "web/NAME?frame=KEY"): the web front adds the capability for that one resource.
using ResourceAddress = std::function<std::string(std::string_view plain)>;
// As above, with `large` (none: the texts stay inline) and the resources' addresses made by
// `address` (empty: their plain forms).
std::string renderHtml(const ui::View& window, LargeTexts* large, const ResourceAddress& address);

// The style sheet the rendered HTML relies on: type scale, named colours for light and dark,
// materials, lists, bars, sheets and alerts (page/page.css, built in).
std::string_view pageStyle();
// The rules for the windows other than the phone's (/carplay, /widgets), served after pageStyle()
// (page/window.css).
std::string_view windowStyle();

// A colour or paint as a CSS value: named colours as variables of the style sheet, adaptive
// colours with their light and dark values, materials as translucent colours (the blur is
// added where a background is painted).
std::string cssColor(const ui::Color& color);
std::string cssPaint(const ui::Paint& paint);

// Text for an HTML text node or a quoted attribute value.
std::string escapeHtml(std::string_view text);

}  // namespace platform::web
