#pragma once
// Charts and maps as inline SVG.
#include "platform/ui/View.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::web {

// A chart node (ui::Chart) as an <svg>: axes with ticks, the marks by series, annotations. A
// screen reader reads it as a picture named by the chart's label (its caption), else "Chart",
// and what it shows: its x axis's span and its values as its y axis rounds them, with their unit
// ("Distance per day (km): Mon 12 km, Tue 3 km, Wed 0 km").
std::string chartSvg(const ui::Node& chart);
// True for a chart the app reads as one element in words of its own (its parts ignored or
// combined under its label): the view around the drawing is that picture, and the drawing is
// hidden from a screen reader.
bool chartReadAsItsLabel(const ui::Node& chart);

// Web Mercator, scaled and shifted so that a set of coordinates fits a viewport.
struct MapProjection {
  double originX = 0, originY = 0;  // projected units at the viewport's top-left
  double scale = 1;                 // viewport pixels per projected unit
  double width = 0, height = 0;

  // The projection that shows every coordinate inside the viewport with `padding` pixels to
  // spare, centred; one coordinate (or none) shows `spanMetres` around it.
  static MapProjection fit(const std::vector<ui::Coordinate>& coordinates, double width,
                           double height, double padding, double spanMetres = 1000);
  // The projection centred on `center` showing `spanMetres` over the viewport's height.
  static MapProjection centred(ui::Coordinate center, double spanMetres, double width,
                               double height);
  std::pair<double, double> point(ui::Coordinate c) const;
};

// A map node (ui::Map) as an <svg>: polylines, markers, annotations and the user's location.
std::string mapSvg(const ui::Node& map);

}  // namespace platform::web
