#include "platform/web/Icons.h"

#include "platform/web/HtmlRenderer.h"

#include <array>
#include <utility>

namespace platform::web {

namespace {

// Drawn on a 24x24 grid with a 2px round stroke in the current colour. A filled variant
// ("car.fill") uses the same drawing filled.
constexpr std::array<std::pair<std::string_view, std::string_view>, 61> kIcons{{
    {"chevron.left", "M15 5l-7 7 7 7"},
    {"chevron.right", "M9 5l7 7-7 7"},
    {"chevron.up", "M5 15l7-7 7 7"},
    {"chevron.down", "M5 9l7 7 7-7"},
    {"plus", "M12 5v14M5 12h14"},
    {"minus", "M5 12h14"},
    {"xmark", "M6 6l12 12M18 6L6 18"},
    {"checkmark", "M5 13l4 4 10-10"},
    {"magnifyingglass", "M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13zM15.5 15.5L20 20"},
    {"gearshape", "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"},
    {"gear", "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"},
    {"car", "M4 16v-4l2-5h12l2 5v4zM4 16v2h3v-2M17 16v2h3v-2M7.5 13h.01M16.5 13h.01"},
    {"car.side", "M2 15v-3l3-1 3-4h7l4 4 3 1v3zM6 15a2 2 0 1 0 0 .1M18 15a2 2 0 1 0 0 .1"},
    {"steeringwheel", "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM3.5 11h17M12 13v8"},
    {"map", "M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2zM9 4v14M15 6v14"},
    {"location", "M4 11l16-7-7 16-2-7z"},
    {"location.north", "M12 3l6 17-6-4-6 4z"},
    {"mappin", "M12 2a6 6 0 0 0-6 6c0 5 6 13 6 13s6-8 6-13a6 6 0 0 0-6-6zM12 6a2 2 0 1 0 0 4 2 2 0 1 0 0-4z"},
    {"clock", "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 7v5l3 3"},
    {"list.bullet", "M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01"},
    {"wrench.and.screwdriver", "M14 6a4 4 0 0 0 5 5l-8 8a2 2 0 0 1-3-3l8-8zM4 4l6 6M3 7l4-4"},
    {"trash", "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"},
    {"square.and.arrow.up", "M12 3v12M8 7l4-4 4 4M5 12v8h14v-8"},
    {"square.and.arrow.down", "M12 3v12M8 11l4 4 4-4M5 12v8h14v-8"},
    {"arrow.clockwise", "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5"},
    {"ellipsis", "M6 12h.01M12 12h.01M18 12h.01"},
    {"ellipsis.circle", "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM8 12h.01M12 12h.01M16 12h.01"},
    {"info.circle", "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 11v6M12 7.5h.01"},
    {"exclamationmark.triangle", "M12 3l10 18H2zM12 10v5M12 18h.01"},
    {"bolt", "M13 2L4 14h7l-1 8 9-12h-7z"},
    {"play", "M7 4l13 8-13 8z"},
    {"pause", "M7 4v16M17 4v16"},
    {"stop", "M6 6h12v12H6z"},
    {"star", "M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.2L12 17.4 6.5 20.3l1-6.2L3 9.7l6.2-.9z"},
    {"heart", "M12 20s-8-5-8-11a4.5 4.5 0 0 1 8-2.5A4.5 4.5 0 0 1 20 9c0 6-8 11-8 11z"},
    {"person", "M12 4a4 4 0 1 0 0 8 4 4 0 1 0 0-8zM4 21a8 8 0 0 1 16 0"},
    {"house", "M3 11l9-8 9 8M5 9v11h14V9"},
    {"gauge", "M4 17a8 8 0 1 1 16 0M12 17l4-6"},
    {"cpu", "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4"},
    {"wifi", "M2 9a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0M12 19.5h.01"},
    {"slider.horizontal", "M4 7h16M4 17h16M9 4v6M15 14v6"},
    {"antenna.radiowaves.left.and.right", "M12 10v11M8 7a5 5 0 0 0 0 7M16 7a5 5 0 0 1 0 7M5 4a9 9 0 0 0 0 13M19 4a9 9 0 0 1 0 13"},
    {"antenna.radiowaves.left.and.right.slash", "M12 10v11M8 7a5 5 0 0 0 0 7M16 7a5 5 0 0 1 0 7M4 3l16 18"},
    {"dot.radiowaves.left.and.right", "M12 11a1 1 0 1 0 0 2 1 1 0 1 0 0-2zM8 8a5 5 0 0 0 0 8M16 8a5 5 0 0 1 0 8M5 5a9 9 0 0 0 0 14M19 5a9 9 0 0 1 0 14"},
    {"link", "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"},
    {"road.lanes", "M6 21L9 3M18 21L15 3M12 4v3M12 10v4M12 17v4"},
    {"calendar", "M4 6h16v14H4zM4 10h16M8 3v4M16 3v4"},
    {"brain", "M11 4H9a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 3 3h2zM13 4h2a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-3 3h-2z"},
    {"trophy", "M7 4h10v5a5 5 0 0 1-10 0zM7 6H4a3 3 0 0 0 3 4M17 6h3a3 3 0 0 1-3 4M12 14v4M8 21h8l-1-3H9z"},
    {"chart.bar", "M4 20h4v-8H4zM10 20h4V4h-4zM16 20h4V9h-4z"},
    {"parkingsign", "M4 4h16v16H4zM10 17V7h3a3 3 0 0 1 0 6h-3"},
    {"clock.arrow.circlepath", "M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4M12 8v4l3 2"},
    {"arrow.triangle.2.circlepath", "M4 12a8 8 0 0 1 14-5.3M18 3v4h-4M20 12a8 8 0 0 1-14 5.3M6 21v-4h4"},
    {"thermometer", "M10 4a2 2 0 0 1 4 0v10a4 4 0 1 1-4 0z"},
    {"flame", "M12 3c1 4 6 6 6 11a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3 0-3 0-5 1-8z"},
    {"eye", "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 1 0 0-6z"},
    {"checkmark.seal", "M12 2l2.5 2H18v3.5l2 2.5-2 2.5V16h-3.5L12 18l-2.5-2H6v-3.5L4 10l2-2.5V4h3.5zM8.5 10l2.5 2.5 4.5-4.5"},
    {"arrow.down.circle", "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 7v9M8 12l4 4 4-4"},
    {"building", "M5 21V4h10v17M15 9h4v12M3 21h18M8 7h1M11 7h1M8 11h1M11 11h1M8 15h1M11 15h1"},
    {"flag", "M5 21V4M5 4h12l-2 4 2 4H5"},
    {"wifi.slash", "M2 9a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0M12 19.5h.01M3 3l18 18"},
}};

// The drawing for a name, trying it without its variant suffixes (".fill", ".circle"...).
const std::string_view* find(std::string_view name, bool& filled) {
  filled = false;
  std::string_view n = name;
  while (!n.empty()) {
    for (const auto& [key, path] : kIcons)
      if (key == n) return &path;
    auto dot = n.rfind('.');
    if (dot == std::string_view::npos) break;
    if (n.substr(dot) == ".fill") filled = true;
    n = n.substr(0, dot);
  }
  return nullptr;
}

}  // namespace

bool hasIcon(std::string_view name) {
  bool filled = false;
  return find(name, filled) != nullptr;
}

std::string symbolHtml(std::string_view name, std::string_view label) {
  bool filled = false;
  std::string a11y = label.empty() ? std::string(" aria-hidden=\"true\"")
                                   : " role=\"img\" aria-label=\"" + escapeHtml(label) + "\"";
  if (const std::string_view* path = find(name, filled)) {
    std::string svg = "<svg class=\"sym\" viewBox=\"0 0 24 24\"" + a11y + " fill=\"";
    svg += filled ? "currentColor" : "none";
    svg += "\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\"><path d=\"";
    svg += *path;
    svg += "\"/></svg>";
    return svg;
  }
  // A readable word: the symbol's first name part ("antenna" for "antenna.radiowaves...").
  std::string_view word = name.substr(0, name.find('.'));
  return "<span class=\"sym sym-word\" title=\"" + escapeHtml(name) + "\"" + a11y + ">" + escapeHtml(word) +
         "</span>";
}

}  // namespace platform::web
