/*
 * Answers route requests with one current reply, either built from a named fixture or handed in
 * whole. Construction starts with the one-leg fixture; each later call to serve turns a fixture
 * into a reply and registers it for POST on the base path plus "/route". Request bodies are not
 * kept here but picked out of the HTTP server's own record.
 */
#include "fakes/FakeRoutingServer.h"

#include "fakes/ValhallaFixtures.h"

namespace fakes {

namespace {

Reply json(int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); }

}  // namespace

FakeRoutingServer::FakeRoutingServer() : FakeRoutingServer(Options{}) {}

// The address is read from options_, since the parameter has been moved from by then. This relies
// on options_ being declared before http_ in the class.
FakeRoutingServer::FakeRoutingServer(Options options)
    : options_(std::move(options)), http_(FakeHttpServer::Options{.address = options_.address}) {
  serve(Fixture::oneLeg);
}

std::string FakeRoutingServer::baseURL() const { return http_.url(options_.basePath); }

Reply FakeRoutingServer::reply(Fixture fixture) {
  namespace v = valhalla;
  switch (fixture) {
    case Fixture::oneLeg: return json(200, v::oneLegReply());
    case Fixture::twoLegs: return json(200, v::twoLegReply());
    case Fixture::alternates: return json(200, v::alternatesReply());
    case Fixture::unusablePrimary: return json(200, v::unusablePrimaryReply());
    case Fixture::noUsableRoute: return json(200, v::reply(v::trip({}, 0, 0)).dump());
    case Fixture::outsideMap:
      return json(400, v::errorBody(171, "No suitable edges near location"));
    case Fixture::cannotRoute: return json(400, v::errorBody(442, "No path could be found for input"));
    case Fixture::unauthorized: return Reply::text(401, v::unauthorizedPage(), "text/html");
  }
  // Reached only by a value outside the enumeration, as each named fixture returns above.
  return json(500, "{}");
}

void FakeRoutingServer::serve(Fixture fixture) { serve(reply(fixture)); }

void FakeRoutingServer::serve(Reply reply) { http_.route("POST", options_.basePath + "/route", std::move(reply)); }

std::vector<std::string> FakeRoutingServer::requestBodies() const {
  std::vector<std::string> bodies;
  for (const auto& request : http_.requests()) {
    // The path must match exactly, so a POST elsewhere on the server is left out.
    if (request.method == "POST" && request.path() == options_.basePath + "/route") bodies.push_back(request.body);
  }
  return bodies;
}

}  // namespace fakes
