// Maps as the page gets them: a marker's symbol drawn on the still picture as on the live map,
// a map that takes no interaction marked so for the page, and a long line's points apart.
#include "platform/ui/Map.h"
#include "platform/web/Icons.h"
#include "platform/web/LiveMap.h"
#include "platform/web/Svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace platform::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ui::View carMap(std::string tiles) {
  const ui::Coordinate at{40.26, -76.88};
  ui::View map = ui::Map(ui::constant(ui::MapCamera{at, 1200}),
                         {ui::Marker("Elantra", "car.fill", at).tint(ui::Color::pink)})
                     .attr("mapInteraction", "none");
  return tiles.empty() ? map : map.mapTiles(std::move(tiles));
}

// The path of a symbol's drawing, as the page draws it anywhere.
std::string drawing(std::string_view symbol) {
  const std::string svg = symbolHtml(symbol);
  const auto d = svg.find(" d=\"");
  return svg.substr(d, svg.find('"', d + 4) - d + 1);
}

TEST(Maps, AMarkersSymbolIsDrawnOnTheStillPictureAndTheLiveMap) {
  ASSERT_TRUE(hasIcon("car.fill"));
  const std::string still = mapSvg(carMap("").node());
  EXPECT_THAT(still, HasSubstr(drawing("car.fill"))) << "the car in its pin";
  EXPECT_THAT(still, HasSubstr("width=\"14\" height=\"14\" color=\"#fff\""));
  EXPECT_THAT(still, HasSubstr(">Elantra</text>"));

  const std::string live = liveMapHtml(carMap("http://127.0.0.1:9/{z}/{x}/{y}.png").node());
  EXPECT_THAT(live, HasSubstr(drawing("car.fill")));
  EXPECT_THAT(live, HasSubstr("data-tiles=\"http://127.0.0.1:9/{z}/{x}/{y}.png\""));
  EXPECT_THAT(live, HasSubstr(" data-still=\"1\"")) << "no pan, zoom or turn";
  EXPECT_THAT(liveMapHtml(ui::Map(ui::constant(ui::MapCamera{}), {}).mapTiles("x").node()), Not(HasSubstr("data-still")));
}

// A line goes to the page as an encoded polyline of precision 6; one as long as a large text
// goes apart from the HTML, named by its digest, where the page is sent large texts; a short one,
// and any without large texts, stays in its attribute.
TEST(Maps, ALongLinesPointsGoApartNamedByDigest) {
  std::vector<ui::Coordinate> route;
  for (int i = 0; i < 5000; ++i) route.push_back({37.0, -122.0 + i * 0.0005});
  const auto points = std::make_shared<const std::vector<ui::Coordinate>>(route);
  auto map = [&](ui::SharedPoints line) {
    return ui::Map(ui::constant(ui::MapCamera{}), {ui::MapPolyline(std::move(line)).id("route"),
                                                   ui::MapPolyline({{37.0, -122.0}, {37.1, -122.0}}).id("short")})
        .mapTiles("x");
  };

  LargeTexts large;
  const std::string html = liveMapHtml(map(points).node(), &large);
  ASSERT_EQ(large.size(), 1u);
  const auto& [digest, text] = *large.begin();
  EXPECT_THAT(html, HasSubstr("data-key=\"route\" data-kind=\"polyline\" data-points-big=\"" + digest + "\""));
  EXPECT_THAT(html, HasSubstr("data-points=\"_shqeA~fhugF_ibE?\"")) << "the short line";
  EXPECT_EQ(text.substr(0, 15), "_shqeA~fhugF?g^") << "the first two points";
  EXPECT_EQ(text.size(), 12u + 4999 * 3) << "three bytes for each step of 500 millionths east";
  EXPECT_LT(html.size(), 1000u);

  LargeTexts again;
  EXPECT_EQ(liveMapHtml(map(points).node(), &again), html) << "the same line, the same digest";
  EXPECT_EQ(again, large);
  LargeTexts copied;
  liveMapHtml(map(std::make_shared<const std::vector<ui::Coordinate>>(route)).node(), &copied);
  EXPECT_EQ(copied, large) << "the same points in another list";
  route.back().latitude = 37.5;
  LargeTexts moved;
  liveMapHtml(map(std::make_shared<const std::vector<ui::Coordinate>>(route)).node(), &moved);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NE(moved.begin()->first, digest) << "other points, another digest";

  const std::string inline_ = liveMapHtml(map(points).node());
  EXPECT_THAT(inline_, HasSubstr("data-points=\"" + text + "\"")) << "without large texts, in the attribute";
  EXPECT_THAT(inline_, Not(HasSubstr("data-points-big")));
}

}  // namespace
}  // namespace platform::web
