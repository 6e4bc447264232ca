#include "platform/web/Svg.h"

#include "platform/ui/Outline.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/Icons.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>

namespace platform::web {

namespace {

constexpr double kEarthCircumference = 40075016.686;  // metres at the equator

std::string num(double v) { return fmt::format("{:.1f}", v); }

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

// About four round steps over the domain.
double niceStep(double range) {
  if (!(range > 0) || !std::isfinite(range)) return 1;
  double raw = range / 4;
  double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double r = raw / magnitude;
  double nice = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
  return nice * magnitude;
}

std::string tickText(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return fmt::format("{:.0f}", v);
  return fmt::format("{:g}", v);
}

std::optional<double> numberAttr(const ui::Node& n, const char* name) {
  if (const double* d = n.attrAs<double>(name)) return *d;
  return std::nullopt;
}

std::string markColor(const ui::Node& m, std::map<std::string, std::size_t>& series) {
  if (const ui::Paint* p = m.attrAs<ui::Paint>("foreground")) return cssPaint(*p);
  std::string name = m.string("series");
  auto [it, added] = series.emplace(name, series.size());
  (void)added;
  return kSeriesColors[it->second % std::size(kSeriesColors)];
}

std::string sectorChart(const std::vector<const ui::Node*>& marks) {
  constexpr double cx = 160, cy = 90, r = 80;
  double total = 0;
  for (const ui::Node* m : marks) total += std::max(0.0, m->number("angle"));
  std::string out = "<svg class=\"chart\" viewBox=\"0 0 320 180\" role=\"img\">";
  if (total <= 0) return out + "</svg>";
  std::map<std::string, std::size_t> series;
  double start = -std::numbers::pi / 2;
  for (const ui::Node* m : marks) {
    double share = std::max(0.0, m->number("angle")) / total;
    double end = start + share * 2 * std::numbers::pi;
    double inner = std::clamp(m->number("innerRadius"), 0.0, 0.95) * r;
    int large = share > 0.5 ? 1 : 0;
    auto at = [&](double radius, double angle) {
      return num(cx + radius * std::cos(angle)) + "," + num(cy + radius * std::sin(angle));
    };
    std::string d;
    if (share >= 0.9999) {
      // A whole ring: two half arcs.
      d = "M" + at(r, start) + "A" + num(r) + "," + num(r) + " 0 1 1 " + at(r, start + std::numbers::pi) +
          "A" + num(r) + "," + num(r) + " 0 1 1 " + at(r, start) + "Z";
    } else {
      d = "M" + at(r, start) + "A" + num(r) + "," + num(r) + " 0 " + std::to_string(large) +
          " 1 " + at(r, end);
      if (inner > 0) {
        d += "L" + at(inner, end) + "A" + num(inner) + "," + num(inner) + " 0 " +
             std::to_string(large) + " 0 " + at(inner, start) + "Z";
      } else {
        d += "L" + num(cx) + "," + num(cy) + "Z";
      }
    }
    out += "<path class=\"mark sector\" d=\"" + d + "\" fill=\"" + markColor(*m, series) + "\"/>";
    start = end;
  }
  return out + "</svg>";
}

}  // namespace

std::string chartSvg(const ui::Node& chart) {
  std::vector<const ui::Node*> marks;
  collectMarks(chart, marks);
  if (!marks.empty() && std::all_of(marks.begin(), marks.end(), [](const ui::Node* m) {
        return m->string("mark") == "sector";
      }))
    return sectorChart(marks);

  constexpr double W = 320, H = 180, L = 40, R = 10, T = 10, B = 24;
  constexpr double plotW = W - L - R, plotH = H - T - B;

  // The x axis: categories in order of appearance (or as given), else numbers.
  std::vector<std::string> categories;
  if (const auto* given = chart.attrAs<std::vector<std::string>>("xDomain")) categories = *given;
  bool categorical = !categories.empty();
  std::optional<Domain> x, y;
  bool hasBars = false;
  for (const ui::Node* m : marks) {
    std::string kind = m->string("mark");
    hasBars = hasBars || kind == "bar" || kind == "area";
    if (const auto* s = m->attrAs<std::string>("x")) {
      categorical = true;
      if (std::find(categories.begin(), categories.end(), *s) == categories.end())
        categories.push_back(*s);
    } else if (auto v = numberAttr(*m, "x")) {
      if (!x) x = Domain{*v, *v};
      x->include(*v);
    }
    for (const char* axis : {"y", "y2"}) {
      if (auto v = numberAttr(*m, axis)) {
        if (!y) y = Domain{*v, *v};
        y->include(*v);
      }
    }
  }
  if (!y) y = Domain{0, 1};
  if (hasBars) y->include(0);
  if (auto lo = numberAttr(chart, "yDomainLower")) y->lower = *lo;
  if (auto hi = numberAttr(chart, "yDomainUpper")) y->upper = *hi;
  if (!x) x = Domain{0, 1};
  if (auto lo = numberAttr(chart, "xDomainLower")) x->lower = *lo;
  if (auto hi = numberAttr(chart, "xDomainUpper")) x->upper = *hi;
  if (y->upper == y->lower) y->upper = y->lower + 1;
  if (x->upper == x->lower) x->upper = x->lower + 1;

  double band = categorical && !categories.empty() ? plotW / categories.size() : 0;
  auto px = [&](const ui::Node& m, const char* axis = "x") -> std::optional<double> {
    if (const auto* s = m.attrAs<std::string>(axis)) {
      auto it = std::find(categories.begin(), categories.end(), *s);
      if (it == categories.end()) return std::nullopt;
      return L + band * (static_cast<double>(it - categories.begin()) + 0.5);
    }
    if (auto v = numberAttr(m, axis)) return L + (*v - x->lower) / (x->upper - x->lower) * plotW;
    return std::nullopt;
  };
  auto py = [&](double v) { return T + plotH - (v - y->lower) / (y->upper - y->lower) * plotH; };

  std::string out = "<svg class=\"chart\" viewBox=\"0 0 320 180\" role=\"img\">";
  // Axes and grid.
  if (chart.string("yAxis") != "hidden") {
    double step = niceStep(y->upper - y->lower);
    for (double t = std::ceil(y->lower / step) * step; t <= y->upper + step * 1e-6; t += step) {
      out += "<line class=\"grid\" x1=\"" + num(L) + "\" x2=\"" + num(W - R) + "\" y1=\"" +
             num(py(t)) + "\" y2=\"" + num(py(t)) + "\"/>";
      out += "<text class=\"tick\" x=\"" + num(L - 4) + "\" y=\"" + num(py(t) + 3) +
             "\" text-anchor=\"end\">" + escapeHtml(tickText(t)) + "</text>";
    }
  }
  if (chart.string("xAxis") != "hidden") {
    out += "<line class=\"axis\" x1=\"" + num(L) + "\" x2=\"" + num(W - R) + "\" y1=\"" +
           num(T + plotH) + "\" y2=\"" + num(T + plotH) + "\"/>";
    if (categorical) {
      for (std::size_t i = 0; i < categories.size(); ++i)
        out += "<text class=\"tick\" x=\"" + num(L + band * (i + 0.5)) + "\" y=\"" + num(H - 8) +
               "\" text-anchor=\"middle\">" + escapeHtml(categories[i]) + "</text>";
    } else {
      double step = niceStep(x->upper - x->lower);
      for (double t = std::ceil(x->lower / step) * step; t <= x->upper + step * 1e-6; t += step) {
        double at = L + (t - x->lower) / (x->upper - x->lower) * plotW;
        out += "<text class=\"tick\" x=\"" + num(at) + "\" y=\"" + num(H - 8) +
               "\" text-anchor=\"middle\">" + escapeHtml(tickText(t)) + "</text>";
      }
    }
  }

  // Lines and areas join their points by series; bars, points and rules stand alone.
  std::map<std::string, std::size_t> seriesIndex;
  std::map<std::pair<std::string, std::string>, std::vector<const ui::Node*>> joined;
  std::vector<std::pair<std::string, std::string>> joinedOrder;
  std::string marksSvg, annotations;
  for (const ui::Node* m : marks) {
    std::string kind = m->string("mark");
    std::string color = markColor(*m, seriesIndex);
    if (kind == "line" || kind == "area") {
      auto key = std::make_pair(kind, m->string("series"));
      if (!joined.count(key)) joinedOrder.push_back(key);
      joined[key].push_back(m);
    } else if (kind == "bar") {
      auto cx = px(*m);
      auto v = numberAttr(*m, "y");
      if (!cx || !v) continue;
      double w = categorical ? band * 0.6 : std::max(4.0, plotW / std::max<std::size_t>(marks.size(), 1) * 0.6);
      double top = py(std::max(*v, 0.0)), bottom = py(std::min(*v, 0.0));
      marksSvg += "<rect class=\"mark bar\" x=\"" + num(*cx - w / 2) + "\" y=\"" + num(top) +
                  "\" width=\"" + num(w) + "\" height=\"" + num(bottom - top) + "\" rx=\"2\" fill=\"" +
                  color + "\"/>";
    } else if (kind == "point") {
      auto cx = px(*m);
      auto v = numberAttr(*m, "y");
      if (!cx || !v) continue;
      marksSvg += "<circle class=\"mark point\" cx=\"" + num(*cx) + "\" cy=\"" + num(py(*v)) +
                  "\" r=\"3\" fill=\"" + color + "\"/>";
    } else if (kind == "rule") {
      if (auto v = numberAttr(*m, "y"); v && !m->attr("x")) {
        marksSvg += "<line class=\"mark rule\" x1=\"" + num(L) + "\" x2=\"" + num(W - R) +
                    "\" y1=\"" + num(py(*v)) + "\" y2=\"" + num(py(*v)) + "\" stroke=\"" + color +
                    "\"/>";
      } else if (auto cx = px(*m)) {
        marksSvg += "<line class=\"mark rule\" x1=\"" + num(*cx) + "\" x2=\"" + num(*cx) +
                    "\" y1=\"" + num(T) + "\" y2=\"" + num(T + plotH) + "\" stroke=\"" + color +
                    "\"/>";
      }
    }
    if (const ui::View* a = m->attrAs<ui::View>("annotation")) {
      auto cx = px(*m);
      auto v = numberAttr(*m, "y");
      std::string text = ui::displayText(a->node());
      if (cx && !text.empty())
        annotations += "<text class=\"annotation\" x=\"" + num(*cx) + "\" y=\"" +
                       num((v ? py(*v) : T + 10) - 6) + "\" text-anchor=\"middle\">" +
                       escapeHtml(text) + "</text>";
    }
  }
  std::string paths;
  for (const auto& key : joinedOrder) {
    const auto& list = joined[key];
    std::string points;
    std::string color = markColor(*list.front(), seriesIndex);
    std::vector<std::pair<double, double>> top, base;
    for (const ui::Node* m : list) {
      auto cx = px(*m);
      auto v = numberAttr(*m, "y");
      if (!cx || !v) continue;
      top.emplace_back(*cx, py(*v));
      base.emplace_back(*cx, py(numberAttr(*m, "y2").value_or(std::max(y->lower, 0.0))));
    }
    for (const auto& [a, b] : top) points += (points.empty() ? "" : " ") + num(a) + "," + num(b);
    if (key.first == "line") {
      double width = list.front()->number("lineWidth", 2);
      paths += "<polyline class=\"mark line\" fill=\"none\" stroke=\"" + color +
               "\" stroke-width=\"" + num(width) + "\" stroke-linejoin=\"round\" points=\"" +
               points + "\"/>";
    } else {
      for (auto it = base.rbegin(); it != base.rend(); ++it)
        points += " " + num(it->first) + "," + num(it->second);
      paths += "<polygon class=\"mark area\" fill=\"" + color + "\" fill-opacity=\"0.3\" points=\"" +
               points + "\"/>";
    }
  }
  return out + paths + marksSvg + annotations + "</svg>";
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
  for (const ui::Node* c : content) {
    if (const auto* pts = c->attrAs<std::vector<std::string>>("points")) {
      for (const std::string& s : *pts)
        if (auto p = parseCoordinate(s)) all.push_back(*p);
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
      "<svg class=\"map\" viewBox=\"0 0 {} {}\" role=\"img\" data-proj=\"{:.9f},{:.9f},{:.3f}\"",
      W, H, proj.originX, proj.originY, proj.scale);
  if (map.behavior && map.behavior->mapTap) out += " data-id=\"" + escapeHtml(map.uid) + "\" data-ev=\"mapTap\"";
  out += "><rect class=\"map-ground\" width=\"100%\" height=\"100%\"/>";
  std::string markers;
  for (const ui::Node* c : content) {
    std::string what = c->string("content");
    if (what == "polyline") {
      std::string points;
      if (const auto* pts = c->attrAs<std::vector<std::string>>("points"))
        for (const std::string& s : *pts)
          if (auto p = parseCoordinate(s)) {
            auto [x, y] = proj.point(*p);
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
      markers += "<g class=\"marker\"><circle cx=\"" + num(x) + "\" cy=\"" + num(y) +
                 "\" r=\"8\" fill=\"" + color + "\"/><text x=\"" + num(x) + "\" y=\"" +
                 num(y + 20) + "\" text-anchor=\"middle\">" + escapeHtml(c->text) + "</text></g>";
    }
  }
  return out + markers + "</svg>";
}

}  // namespace platform::web
