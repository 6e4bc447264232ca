/*
 * Turns axis marks, series colours and whole data series into attributes of chart nodes. Values
 * that cannot be plotted are dropped first, then thinPoints() cuts a long series down to
 * kMaxSeriesPoints while keeping its peaks and troughs, and what is left is written as "x,y"
 * strings. The modifiers that take a list work on a copy of the view and return it.
 */
#include "platform/ui/Chart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// The shortest text that reads back as the same double, whatever the locale: 0.1 gives "0.1" and
// 2.0 gives "2".
std::string number(double v) { return fmt::format("{}", v); }

void axisMarks(View& chart, const char* axis, const std::vector<AxisMark>& marks) {
  std::vector<std::string> values, labels;
  for (const AxisMark& m : marks) {
    // Skips the label along with the value, since the two lists are matched by index.
    if (!plottable(m.value)) continue;
    values.push_back(number(m.value));
    labels.push_back(m.label);
  }
  chart.attr(std::string(axis) + "MarkValues", std::move(values));
  chart.attr(std::string(axis) + "MarkLabels", std::move(labels));
}

View series(const char* kind, std::string name, const std::vector<ChartPoint>& points) {
  View v(Kind::chartMark);
  v.attr("mark", kind);
  v.attr("series", std::move(name));
  std::vector<ChartPoint> plotted;
  plotted.reserve(points.size());
  // Filtered before thinning: a NaN has no place in the ordering by y, and dropped points would
  // use up the limit.
  for (ChartPoint p : points)
    if (plottable(p.x) && plottable(p.y)) plotted.push_back(p);
  std::vector<std::string> text;
  for (ChartPoint p : thinPoints(plotted, kMaxSeriesPoints))
    text.push_back(number(p.x) + "," + number(p.y));
  v.attr("points", std::move(text));
  return v;
}

}  // namespace

View View::chartXAxisMarks(const std::vector<AxisMark>& marks) {
  View v = *this;
  axisMarks(v, "x", marks);
  return v;
}
View View::chartYAxisMarks(const std::vector<AxisMark>& marks) {
  View v = *this;
  axisMarks(v, "y", marks);
  return v;
}
View View::chartYAxisLabel(std::string title) { return attr("yAxisLabel", std::move(title)); }
View View::chartXAxisLabel(std::string title) { return attr("xAxisLabel", std::move(title)); }
View View::chartForegroundStyleScale(const std::vector<SeriesStyle>& scale) {
  View v = *this;
  std::vector<std::string> names;
  for (const SeriesStyle& s : scale) {
    names.push_back(s.series);
    v.attr("seriesPaint:" + s.series, s.paint);
  }
  return v.attr("seriesScale", std::move(names));
}

View LineSeries(std::string name, const std::vector<ChartPoint>& points) {
  return series("line", std::move(name), points);
}
View AreaSeries(std::string name, const std::vector<ChartPoint>& points, double baseline) {
  return series("area", std::move(name), points).attr("baseline", baseline);
}

std::vector<ChartPoint> thinPoints(const std::vector<ChartPoint>& points, std::size_t limit) {
  // Below 2, limit - 2 would wrap around; 4 is the least that leaves one bucket.
  limit = std::max<std::size_t>(limit, 4);
  if (points.size() <= limit) return points;
  // The first and last stay; the inner points fall into buckets that give two points each.
  const std::size_t buckets = (limit - 2) / 2;
  const std::size_t inner = points.size() - 2;
  std::vector<ChartPoint> out;
  out.reserve(limit);
  out.push_back(points.front());
  for (std::size_t b = 0; b < buckets; ++b) {
    // For 1000 points and a limit of 360 there are 179 buckets over 998 inner points: the first
    // covers indices 1 to 5, the second 6 to 11.
    std::size_t begin = 1 + inner * b / buckets, end = 1 + inner * (b + 1) / buckets;
    if (begin >= end) continue;
    // Lowest and highest are pushed in the order they stand in, so the line never runs backwards
    // through its points.
    auto [lo, hi] = std::minmax_element(points.begin() + begin, points.begin() + end,
                                        [](ChartPoint a, ChartPoint c) { return a.y < c.y; });
    if (lo == hi) {
      out.push_back(*lo);
    } else if (lo < hi) {
      out.push_back(*lo);
      out.push_back(*hi);
    } else {
      out.push_back(*hi);
      out.push_back(*lo);
    }
  }
  out.push_back(points.back());
  return out;
}

}  // namespace platform::ui
