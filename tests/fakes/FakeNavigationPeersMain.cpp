// The peers of navigation as one program, for tests that run the app as a whole (the usage
// below says what it serves).
#include "fakes/FakeGeocoder.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/FakeTileServer.h"
#include "fakes/ValhallaFixtures.h"
#include "support/ProgramHelp.h"
#include "support/TerminationSignals.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: fake-navigation-peers [--long-route STEPS]\n"
      "The peers of navigation on loopback, for tests that run the app as a whole: a routing server\n"
      "whose route starts at the Ferry Building in San Francisco and turns twice, with one alternate\n"
      "that takes the other two sides of the block, a geocoder with a few places there (one with a\n"
      "long name, one with a name of 10,000 characters), and a map\n"
      "tile server. Prints \"Routing URL\", \"Geocoder URL\", \"Tiles TEMPLATE\" and runs until SIGTERM\n"
      "or SIGINT. A route asked from north of the Ferry Building (a reroute) comes after 1.5 s.\n"
      "  --long-route STEPS  the route is one of STEPS maneuvers (2 to 100000) heading east, and alone\n");
  int longRoute = 0;
  if (argc == 3 && std::string_view(argv[1]) == "--long-route") longRoute = std::atoi(argv[2]);
  if (argc != 1 && !(longRoute >= 2 && longRoute <= 100'000)) {
    std::fprintf(stderr, "fake-navigation-peers: the only option is --long-route STEPS (--help says what it serves)\n");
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
  reply.body = longRoute > 0 ? v::reply(v::manyManeuverTrip(start, longRoute)).dump()
                             : v::reply(trip, std::vector<v::Json>{v::reply(alternate)}).dump();

  fakes::FakeRoutingServer routing;
  // A route asked from off the route (a reroute) is answered after a second and a half, so a
  // screen shows its rerouting for a while.
  routing.http().route("POST", "/route", [reply, start](const fakes::RecordedRequest& request) {
    fakes::Reply answer = reply;
    const auto body = v::Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("locations") && body["locations"].is_array() && !body["locations"].empty()) {
      const auto& from = body["locations"][0];
      const double lat = from.value("lat", start.latitude), lon = from.value("lon", start.longitude);
      if (std::abs(lat - start.latitude) > 0.0005 && std::abs(lon - start.longitude) < 0.0005)
        answer.delay = std::chrono::milliseconds(1500);
    }
    return answer;
  });
  fakes::FakeGeocoder geocoder;
  // Beside the usual places: a long name with its house number apart, as Nominatim writes an
  // address, and a name of 10,000 characters.
  auto places = fakes::FakeGeocoder::defaultPlaces();
  places.push_back({"Penn State Health Milton S. Hershey Medical Center",
                    "Penn State Health Milton S. Hershey Medical Center, 500, University Drive, Hershey, Dauphin County, "
                    "Pennsylvania, 17033, United States",
                    37.78855, -122.40369});
  const std::string endless = "Endless " + std::string(10'000, 'o') + "ne";
  places.push_back({endless, endless + ", 1, Long Road, San Francisco, California", 37.78855, -122.40369});
  geocoder.setPlaces(std::move(places));
  fakes::FakeTileServer tiles;
  std::printf("Routing %s\nGeocoder %s\nTiles %s\n", routing.baseURL().c_str(), geocoder.baseURL().c_str(),
              tiles.urlTemplate().c_str());
  std::fflush(stdout);
  signals.wait();
  return 0;
}
