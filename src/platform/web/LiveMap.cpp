#include "platform/web/LiveMap.h"

#include "platform/Sha256.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/Icons.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::web {

namespace {

std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + escapeHtml(value) + "\"";
}

void collect(const ui::Node& n, std::vector<const ui::Node*>& out) {
  for (const ui::View& c : n.children) {
    if (c.node().kind == ui::Kind::mapContent) {
      out.push_back(&c.node());
    } else {
      collect(c.node(), out);
    }
  }
}

// One number of an encoded polyline: zigzag-coded, in five-bit groups from the lowest, each
// group but the last marked by 0x20, each written as a character from 63 ('?') up.
void encodeValue(std::string& out, std::int64_t value) {
  auto zigzag = value < 0 ? ~(static_cast<std::uint64_t>(value) << 1) : static_cast<std::uint64_t>(value) << 1;
  while (zigzag >= 0x20) {
    out.push_back(static_cast<char>((0x20 | (zigzag & 0x1f)) + 63));
    zigzag >>= 5;
  }
  out.push_back(static_cast<char>(zigzag + 63));
}

// A line's points as the page reads them: an encoded polyline of precision 6, the routing
// server's own form (each point the difference from the one before, in millionths of a
// degree), three to eight bytes a point where "lat,lon;" took 22. A point off the globe is left
// out.
std::string encodedPoints(const std::vector<ui::Coordinate>& points) {
  std::string out;
  out.reserve(points.size() * 6);
  std::int64_t lastLat = 0, lastLon = 0;
  for (const ui::Coordinate p : points) {
    if (!(std::abs(p.latitude) <= 90) || !(std::abs(p.longitude) <= 180)) continue;
    const auto micro = [](double degrees) { return static_cast<std::int64_t>(std::llround(degrees * 1e6)); };
    const std::int64_t latitude = micro(p.latitude), longitude = micro(p.longitude);
    encodeValue(out, latitude - lastLat);
    encodeValue(out, longitude - lastLon);
    lastLat = latitude;
    lastLon = longitude;
  }
  return out;
}

// A line's points, encoded, and the digest that names them when they go apart.
struct EncodedPoints {
  std::string text;
  std::string digest;  // written on first use
};

// A line's points (a route drawn render after render) are encoded once and kept while its
// nodes share them, so drawing the line again costs a render nothing of its length.
std::shared_ptr<EncodedPoints> encoded(const ui::Node& layer) {
  const auto* shared = layer.attrAs<ui::SharedPoints>("points");
  if (!shared || !*shared) return std::make_shared<EncodedPoints>();
  struct Written {
    std::weak_ptr<const std::vector<ui::Coordinate>> points;
    std::shared_ptr<EncodedPoints> encoded;
  };
  static thread_local std::vector<Written> written;  // the lines of the last few renders
  constexpr std::size_t kept = 8;
  std::erase_if(written, [](const Written& w) { return w.points.expired(); });
  for (const Written& w : written)
    if (!w.points.owner_before(*shared) && !shared->owner_before(w.points)) return w.encoded;
  if (written.size() >= kept) written.erase(written.begin());
  written.push_back({*shared, std::make_shared<EncodedPoints>(EncodedPoints{encodedPoints(**shared), {}})});
  return written.back().encoded;
}

// The layer's points: in its attribute, or, when as long as a large text and `large` takes
// them, apart from the HTML under their digest, which the page keeps and reads them from.
std::string pointsAttribute(const ui::Node& layer, LargeTexts* large) {
  const std::shared_ptr<EncodedPoints> points = encoded(layer);
  if (!large || points->text.size() <= largeTextBytes) return attribute("data-points", points->text);
  if (points->digest.empty()) points->digest = Sha256::hex(points->text).substr(0, 32);
  large->emplace(points->digest, points->text);
  return " data-points-big=\"" + points->digest + "\"";
}

}  // namespace

std::string liveMapHtml(const ui::Node& map, LargeTexts* large) {
  std::string out = "<div class=\"lmap\" id=\"lmap-" + escapeHtml(map.uid) + "\" data-id=\"" + escapeHtml(map.uid) + "\"";
  out += attribute("data-camera", fmt::format("{},{:.2f},{:.1f}", map.string("center"), map.number("distance", 1000),
                                              map.number("heading")));
  out += attribute("data-follow", map.string("follow"));
  out += attribute("data-tiles", map.string("tiles"));
  if (map.behavior && map.behavior->mapTap) out += " data-taps=\"1\"";
  // A map that takes no interaction (its camera is the app's alone): no pan, zoom or turn.
  if (map.string("mapInteraction") == "none") out += " data-still=\"1\"";
  // A stop of Tab (its arrows pan it) named for a screen reader, which reads its pins in it.
  const std::string label = map.string("accessibilityLabel");
  out += " role=\"group\"" + attribute("aria-label", label.empty() ? std::string("Map") : label);
  out += ">";
  std::vector<const ui::Node*> content;
  collect(map, content);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const ui::Node& c = *content[i];
    const std::string kind = c.string("content");
    out += "<i class=\"lmap-layer\"";
    out += attribute("data-key", c.id.empty() ? fmt::format("#{}", i) : c.id);
    out += attribute("data-kind", kind);
    if (!c.text.empty()) out += attribute("data-title", c.text);
    if (const ui::Paint* p = c.attrAs<ui::Paint>("stroke")) out += attribute("data-color", cssPaint(*p));
    if (const ui::Paint* p = c.attrAs<ui::Paint>("tint")) out += attribute("data-color", cssPaint(*p));
    if (c.attr("lineWidth")) out += attribute("data-width", fmt::format("{:g}", c.number("lineWidth")));
    if (c.attr("heading")) out += attribute("data-heading", fmt::format("{:.1f}", c.number("heading")));
    if (c.attr("points")) out += pointsAttribute(c, large);
    std::string at = c.string("at");
    if (!at.empty()) out += attribute("data-at", at);
    out += ">";
    if (kind == "marker" && !c.symbol.empty()) out += symbolHtml(c.symbol, c.text);
    out += "</i>";
  }
  out += "</div>";
  if (map.string("tiles").empty()) out += "<div class=\"map-note\">No map tiles are set</div>";
  return out;
}

}  // namespace platform::web
