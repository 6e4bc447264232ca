#include "platform/web/Icons.h"

#include "platform/web/HtmlRenderer.h"

#include <utility>

namespace platform::web {

namespace {

// How a drawing is painted. `outlined`: a 2px round stroke in the current colour; its filled
// variant ("car.fill" when only "car" is drawn) fills the same drawing. `solid`: filled (even-odd,
// so a shape inside another cuts a hole) without a stroke, for a filled symbol whose outline
// filled would lose its inner lines.
enum Paint { outlined, solid };

struct Drawing {
  std::string_view name;
  std::string_view path;
  Paint paint = outlined;
};

// Drawn on a 24x24 grid. Each area of the app keeps its symbols in a file of its own under icons/.
constexpr Drawing kIcons[] = {
#include "platform/web/icons/common.inc"
#include "platform/web/icons/torvane.inc"
#include "platform/web/icons/elantra.inc"
#include "platform/web/icons/settings.inc"
#include "platform/web/icons/drives.inc"
#include "platform/web/icons/navigation.inc"
#include "platform/web/icons/tools.inc"
#include "platform/web/icons/sentry.inc"
#include "platform/web/icons/software.inc"
#include "platform/web/icons/status-tools.inc"
#include "platform/web/icons/models.inc"
#include "platform/web/icons/drivingmodels.inc"
#include "platform/web/icons/navigate.inc"
};

constexpr bool namesAreUnique() {
  for (std::size_t i = 0; i < std::size(kIcons); ++i)
    for (std::size_t j = i + 1; j < std::size(kIcons); ++j)
      if (kIcons[i].name == kIcons[j].name) return false;
  return true;
}
static_assert(namesAreUnique(), "a symbol is drawn twice");

// The drawing for a name, trying it without its variant suffixes (".fill", ".circle"...).
const Drawing* find(std::string_view name, bool& filled) {
  filled = false;
  std::string_view n = name;
  while (!n.empty()) {
    for (const Drawing& drawing : kIcons)
      if (drawing.name == n) return &drawing;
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
  if (const Drawing* drawing = find(name, filled)) {
    std::string svg = "<svg class=\"sym\" viewBox=\"0 0 24 24\"" + a11y;
    if (drawing->paint == solid) {
      svg += " fill=\"currentColor\" fill-rule=\"evenodd\" stroke=\"none\"><path d=\"";
    } else {
      svg += " fill=\"";
      svg += filled ? "currentColor" : "none";
      svg += "\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
             "stroke-linejoin=\"round\"><path d=\"";
    }
    svg += drawing->path;
    svg += "\"/></svg>";
    return svg;
  }
  // A readable word: the symbol's first name part ("antenna" for "antenna.radiowaves...").
  std::string_view word = name.substr(0, name.find('.'));
  return "<span class=\"sym sym-word\" title=\"" + escapeHtml(name) + "\"" + a11y + ">" + escapeHtml(word) +
         "</span>";
}

}  // namespace platform::web
