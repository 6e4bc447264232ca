#pragma once
// Charts as data: a Chart node holds marks (line, area, bar, rule, point, sector), each with
// its plotted values; axes, domains, annotations and selection are modifiers. Renderers draw
// them (the web front as SVG); the outline lists the marks.
//
// What a chart draws is bounded whatever the data: at most kMaxChartMarks single marks, at
// most kMaxSeriesPoints points per line or area (thinned keeping each stretch's lowest and
// highest value) and at most kMaxAxisLabels labels per axis (every n-th), each short. A value
// that is not finite or lies beyond ±kMaxChartValue is not plotted (a domain is clamped to it),
// so the rest of the data still draws.
#include "platform/ui/View.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace platform::ui {

inline constexpr std::size_t kMaxChartMarks = 400;
inline constexpr std::size_t kMaxSeriesPoints = 360;
inline constexpr std::size_t kMaxAxisLabels = 8;
inline constexpr double kMaxChartValue = 1e15;

// True for a value a chart plots: finite and within ±kMaxChartValue.
inline bool plottable(double v) { return v >= -kMaxChartValue && v <= kMaxChartValue; }

// One plotted value: its name (the axis title, "Distance") and a number or a category.
struct Plot {
  std::string label;
  std::variant<double, std::string> value;
  Plot(std::string label, double v) : label(std::move(label)), value(v) {}
  Plot(std::string label, std::string v) : label(std::move(label)), value(std::move(v)) {}
  Plot(std::string label, const char* v) : label(std::move(label)), value(std::string(v)) {}
  Plot(std::string label, int v) : label(std::move(label)), value(static_cast<double>(v)) {}
};

// An axis mark: a grid line at `value` and its label ("" draws the line alone).
struct AxisMark {
  double value = 0;
  std::string label;
};

// The colour of one named series (`foregroundStyleBy`); series not in the scale take the
// chart's palette in order of appearance.
struct SeriesStyle {
  std::string series;
  Paint paint;
};

// A point of a whole series.
struct ChartPoint {
  double x = 0, y = 0;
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
// A ring or pie slice: the angle's value; inner radius as a ratio of the outer one; the
// angular inset in points on each side. `cornerRadius` on the mark rounds its corners.
View SectorMark(Plot angle, double innerRadiusRatio = 0, double angularInset = 0);

// A whole series as one mark, for data with many points: one polyline through `points` in
// order, or an area between `baseline` and them. Thinned to kMaxSeriesPoints when made.
View LineSeries(std::string series, const std::vector<ChartPoint>& points);
View AreaSeries(std::string series, const std::vector<ChartPoint>& points, double baseline = 0);

// At most `limit` points in order: the first and the last, and of each stretch in between its
// lowest and highest y, so that peaks survive thinning.
std::vector<ChartPoint> thinPoints(const std::vector<ChartPoint>& points, std::size_t limit);

}  // namespace platform::ui
