#pragma once
// Maps as data: a camera and the content drawn on it (polylines, markers, annotations, the
// user's location). There are no tiles; renderers draw the content (the web front as SVG).
// A tap reports the coordinate under it (View::onMapTap).
#include "platform/ui/View.h"

#include <optional>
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

// The camera follows the binding, and a person's pan or zoom of a live map (View::mapTiles) is
// written back to it; `follow` ("none", "userLocation", "userHeading", "automatic") is the
// position mode the map keeps: the user's location (north up, or turned to the heading where
// the renderer can), or every piece of content in view.
View Map(Binding<MapCamera> camera, std::vector<View> content, std::string follow = "none");
View MapPolyline(std::vector<Coordinate> coordinates);  // .stroke(paint, width)
// A line whose points are shared, for a line drawn again render after render: its node then
// costs a render no more than a short line's, however many points it has.
View MapPolyline(SharedPoints points);
View Marker(std::string title, std::string symbol, Coordinate at);
View MapAnnotation(std::string title, Coordinate at, View content);
// The user's position: where the renderer knows it, or at `at` with an optional heading.
View UserAnnotation();
View UserAnnotation(Coordinate at, std::optional<double> heading);

}  // namespace platform::ui
