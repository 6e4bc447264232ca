#pragma once
// The plain-text outline of a view tree: what a person reads on the screen, in reading order,
// with the states of the controls, one line per element, indented by nesting. Presentations
// in front (sheets, alerts) follow the window's content. Stable enough for tests to assert on.
#include "platform/ui/View.h"

#include <string>

namespace platform::ui {

std::string renderOutline(const View& view);

// The text a control or row shows as its title: its own text, else that of a simple label
// (text, label, image) inside it. Used to find nodes by text.
std::string displayText(const Node& node);

}  // namespace platform::ui
