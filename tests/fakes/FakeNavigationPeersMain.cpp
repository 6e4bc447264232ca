// The peers of navigation as one program, for tests that run the app as a whole: a routing
// server whose route starts at the Ferry Building in San Francisco and turns twice, and a
// geocoder with a few places there. Prints "Routing URL", "Geocoder URL" and runs until SIGTERM
// or SIGINT.
// Usage: fake-navigation-peers
#include "fakes/FakeGeocoder.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/ValhallaFixtures.h"
#include "support/TerminationSignals.h"

#include <cstdio>

int main() {
  // Before the servers' threads start, so only the wait below sees them.
  testing_support::TerminationSignals signals;

  namespace v = fakes::valhalla;
  const v::Coordinate start{37.79555, -122.39369};
  auto shape = v::lineEast(start, 11, -0.001);  // west along Market Street
  for (int i = 1; i < 8; ++i) shape.push_back({start.latitude - i * 0.001, shape[10].longitude});
  auto left = v::maneuver(15, "Turn left onto Mission Street", 0.5, 70, 10);
  left["street_names"] = v::Json::array({"Mission Street"});
  left["verbal_transition_alert_instruction"] = "Turn left onto Mission Street soon.";
  auto trip = v::trip({v::leg(shape, {v::maneuver(1, "Drive west on Market Street", 0.6, 80, 0), left,
                                      v::maneuver(4, "You have arrived at Blue Bottle Cafe", 0, 0,
                                                  static_cast<int>(shape.size()) - 1)})},
                      1.1, 150);
  fakes::Reply reply;
  reply.headers.push_back({"Content-Type", "application/json"});
  reply.body = v::reply(trip).dump();

  fakes::FakeRoutingServer routing;
  routing.serve(reply);
  fakes::FakeGeocoder geocoder;
  std::printf("Routing %s\nGeocoder %s\n", routing.baseURL().c_str(), geocoder.baseURL().c_str());
  std::fflush(stdout);
  signals.wait();
  return 0;
}
