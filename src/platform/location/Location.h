#pragma once
// Core Location's value types: a WGS-84 coordinate and one location fix.
#include <chrono>

namespace platform::location {

// Latitude and longitude in degrees (CLLocationCoordinate2D).
struct Coordinate {
  double latitude = 0;
  double longitude = 0;

  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// One fix (CLLocation). Negative accuracy, speed or course mean "not valid", as on the phone.
struct Location {
  Coordinate coordinate;
  double horizontalAccuracy = -1;  // metres
  double speed = -1;               // metres per second
  double course = -1;              // degrees clockwise from true north
  std::chrono::system_clock::time_point timestamp{};
  double altitude = 0;             // metres; valid when verticalAccuracy is not negative
  double verticalAccuracy = -1;    // metres
  double speedAccuracy = -1;       // metres per second
  double courseAccuracy = -1;      // degrees
};

}  // namespace platform::location
