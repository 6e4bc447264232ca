#include "platform/web/Svg.h"

#include "platform/ui/Chart.h"
#include "platform/ui/Format.h"
#include "platform/ui/Outline.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/Icons.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>

namespace platform::web {

namespace {

constexpr double kEarthCircumference = 40075016.686;  // metres at the equator

// A coordinate in the drawing. Whatever the data, it is a short, finite number: a point far
// outside the drawing is drawn at a distance that still puts it outside.
std::string num(double v) {
  if (!std::isfinite(v)) v = 0;
  return fmt::format("{:.1f}", std::clamp(v, -1e6, 1e6));
}

// ----- Charts -----

// Marks given through ForEach arrive in groups.
void collectMarks(const ui::Node& n, std::vector<const ui::Node*>& out) {
  for (const ui::View& c : n.children) {
    const ui::Node& m = c.node();
    if (m.kind == ui::Kind::chartMark) {
      out.push_back(&m);
    } else {
      collectMarks(m, out);
    }
  }
}

const char* const kSeriesColors[] = {"var(--c-blue)",   "var(--c-green)", "var(--c-orange)",
                                     "var(--c-purple)", "var(--c-pink)",  "var(--c-teal)",
                                     "var(--c-red)",    "var(--c-indigo)"};

struct Domain {
  double lower = 0, upper = 1;
  void include(double v) {
    lower = std::min(lower, v);
    upper = std::max(upper, v);
  }
};

struct AxisMarks {
  std::vector<double> values;
  std::vector<std::string> labels;
};

// About four round steps over the domain.
double niceStep(double range) {
  if (!(range > 0) || !std::isfinite(range)) return 1;
  double raw = range / 4;
  double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double r = raw / magnitude;
  double nice = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
  return nice * magnitude;
}

// The round values over a domain, at most a dozen.
std::vector<double> roundSteps(Domain d) {
  const double step = niceStep(d.upper - d.lower);
  std::vector<double> out;
  const double first = std::ceil(d.lower / step);
  for (int k = 0; k < 12; ++k) {
    double t = (first + k) * step;
    if (t > d.upper + step * 1e-6) break;
    out.push_back(std::fabs(t) < step * 1e-9 ? 0 : t);
  }
  return out;
}

// A number in the current locale's style: `fraction` fixed fraction digits, or as few as the
// value needs (up to six); from a million on in the short compact form ("3.4M"), so that an axis
// label stays short whatever the domain.
std::string localeNumber(double value, std::optional<int> fraction) {
  if (std::fabs(value) >= 1e6) return ui::format::compactNumber(value).value_or("");
  return (fraction ? ui::format::number(value, *fraction) : ui::format::shortestNumber(value)).value_or("");
}

// A label the app gives an axis mark, cut to a length an axis has room for.
std::string axisLabel(const std::string& label) {
  constexpr std::size_t kMaxLabelCharacters = 12;
  std::string cut = ui::format::prefixCharacters(label, kMaxLabelCharacters);
  return cut.size() < label.size() ? cut + "\u2026" : cut;
}

// "values with 0 fraction digits" in an axis description fixes the labels' fraction digits.
std::optional<int> fractionDigits(const std::string& description) {
  auto at = description.find(" fraction digit");
  if (at == std::string::npos) return std::nullopt;
  auto start = description.find_last_not_of("0123456789", at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (start >= at || at - start > 2) return std::nullopt;
  return std::stoi(description.substr(start, at - start));
}

// A plotted value of a mark; none where it is missing or not plottable.
std::optional<double> numberAttr(const ui::Node& n, const char* name) {
  if (const double* d = n.attrAs<double>(name); d && ui::plottable(*d)) return *d;
  return std::nullopt;
}

// A bound of a domain the chart sets, clamped to the plottable range; none where it is missing
// or not a number.
std::optional<double> domainBound(const ui::Node& chart, const char* name) {
  if (const double* d = chart.attrAs<double>(name); d && !std::isnan(*d))
    return std::clamp(*d, -ui::kMaxChartValue, ui::kMaxChartValue);
  return std::nullopt;
}

// Every n-th of `count` items so that at most `limit` are kept.
std::size_t strideFor(std::size_t count, std::size_t limit) {
  return count <= limit ? 1 : (count + limit - 1) / limit;
}

std::string idPart(std::string_view s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

// Paints as SVG fills: colours directly, gradients as definitions the fill points to.
class Paints {
 public:
  Paints(const ui::Node& chart) : chart_(chart), prefix_("g-" + idPart(!chart.uid.empty() ? chart.uid : !chart.id.empty() ? chart.id : "chart")) {
    if (const auto* scale = chart.attrAs<std::vector<std::string>>("seriesScale"))
      for (const std::string& s : *scale) seriesOf(s);
  }

  std::string paint(const ui::Paint& p) {
    using K = ui::Paint::Kind;
    if (p.kind != K::linearGradient && p.kind != K::colorGradient) return cssPaint(p);
    std::vector<std::string> stops;
    for (const ui::Color& c : p.colors) stops.push_back(cssColor(p.opacity < 1 ? c.withOpacity(p.opacity) : c));
    if (stops.empty()) return "transparent";
    ui::UnitPoint from = p.start, to = p.end;
    if (p.kind == K::colorGradient) {
      // The standard gradient of one colour: top to bottom, fading slightly.
      stops = {stops.front(), "color-mix(in srgb, " + stops.front() + " 75%, transparent)"};
      from = ui::UnitPoint::top();
      to = ui::UnitPoint::bottom();
    }
    std::string id = prefix_ + "-" + std::to_string(gradients_++);
    defs_ += fmt::format("<linearGradient id=\"{}\" x1=\"{:g}\" y1=\"{:g}\" x2=\"{:g}\" y2=\"{:g}\">", id,
                         from.x, from.y, to.x, to.y);
    for (std::size_t i = 0; i < stops.size(); ++i)
      defs_ += fmt::format("<stop offset=\"{:g}\" style=\"stop-color:{}\"/>",
                           stops.size() == 1 ? 0.0 : double(i) / double(stops.size() - 1), stops[i]);
    defs_ += "</linearGradient>";
    return "url(#" + id + ")";
  }

  // A mark's own style, else its series' colour from the scale or the palette.
  std::string of(const ui::Node& m) {
    if (const ui::Paint* p = m.attrAs<ui::Paint>("foreground")) return paint(*p);
    return ofSeries(m.string("series"));
  }
  std::string ofSeries(const std::string& name) {
    std::size_t index = seriesOf(name);
    if (const ui::Paint* p = chart_.attrAs<ui::Paint>("seriesPaint:" + name)) return paint(*p);
    return kSeriesColors[index % std::size(kSeriesColors)];
  }

  std::string defs() const { return defs_.empty() ? "" : "<defs>" + defs_ + "</defs>"; }

 private:
  std::size_t seriesOf(const std::string& name) {
    return series_.emplace(name, series_.size()).first->second;
  }

  const ui::Node& chart_;
  std::string prefix_;
  std::map<std::string, std::size_t> series_;
  std::string defs_;
  int gradients_ = 0;
};

// A chart's drawing, read by a screen reader as one picture named `label`; hidden from it where
// the view around it is the picture (a chart the app reads as one, in words of its own). Its
// width is named for the page's style: in a window narrower than a phone's it keeps the size it
// is drawn at, its text at the page's, and scrolls within its box.
std::string svgOpen(double w, double h, const std::string& label) {
  const std::string open = fmt::format("<svg class=\"chart\" viewBox=\"0 0 {:g} {:g}\" style=\"--drawn-width:{:g}px\"", w, h, w);
  if (label.empty()) return open + " aria-hidden=\"true\">";
  return open + " role=\"img\" aria-label=\"" + escapeHtml(label) + "\">";
}

// ----- What a screen reader reads -----

constexpr std::size_t kMaxReadNameCharacters = 24;
// The values a screen reader reads one by one at most; the rest are counted.
constexpr std::size_t kMaxReadValues = 12;

// The fraction digits an axis writes its values with: those its description fixes, else as many
// as its step between marks needs (a step of 0.5 needs one, of 5 none).
int axisDigits(std::optional<int> fixed, double step) {
  if (fixed) return std::clamp(*fixed, 0, 6);
  if (!(step > 0) || !std::isfinite(step)) return 0;
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

// The smallest step between given axis marks, else the round step over the domain.
double markStep(const std::optional<AxisMarks>& marks, Domain d) {
  double step = 0;
  if (marks) {
    std::vector<double> v = marks->values;
    std::sort(v.begin(), v.end());
    for (std::size_t i = 1; i < v.size(); ++i)
      if (double gap = v[i] - v[i - 1]; gap > 0 && (step == 0 || gap < step)) step = gap;
  }
  return step > 0 ? step : niceStep(d.upper - d.lower);
}

// A value as its axis writes it, in the locale, with the axis's unit ("12 km", "-0.5 m/s²", "12°").
std::string readValue(double v, int digits, const std::string& unit) {
  const double scale = std::pow(10.0, digits);
  double rounded = std::round(v * scale) / scale;
  if (rounded == 0 || !std::isfinite(rounded)) rounded = 0;  // no "-0"
  std::string text = std::fabs(rounded) >= 1e6 ? ui::format::compactNumber(rounded).value_or("")
                                               : ui::format::shortestNumber(rounded, digits).value_or("");
  if (unit.empty()) return text;
  return unit.rfind("\u00b0", 0) == 0 ? text + unit : text + " " + unit;
}

std::string readRange(double lower, double upper, int digits, const std::string& unit) {
  const std::string lo = readValue(lower, digits, unit), hi = readValue(upper, digits, unit);
  return lo == hi ? lo : readValue(lower, digits, "") + " to " + hi;
}

// What a screen reader reads for a chart: its name, the label the app gives it (its caption),
// else "Chart"; then what it shows: the span of its x axis, and its values as its y axis rounds
// them, with the unit its axis title (or the values' name) gives: "Distance per day (km): Mon
// 12 km, Tue 3 km", "Steering: -30s to now, Requested -1.1 to 0.4 m/s², Actual -0.9 to 0.3 m/s²".
// A chart the app reads in words of its own is read by the view around it.
std::string chartLabel(const ui::Node& chart, const std::string& span, const std::vector<std::string>& values) {
  if (chartReadAsItsLabel(chart)) return {};
  std::string label = chart.string("accessibilityLabel");
  if (label.empty()) label = "Chart";
  std::vector<std::string> read;
  if (!span.empty()) read.push_back(span);
  for (std::size_t i = 0; i < values.size() && i < kMaxReadValues; ++i) read.push_back(values[i]);
  if (values.size() > kMaxReadValues) read.push_back("and " + std::to_string(values.size() - kMaxReadValues) + " more");
  for (std::size_t i = 0; i < read.size(); ++i) label += (i ? ", " : ": ") + read[i];
  return label;
}

// A name a reading gives, cut to a length a sentence has room for.
std::string readName(const std::string& name) {
  std::string cut = ui::format::prefixCharacters(name, kMaxReadNameCharacters);
  return cut.size() < name.size() ? cut + "\u2026" : cut;
}

// The chart's drawing size: its frame where it gives one, else 320 by 180 (a ring: square).
std::pair<double, double> chartSize(const ui::Node& chart, bool square) {
  double w = 320, h = 180;
  if (const auto* f = chart.attrAs<ui::Frame>("frame")) {
    if (f->width && *f->width > 0) w = *f->width;
    if (f->height && *f->height > 0) h = *f->height;
    else if (f->minHeight && *f->minHeight > 0) h = *f->minHeight;
    if (square) w = h = f->width && f->height ? std::min(w, h) : f->width ? w : h;
  } else if (square) {
    w = h;
  }
  return {std::clamp(w, 16.0, 4000.0), std::clamp(h, 16.0, 4000.0)};
}

// A ring or pie. Each sector is inset by its angular inset on both sides; rounded corners are
// drawn by shrinking the shape by the radius and stroking it that wide with round joins.
std::string sectorChart(const ui::Node& chart, const std::vector<const ui::Node*>& marks) {
  const double size = chartSize(chart, true).first;
  const double cx = size / 2, cy = size / 2, r = size / 2;
  double total = 0;
  auto angle = [](const ui::Node& m) { return std::max(0.0, numberAttr(m, "angle").value_or(0)); };
  for (const ui::Node* m : marks) total += angle(*m);
  // Read as each sector's share of the whole, by its series where it has one.
  std::vector<std::string> shares;
  if (total > 0 && std::isfinite(total))
    for (const ui::Node* m : marks) {
      if (!(angle(*m) > 0)) continue;
      const std::string series = m->string("series");
      shares.push_back((series.empty() ? "" : readName(series) + " ") + readValue(angle(*m) / total * 100, 0, "%"));
    }
  std::string out = svgOpen(size, size, chartLabel(chart, {}, shares));
  if (!(total > 0) || !std::isfinite(total)) return out + "</svg>";
  Paints paints(chart);
  std::string body;
  auto at = [&](double radius, double angle) {
    return num(cx + radius * std::cos(angle)) + "," + num(cy + radius * std::sin(angle));
  };
  auto arc = [&](double radius, const std::string& to, bool large, bool clockwise) {
    return "A" + num(radius) + "," + num(radius) + " 0 " + (large ? "1 " : "0 ") +
           (clockwise ? "1 " : "0 ") + to;
  };
  double start = -std::numbers::pi / 2;
  std::size_t drawn = 0;
  for (const ui::Node* m : marks) {
    const double share = angle(*m) / total;
    const double sweep = share * 2 * std::numbers::pi;
    const double end = start + sweep;
    const double innerRatio = std::clamp(m->number("innerRadius"), 0.0, 0.95);
    const double inner = innerRatio * r;
    const double inset = std::max(0.0, m->number("angularInset"));
    const double corner = std::clamp(m->number("cornerRadius"), 0.0, inner > 0 ? (r - inner) / 2 : r / 2);
    const std::string fill = paints.of(*m);
    const double sectorStart = start;
    start = end;
    if (share <= 0 || ++drawn > ui::kMaxChartMarks) continue;
    std::string d;
    if (share >= 0.9999) {
      // The whole ring: two circles, the inner one cut out.
      d = "M" + at(r, -std::numbers::pi / 2) + arc(r, at(r, std::numbers::pi / 2), true, true) +
          arc(r, at(r, -std::numbers::pi / 2), true, true) + "Z";
      if (inner > 0)
        d += "M" + at(inner, -std::numbers::pi / 2) + arc(inner, at(inner, std::numbers::pi / 2), true, false) +
             arc(inner, at(inner, -std::numbers::pi / 2), true, false) + "Z";
      body += "<path class=\"mark sector\" fill-rule=\"evenodd\" d=\"" + d + "\" fill=\"" + fill + "\"/>";
      continue;
    }
    // The shrunk shape: radii moved in by the corner, sides moved in by inset and corner.
    const double outerR = r - corner;
    const double innerR = inner > 0 ? inner + corner : 0;
    const double side = inset + corner;
    if (outerR <= 0 || side >= outerR) continue;
    const double outerCut = std::asin(side / outerR);
    if (2 * outerCut >= sweep) continue;  // too thin to show
    const double a0 = sectorStart + outerCut, a1 = end - outerCut;
    d = "M" + at(outerR, a0) + arc(outerR, at(outerR, a1), a1 - a0 > std::numbers::pi, true);
    if (innerR > side && 2 * std::asin(side / innerR) < sweep) {
      const double innerCut = std::asin(side / innerR);
      const double b0 = sectorStart + innerCut, b1 = end - innerCut;
      d += "L" + at(innerR, b1) + arc(innerR, at(innerR, b0), b1 - b0 > std::numbers::pi, false) + "Z";
    } else {
      // The sides meet before the inner radius: a point on the bisector.
      const double half = sweep / 2;
      const double apex = half < std::numbers::pi / 2 ? side / std::sin(half) : 0;
      d += "L" + at(std::min(apex, outerR), sectorStart + half) + "Z";
    }
    body += "<path class=\"mark sector\" d=\"" + d + "\" fill=\"" + fill + "\"";
    if (corner > 0)
      body += " stroke=\"" + fill + "\" stroke-width=\"" + num(2 * corner) + "\" stroke-linejoin=\"round\"";
    body += "/>";
  }
  return out + paints.defs() + body + "</svg>";
}

std::vector<std::pair<double, double>> parsePoints(const ui::Node& m) {
  std::vector<std::pair<double, double>> out;
  if (const auto* pts = m.strings("points")) {
    for (const std::string& s : *pts) {
      double x = 0, y = 0;
      if (std::sscanf(s.c_str(), "%lf,%lf", &x, &y) == 2 && ui::plottable(x) && ui::plottable(y))
        out.emplace_back(x, y);
    }
  }
  return out;
}

std::optional<AxisMarks> explicitMarks(const ui::Node& chart, const char* axis) {
  const auto* values = chart.attrAs<std::vector<std::string>>(std::string(axis) + "MarkValues");
  const auto* labels = chart.attrAs<std::vector<std::string>>(std::string(axis) + "MarkLabels");
  if (!values || !labels) return std::nullopt;
  AxisMarks out;
  for (std::size_t i = 0; i < values->size() && i < labels->size(); ++i) {
    double v = std::strtod((*values)[i].c_str(), nullptr);
    if (!ui::plottable(v)) continue;
    out.values.push_back(v);
    out.labels.push_back(axisLabel((*labels)[i]));
  }
  return out;
}

// The series a chart's legend names, as the chart framework draws one: when marks take their
// colour from a named series (foregroundStyleBy, or a whole series), every series of the colour
// scale in its order, then the other such series as they appear; none when the chart hides its
// legend.
std::vector<std::string> legendSeries(const ui::Node& chart, const std::vector<const ui::Node*>& marks) {
  std::vector<std::string> names;
  if (chart.string("legend") == "hidden") return names;
  for (const ui::Node* m : marks) {
    std::string name = m->string("series");
    if (name.empty() || m->attr("foreground")) continue;
    if (names.empty())
      if (const auto* scale = chart.attrAs<std::vector<std::string>>("seriesScale")) names = *scale;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The legend along the foot of the drawing from `left`: a dot of each series' colour and its
// name, as many as fit in the width.
std::string legendSvg(const std::vector<std::string>& names, Paints& paints, double left, double width, double baseline) {
  constexpr std::size_t kMaxNameCharacters = 24;
  constexpr double kCharacterWidth = 5.2, kDot = 4, kGap = 12;
  std::string out;
  double x = left;
  for (const std::string& full : names) {
    const std::string name = ui::format::prefixCharacters(full, kMaxNameCharacters);
    std::size_t characters = 0;
    for (unsigned char c : name) characters += (c & 0xC0) != 0x80;
    const double entry = 2 * kDot + 4 + static_cast<double>(characters) * kCharacterWidth;
    if (x > left && x + entry > width) break;
    out += "<circle class=\"legend-dot\" cx=\"" + num(x + kDot) + "\" cy=\"" + num(baseline - 3) + "\" r=\"" +
           num(kDot) + "\" fill=\"" + paints.ofSeries(full) + "\"/><text class=\"tick legend\" x=\"" +
           num(x + 2 * kDot + 4) + "\" y=\"" + num(baseline) + "\">" + escapeHtml(name) + "</text>";
    x += entry + kGap;
  }
  return out;
}

// What a screen reader reads of a chart with axes.
struct AxesReading {
  std::string span;                 // of the x axis: its first and last marks' labels, else its domain
  std::vector<std::string> values;  // each category's value, else each series' lowest and highest
};

AxesReading readAxes(const ui::Node& chart, const std::vector<const ui::Node*>& marks, bool categorical, Domain x,
                     Domain y, const std::optional<AxisMarks>& xMarks, const std::optional<AxisMarks>& yMarks) {
  // An axis's unit: its title, else the name all its plotted values share (rules aside).
  auto unitOf = [&](const std::string& axis) {
    if (std::string title = chart.string(axis + "AxisLabel"); !title.empty()) return title;
    std::optional<std::string> shared;
    for (const ui::Node* m : marks) {
      if (m->string("mark") == "rule" || !m->attr(axis)) continue;
      std::string name = m->string(axis + "Label");
      if (shared && *shared != name) return std::string();
      shared = std::move(name);
    }
    return shared.value_or(std::string());
  };
  AxesReading out;
  if (!categorical) {
    const int digits = axisDigits(fractionDigits(chart.string("xAxis")), markStep(xMarks, x));
    const std::string unit = unitOf("x");
    std::optional<std::size_t> first, last;
    if (xMarks)
      for (std::size_t i = 0; i < xMarks->values.size(); ++i) {
        const double v = xMarks->values[i];
        if (v < x.lower - 1e-9 * (x.upper - x.lower) || v > x.upper + 1e-9 * (x.upper - x.lower)) continue;
        if (!first || v < xMarks->values[*first]) first = i;
        if (!last || v > xMarks->values[*last]) last = i;
      }
    if (first) {
      auto text = [&](std::size_t i) {
        return xMarks->labels[i].empty() ? readValue(xMarks->values[i], digits, unit) : xMarks->labels[i];
      };
      out.span = *first == *last ? text(*first) : text(*first) + " to " + text(*last);
    } else {
      out.span = readRange(x.lower, x.upper, digits, unit);
    }
  }
  const int digits = axisDigits(fractionDigits(chart.string("yAxis")), markStep(yMarks, y));
  const std::string unit = unitOf("y");
  std::vector<std::string> series;
  std::map<std::string, Domain> ranges;
  auto include = [&](const std::string& name, double v) {
    auto [it, added] = ranges.try_emplace(name, Domain{v, v});
    if (added) series.push_back(name);
    else it->second.include(v);
  };
  for (const ui::Node* m : marks) {
    if (m->string("mark") == "rule") continue;
    const std::string name = m->string("series");
    if (const auto* category = m->attrAs<std::string>("x")) {
      if (auto v = numberAttr(*m, "y"))
        out.values.push_back(readName(*category) + (name.empty() ? "" : ", " + readName(name)) + " " +
                             readValue(*v, digits, unit));
      continue;
    }
    for (auto [px, py] : parsePoints(*m)) include(name, py);
    for (const char* axis : {"y", "y2"})
      if (auto v = numberAttr(*m, axis)) include(name, *v);
  }
  // The series in the legend's order (the colour scale's), the others as they come.
  if (const auto* scale = chart.attrAs<std::vector<std::string>>("seriesScale")) {
    auto rank = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(scale->begin(), scale->end(), name) - scale->begin());
    };
    std::stable_sort(series.begin(), series.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  }
  for (const std::string& name : series) {
    const Domain& r = ranges.at(name);
    out.values.push_back((name.empty() ? "" : readName(name) + " ") + readRange(r.lower, r.upper, digits, unit));
  }
  return out;
}

}  // namespace

bool chartReadAsItsLabel(const ui::Node& chart) {
  const std::string children = chart.string("accessibilityElement");
  return (children == "ignore" || children == "combine") && !chart.string("accessibilityLabel").empty();
}

std::string chartSvg(const ui::Node& chart) {
  std::vector<const ui::Node*> marks;
  collectMarks(chart, marks);
  if (!marks.empty() && std::all_of(marks.begin(), marks.end(), [](const ui::Node* m) {
        return m->string("mark") == "sector";
      }))
    return sectorChart(chart, marks);

  const auto [W, H] = chartSize(chart, false);
  const std::string yAxis = chart.string("yAxis"), xAxis = chart.string("xAxis");
  const std::string yTitle = chart.string("yAxisLabel"), xTitle = chart.string("xAxisLabel");
  const bool yShown = yAxis != "hidden", xShown = xAxis != "hidden";
  const bool trailing = yAxis.rfind("trailing", 0) == 0;
  const double titleRoom = yTitle.empty() ? 0 : 14;
  const double L = (yShown && !trailing ? 40 : 10) + titleRoom, R = yShown && trailing ? 40 : 10;
  const std::vector<std::string> legend = legendSeries(chart, marks);
  constexpr double kLegendRoom = 16;
  const double T = 10, B = (xShown ? (xTitle.empty() ? 24 : 38) : 6) + (legend.empty() ? 0 : kLegendRoom);
  const double plotW = std::max(1.0, W - L - R), plotH = std::max(1.0, H - T - B);

  // The x axis: categories in order of appearance (or as given), else numbers.
  std::vector<std::string> categories;
  if (const auto* given = chart.attrAs<std::vector<std::string>>("xDomain")) categories = *given;
  bool categorical = !categories.empty();
  std::optional<Domain> x, y;
  bool hasBars = false;
  auto includeX = [&](double v) { x ? x->include(v) : void(x = Domain{v, v}); };
  auto includeY = [&](double v) { y ? y->include(v) : void(y = Domain{v, v}); };
  for (const ui::Node* m : marks) {
    std::string kind = m->string("mark");
    hasBars = hasBars || kind == "bar" || kind == "area";
    if (const auto* s = m->attrAs<std::string>("x")) {
      categorical = true;
      if (std::find(categories.begin(), categories.end(), *s) == categories.end())
        categories.push_back(*s);
    } else if (auto v = numberAttr(*m, "x")) {
      includeX(*v);
    }
    for (const char* axis : {"y", "y2", "baseline"})
      if (auto v = numberAttr(*m, axis)) includeY(*v);
    for (auto [px, py] : parsePoints(*m)) {
      includeX(px);
      includeY(py);
    }
  }
  const std::optional<AxisMarks> xMarks = explicitMarks(chart, "x"), yMarks = explicitMarks(chart, "y");
  if (yMarks)
    for (double v : yMarks->values) includeY(v);
  if (!y) y = Domain{0, 1};
  if (hasBars) y->include(0);
  if (auto lo = domainBound(chart, "yDomainLower")) y->lower = *lo;
  if (auto hi = domainBound(chart, "yDomainUpper")) y->upper = *hi;
  if (!x) x = Domain{0, 1};
  if (auto lo = domainBound(chart, "xDomainLower")) x->lower = *lo;
  if (auto hi = domainBound(chart, "xDomainUpper")) x->upper = *hi;
  if (!(y->upper > y->lower)) y->upper = y->lower + 1;
  if (!(x->upper > x->lower)) x->upper = x->lower + 1;

  const double band = categorical && !categories.empty() ? plotW / categories.size() : 0;
  auto xAt = [&](double v) { return L + (v - x->lower) / (x->upper - x->lower) * plotW; };
  auto px = [&](const ui::Node& m, const char* axis = "x") -> std::optional<double> {
    if (const auto* s = m.attrAs<std::string>(axis)) {
      auto it = std::find(categories.begin(), categories.end(), *s);
      if (it == categories.end()) return std::nullopt;
      return L + band * (static_cast<double>(it - categories.begin()) + 0.5);
    }
    if (auto v = numberAttr(m, axis)) return xAt(*v);
    return std::nullopt;
  };
  auto py = [&](double v) { return T + plotH - (v - y->lower) / (y->upper - y->lower) * plotH; };
  auto inPlot = [&](double at, double lo, double hi) { return at >= lo - 0.05 && at <= hi + 0.05; };

  const AxesReading reading = readAxes(chart, marks, categorical, *x, *y, xMarks, yMarks);
  std::string out = svgOpen(W, H, chartLabel(chart, reading.span, reading.values));
  Paints paints(chart);
  std::string axes;
  // The y axis: its marks (given, or round steps) with grid lines and locale labels.
  if (yShown) {
    const std::optional<int> fraction = fractionDigits(yAxis);
    AxisMarks ticks;
    if (yMarks) {
      ticks = *yMarks;
    } else {
      for (double v : roundSteps(*y)) {
        ticks.values.push_back(v);
        ticks.labels.push_back(localeNumber(v, fraction));
      }
    }
    std::size_t stride = strideFor(ticks.values.size(), ui::kMaxAxisLabels);
    const double labelX = trailing ? W - R + 4 : L - 4;
    for (std::size_t i = 0; i < ticks.values.size(); i += stride) {
      double at = py(ticks.values[i]);
      if (!inPlot(at, T, T + plotH)) continue;
      axes += "<line class=\"grid\" x1=\"" + num(L) + "\" x2=\"" + num(L + plotW) + "\" y1=\"" + num(at) +
              "\" y2=\"" + num(at) + "\"/>";
      if (!ticks.labels[i].empty())
        axes += "<text class=\"tick\" x=\"" + num(labelX) + "\" y=\"" + num(at + 3) + "\" text-anchor=\"" +
                (trailing ? "start" : "end") + "\">" + escapeHtml(ticks.labels[i]) + "</text>";
    }
    if (!yTitle.empty())
      axes += "<text class=\"axis-title\" transform=\"translate(" + num(trailing ? W - 4 : 10) + "," +
              num(T + plotH / 2) + ") rotate(-90)\" text-anchor=\"middle\">" + escapeHtml(yTitle) + "</text>";
  }
  if (xShown) {
    axes += "<line class=\"axis\" x1=\"" + num(L) + "\" x2=\"" + num(L + plotW) + "\" y1=\"" + num(T + plotH) +
            "\" y2=\"" + num(T + plotH) + "\"/>";
    auto label = [&](double at, const std::string& text) {
      axes += "<text class=\"tick\" x=\"" + num(at) + "\" y=\"" + num(T + plotH + 16) + "\" text-anchor=\"middle\">" +
              escapeHtml(text) + "</text>";
    };
    if (xMarks) {
      // Each given mark is a grid line across the plot and its label.
      std::size_t stride = strideFor(xMarks->values.size(), ui::kMaxAxisLabels);
      for (std::size_t i = 0; i < xMarks->values.size(); i += stride) {
        double at = xAt(xMarks->values[i]);
        if (!inPlot(at, L, L + plotW)) continue;
        axes += "<line class=\"grid\" x1=\"" + num(at) + "\" x2=\"" + num(at) + "\" y1=\"" + num(T) + "\" y2=\"" +
                num(T + plotH) + "\"/>";
        if (!xMarks->labels[i].empty()) label(at, xMarks->labels[i]);
      }
    } else if (categorical) {
      std::size_t stride = strideFor(categories.size(), ui::kMaxAxisLabels);
      for (std::size_t i = 0; i < categories.size(); i += stride) label(L + band * (i + 0.5), axisLabel(categories[i]));
    } else {
      for (double t : roundSteps(*x)) label(xAt(t), localeNumber(t, std::nullopt));
    }
    if (!xTitle.empty())
      axes += "<text class=\"axis-title\" x=\"" + num(L + plotW / 2) + "\" y=\"" + num(H - 4 - (legend.empty() ? 0 : kLegendRoom)) +
              "\" text-anchor=\"middle\">" + escapeHtml(xTitle) + "</text>";
  }

  // Lines and areas join their points by series, one polyline each; bars, points and rules
  // stand alone, at most kMaxChartMarks of them (every n-th beyond that).
  std::vector<const ui::Node*> single;
  std::map<std::pair<std::string, std::string>, std::vector<const ui::Node*>> joined;
  std::vector<std::pair<std::string, std::string>> joinedOrder;
  for (const ui::Node* m : marks) {
    std::string kind = m->string("mark");
    if (kind == "line" || kind == "area") {
      auto key = std::make_pair(kind, m->string("series"));
      if (!joined.count(key)) joinedOrder.push_back(key);
      joined[key].push_back(m);
    } else {
      single.push_back(m);
    }
  }
  std::string paths;
  for (const auto& key : joinedOrder) {
    const auto& list = joined[key];
    std::vector<ui::ChartPoint> top;
    std::vector<double> base;
    const double defaultBase = std::max(y->lower, std::min(0.0, y->upper));
    for (const ui::Node* m : list) {
      if (m->attr("points")) {
        double b = m->number("baseline", defaultBase);
        for (auto [a, v] : parsePoints(*m)) {
          top.push_back({xAt(a), py(v)});
          base.push_back(py(b));
        }
        continue;
      }
      auto cx = px(*m);
      auto v = numberAttr(*m, "y");
      if (!cx || !v) continue;
      top.push_back({*cx, py(*v)});
      base.push_back(py(numberAttr(*m, "y2").value_or(defaultBase)));
    }
    if (top.empty()) continue;
    std::string fill = paints.of(*list.front());
    if (key.first == "line") {
      std::string points;
      for (ui::ChartPoint p : ui::thinPoints(top, ui::kMaxSeriesPoints))
        points += (points.empty() ? "" : " ") + num(p.x) + "," + num(p.y);
      double width = list.front()->number("lineWidth", 2);
      paths += "<polyline class=\"mark line\" fill=\"none\" stroke=\"" + fill + "\" stroke-width=\"" +
               num(width) + "\" stroke-linejoin=\"round\" stroke-linecap=\"round\" points=\"" + points + "\"/>";
    } else {
      // Thin the top and the base alike: keep the same indexes.
      std::size_t stride = strideFor(top.size(), ui::kMaxSeriesPoints);
      std::string upper, lower;
      for (std::size_t i = 0; i < top.size(); i += stride) {
        upper += (upper.empty() ? "" : " ") + num(top[i].x) + "," + num(top[i].y);
        lower = " " + num(top[i].x) + "," + num(base[i]) + lower;
      }
      paths += "<polygon class=\"mark area\" fill=\"" + fill + "\" fill-opacity=\"0.3\" points=\"" + upper +
               lower + "\"/>";
    }
  }

  std::string marksSvg, annotations;
  const std::size_t stride = strideFor(single.size(), ui::kMaxChartMarks);
  std::size_t barCount = 0;
  for (const ui::Node* m : single)
    if (m->string("mark") == "bar") ++barCount;
  for (std::size_t i = 0; i < single.size(); i += stride) {
    const ui::Node& m = *single[i];
    std::string kind = m.string("mark");
    std::string fill = paints.of(m);
    if (kind == "bar") {
      auto cx = px(m);
      auto v = numberAttr(m, "y");
      if (!cx || !v) continue;
      double slots = static_cast<double>(std::min(barCount, ui::kMaxChartMarks));
      double w = categorical ? band * 0.6 : std::max(1.0, plotW / std::max(slots, 1.0) * 0.6);
      // A bar of a fixed width ("barWidth" in points) keeps it whatever the chart's width.
      if (double fixed = m.number("barWidth"); fixed > 0 && std::isfinite(fixed)) w = std::min(fixed, plotW);
      double top = py(std::max(*v, 0.0)), bottom = py(std::min(*v, 0.0));
      double radius = std::clamp(m.number("cornerRadius"), 0.0, std::min(w, bottom - top) / 2);
      marksSvg += "<rect class=\"mark bar\" x=\"" + num(*cx - w / 2) + "\" y=\"" + num(top) + "\" width=\"" +
                  num(w) + "\" height=\"" + num(bottom - top) + "\"";
      if (radius > 0) marksSvg += " rx=\"" + num(radius) + "\"";
      marksSvg += " fill=\"" + fill + "\"/>";
    } else if (kind == "point") {
      auto cx = px(m);
      auto v = numberAttr(m, "y");
      if (!cx || !v) continue;
      marksSvg += "<circle class=\"mark point\" cx=\"" + num(*cx) + "\" cy=\"" + num(py(*v)) + "\" r=\"3\" fill=\"" +
                  fill + "\"/>";
    } else if (kind == "rule") {
      if (auto v = numberAttr(m, "y"); v && !m.attr("x")) {
        marksSvg += "<line class=\"mark rule\" x1=\"" + num(L) + "\" x2=\"" + num(L + plotW) + "\" y1=\"" +
                    num(py(*v)) + "\" y2=\"" + num(py(*v)) + "\" stroke=\"" + fill + "\"/>";
      } else if (auto cx = px(m)) {
        marksSvg += "<line class=\"mark rule\" x1=\"" + num(*cx) + "\" x2=\"" + num(*cx) + "\" y1=\"" + num(T) +
                    "\" y2=\"" + num(T + plotH) + "\" stroke=\"" + fill + "\"/>";
      }
    }
    if (const ui::View* a = m.attrAs<ui::View>("annotation")) {
      auto cx = px(m);
      auto v = numberAttr(m, "y");
      std::string text = ui::displayText(a->node());
      if (cx && !text.empty())
        annotations += "<text class=\"annotation\" x=\"" + num(*cx) + "\" y=\"" + num((v ? py(*v) : T + 10) - 6) +
                       "\" text-anchor=\"middle\">" + escapeHtml(text) + "</text>";
    }
  }
  const std::string key = legend.empty() ? std::string() : legendSvg(legend, paints, L, W, H - 4);
  return out + paints.defs() + axes + paths + marksSvg + annotations + key + "</svg>";
}

// ----- Maps -----

namespace {

std::pair<double, double> mercator(ui::Coordinate c) {
  double lat = std::clamp(c.latitude, -85.05112878, 85.05112878) * std::numbers::pi / 180;
  double x = (c.longitude + 180) / 360;
  double y = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / std::numbers::pi) / 2;
  return {x, y};
}

std::optional<ui::Coordinate> parseCoordinate(const std::string& s) {
  ui::Coordinate c;
  if (std::sscanf(s.c_str(), "%lf,%lf", &c.latitude, &c.longitude) != 2) return std::nullopt;
  if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) return std::nullopt;
  return c;
}

void collectContent(const ui::Node& n, std::vector<const ui::Node*>& out) {
  for (const ui::View& c : n.children) {
    if (c.node().kind == ui::Kind::mapContent) {
      out.push_back(&c.node());
    } else {
      collectContent(c.node(), out);
    }
  }
}

}  // namespace

MapProjection MapProjection::centred(ui::Coordinate center, double spanMetres, double width,
                                     double height) {
  auto [cx, cy] = mercator(center);
  double metresPerUnit =
      kEarthCircumference * std::max(0.01, std::cos(center.latitude * std::numbers::pi / 180));
  double span = std::max(spanMetres, 1.0) / metresPerUnit;
  MapProjection p;
  p.width = width;
  p.height = height;
  p.scale = height / span;
  p.originX = cx - width / 2 / p.scale;
  p.originY = cy - height / 2 / p.scale;
  return p;
}

MapProjection MapProjection::fit(const std::vector<ui::Coordinate>& coordinates, double width,
                                 double height, double padding, double spanMetres) {
  if (coordinates.empty()) return centred({}, spanMetres, width, height);
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (ui::Coordinate c : coordinates) {
    auto [x, y] = mercator(c);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  double dx = maxX - minX, dy = maxY - minY;
  if (dx <= 0 && dy <= 0) return centred(coordinates.front(), spanMetres, width, height);
  double sx = dx > 0 ? (width - 2 * padding) / dx : 1e300;
  double sy = dy > 0 ? (height - 2 * padding) / dy : 1e300;
  MapProjection p;
  p.width = width;
  p.height = height;
  p.scale = std::min(sx, sy);
  p.originX = (minX + maxX) / 2 - width / 2 / p.scale;
  p.originY = (minY + maxY) / 2 - height / 2 / p.scale;
  return p;
}

std::pair<double, double> MapProjection::point(ui::Coordinate c) const {
  auto [x, y] = mercator(c);
  return {(x - originX) * scale, (y - originY) * scale};
}

std::string mapSvg(const ui::Node& map) {
  constexpr double W = 340, H = 240, pad = 28;
  std::vector<const ui::Node*> content;
  collectContent(map, content);
  std::vector<ui::Coordinate> all;
  const auto onGlobe = [](ui::Coordinate c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); };
  for (const ui::Node* c : content) {
    if (const auto* pts = c->points("points")) {
      for (ui::Coordinate p : *pts)
        if (onGlobe(p)) all.push_back(p);
    } else if (auto p = parseCoordinate(c->string("at"))) {
      all.push_back(*p);
    }
  }
  auto center = parseCoordinate(map.string("center"));
  double distance = map.number("distance", 1000);
  bool cameraGiven = center && map.string("follow") == "none" &&
                     (center->latitude != 0 || center->longitude != 0);
  MapProjection proj = cameraGiven || all.empty()
                           ? MapProjection::centred(center.value_or(ui::Coordinate{}), distance, W, H)
                           : MapProjection::fit(all, W, H, pad, distance);
  std::string out = fmt::format(
      "<svg class=\"map\" viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"{}\" data-proj=\"{:.9f},{:.9f},{:.3f}\"",
      W, H, escapeHtml(map.string("accessibilityLabel").empty() ? std::string("Map") : map.string("accessibilityLabel")),
      proj.originX, proj.originY, proj.scale);
  if (map.behavior && map.behavior->mapTap) out += " data-id=\"" + escapeHtml(map.uid) + "\" data-ev=\"mapTap\"";
  out += "><rect class=\"map-ground\" width=\"100%\" height=\"100%\"/>";
  std::string markers;
  for (const ui::Node* c : content) {
    std::string what = c->string("content");
    if (what == "polyline") {
      std::string points;
      if (const auto* pts = c->points("points"))
        for (ui::Coordinate p : *pts)
          if (onGlobe(p)) {
            auto [x, y] = proj.point(p);
            points += (points.empty() ? "" : " ") + num(x) + "," + num(y);
          }
      std::string color = "var(--c-blue)";
      if (const ui::Paint* p = c->attrAs<ui::Paint>("stroke")) color = cssPaint(*p);
      out += "<polyline class=\"route\" fill=\"none\" stroke=\"" + color + "\" stroke-width=\"" +
             num(c->number("lineWidth", 5)) +
             "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" points=\"" + points + "\"/>";
    } else if (auto at = parseCoordinate(c->string("at"))) {
      auto [x, y] = proj.point(*at);
      if (what == "userLocation") {
        markers += "<circle class=\"user-location\" cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"7\"/>";
        continue;
      }
      std::string color = "var(--c-red)";
      if (const ui::Paint* p = c->attrAs<ui::Paint>("tint")) color = cssPaint(*p);
      // A pin in the tint with the marker's symbol in white on it, its title under it.
      markers += "<g class=\"marker\"><circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"11\" fill=\"" + color + "\"/>";
      if (!c->symbol.empty() && hasIcon(c->symbol)) {
        std::string icon = symbolHtml(c->symbol);
        if (auto cls = icon.find(" class=\"sym\""); cls != std::string::npos) icon.erase(cls, 12);
        icon.replace(0, 4, "<svg x=\"" + num(x - 7) + "\" y=\"" + num(y - 7) + "\" width=\"14\" height=\"14\" color=\"#fff\"");
        markers += icon;
      }
      markers += "<text x=\"" + num(x) + "\" y=\"" + num(y + 24) + "\" text-anchor=\"middle\">" + escapeHtml(c->text) +
                 "</text></g>";
    }
  }
  return out + markers + "</svg>";
}

}  // namespace platform::web
