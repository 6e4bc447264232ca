#pragma once
// System symbol names as a small icon set of our own: inline SVG for the symbols the app uses,
// a short readable word for the rest.
#include <string>
#include <string_view>

namespace platform::web {

// The HTML for a symbol: an <svg> when we draw it, else a <span> with a readable word. Screen
// readers read it as `label`, or skip it when there is none (a symbol beside its text).
std::string symbolHtml(std::string_view name, std::string_view label = {});

// True when the symbol has a drawing of its own.
bool hasIcon(std::string_view name);

}  // namespace platform::web
