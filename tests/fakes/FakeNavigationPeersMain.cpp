// The peers of navigation as one program, for tests that run the app as a whole (the usage
// below says what it serves).
#include "fakes/FakeGeocoder.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/FakeTileServer.h"
#include "fakes/ValhallaFixtures.h"
#include "support/ProgramHelp.h"
#include "support/TerminationSignals.h"

#include <cstdio>

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: fake-navigation-peers\n"
      "The peers of navigation on loopback, for tests that run the app as a whole: a routing server\n"
      "whose route starts at the Ferry Building in San Francisco and turns twice, with one alternate\n"
      "that takes the other two sides of the block, a geocoder with a few places there, and a map\n"
      "tile server. Prints \"Routing URL\", \"Geocoder URL\", \"Tiles TEMPLATE\" and runs until SIGTERM\n"
      "or SIGINT.\n");
  if (argc > 1) {
    std::fprintf(stderr, "fake-navigation-peers: takes no arguments (--help says what it serves)\n");
    return 2;
  }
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
  // The alternate: south first, then west along Mission Street to the same place.
  std::vector<v::Coordinate> around;
  for (int i = 0; i < 8; ++i) around.push_back({start.latitude - i * 0.001, start.longitude});
  for (int i = 1; i < 11; ++i) around.push_back({around[7].latitude, start.longitude - i * 0.001});
  auto right = v::maneuver(10, "Turn right onto Mission Street", 0.55, 90, 7);
  right["street_names"] = v::Json::array({"Mission Street"});
  auto alternate = v::trip({v::leg(around, {v::maneuver(1, "Drive south on Steuart Street", 0.5, 75, 0), right,
                                            v::maneuver(4, "You have arrived at Blue Bottle Cafe", 0, 0,
                                                        static_cast<int>(around.size()) - 1)})},
                           1.05, 165);
  fakes::Reply reply;
  reply.headers.push_back({"Content-Type", "application/json"});
  reply.body = v::reply(trip, std::vector<v::Json>{v::reply(alternate)}).dump();

  fakes::FakeRoutingServer routing;
  routing.serve(reply);
  fakes::FakeGeocoder geocoder;
  fakes::FakeTileServer tiles;
  std::printf("Routing %s\nGeocoder %s\nTiles %s\n", routing.baseURL().c_str(), geocoder.baseURL().c_str(),
              tiles.urlTemplate().c_str());
  std::fflush(stdout);
  signals.wait();
  return 0;
}
