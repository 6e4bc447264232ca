// Maps as the page gets them: a marker's symbol drawn on the still picture as on the live map,
// and a map that takes no interaction marked so for the page.
#include "platform/ui/Map.h"
#include "platform/web/Icons.h"
#include "platform/web/LiveMap.h"
#include "platform/web/Svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::web
