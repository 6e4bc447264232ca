#pragma once
// Charts as data: a Chart node holds marks (line, area, bar, rule, point, sector), each with
// its plotted values; axes, domains, annotations and selection are modifiers. Renderers draw
// them (the web front as SVG); the outline lists the marks.
#include "platform/ui/View.h"

#include <string>
#include <variant>

namespace platform::ui {

// One plotted value: its name (the axis title, "Distance") and a number or a category.
struct Plot {
  std::string label;
  std::variant<double, std::string> value;
  Plot(std::string label, double v) : label(std::move(label)), value(v) {}
  Plot(std::string label, std::string v) : label(std::move(label)), value(std::move(v)) {}
  Plot(std::string label, const char* v) : label(std::move(label)), value(std::string(v)) {}
  Plot(std::string label, int v) : label(std::move(label)), value(static_cast<double>(v)) {}
};

View Chart(std::vector<View> marks);
View BarMark(Plot x, Plot y);
View LineMark(Plot x, Plot y);
View PointMark(Plot x, Plot y);
View AreaMark(Plot x, Plot y);
// An area between two values at x.
View AreaMark(Plot x, Plot yStart, Plot yEnd);
// A horizontal rule at y, or a vertical one at x.
View RuleMark(Plot value, bool horizontal = true);
// A ring or pie slice: the angle's value; inner radius as a ratio of the outer one.
View SectorMark(Plot angle, double innerRadiusRatio = 0, double angularInset = 0);

}  // namespace platform::ui
