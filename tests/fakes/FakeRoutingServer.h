#pragma once
// A loopback Valhalla routing server: answers POST <base path>/route from fixture replies in
// the server's JSON form and records every request body.
#include "fakes/FakeHttpServer.h"

#include <string>
#include <vector>

namespace fakes {

class FakeRoutingServer {
 public:
  enum class Fixture {
    oneLeg,           // one plan, "Fastest"
    twoLegs,          // the second leg's maneuvers offset by the first leg's 10 points
    alternates,       // "Fastest", "Alternate 1", "Alternate 2"
    unusablePrimary,  // a primary trip without legs and one usable alternate
    noUsableRoute,    // 200 with a trip that gives no plan
    outsideMap,       // 400 with error code 171
    cannotRoute,      // 400 with error code 442 and an error text
    unauthorized,     // 401 with an HTML page, as a relay sends
  };

  struct Options {
    std::string address = "127.0.0.1";
    std::string basePath;  // e.g. "/valhalla"; empty for none
  };

  FakeRoutingServer();
  explicit FakeRoutingServer(Options options);

  // The base URL a client is configured with (no trailing slash).
  std::string baseURL() const;

  // What the next route requests are answered with (default: oneLeg).
  void serve(Fixture fixture);
  // Any other answer.
  void serve(Reply reply);

  // The bodies of the route requests, in arrival order.
  std::vector<std::string> requestBodies() const;
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  FakeHttpServer& http() { return http_; }

  // The reply a fixture stands for.
  static Reply reply(Fixture fixture);

 private:
  Options options_;
  FakeHttpServer http_;
};

}  // namespace fakes
