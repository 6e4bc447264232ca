#pragma once
// Maps as data: a camera and the content drawn on it (polylines, markers, annotations, the
// user's location). There are no tiles; renderers draw the content (the web front as SVG).
// A tap reports the coordinate under it (View::onMapTap).
#include "platform/ui/View.h"

#include <string>
#include <vector>

namespace platform::ui {

struct MapCamera {
  Coordinate center;
  double distance = 1000;  // metres from the eye to the centre
  double heading = 0;
  double pitch = 0;
  bool operator==(const MapCamera&) const = default;
};

// The camera follows the binding; `follow` ("none", "userLocation", "automatic") is the
// position mode the map keeps.
View Map(Binding<MapCamera> camera, std::vector<View> content, std::string follow = "none");
View MapPolyline(std::vector<Coordinate> coordinates);  // .stroke(paint, width)
View Marker(std::string title, std::string symbol, Coordinate at);
View MapAnnotation(std::string title, Coordinate at, View content);
View UserAnnotation();

}  // namespace platform::ui
