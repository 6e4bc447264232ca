/*
 * Runs ValhallaClient against a local fake routing server and checks both what goes out and what
 * comes back. The fixture turns the coroutine call into a blocking one: it spawns the request on
 * its own main loop, waits, and returns the plans or rethrows the original exception. A test picks
 * the next reply with serve(), makes the request, then reads the plans, the error or the requests
 * the server recorded. Two tests spawn their own task instead, one to move a virtual clock and one
 * to send a different origin. The last group tests decoding of Valhalla's error body without a
 * server.
 */
#include "LarkspireCar/Navigation/ValhallaClient.h"

#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/ValhallaFixtures.h"
#include "platform/JsonDecode.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"
#include "support/HostileReplies.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using fakes::FakeRoutingServer;
using fakes::Reply;
using Fixture = FakeRoutingServer::Fixture;

const Coordinate origin{37.7749, -122.4194};
const Coordinate destination{37.8044, -122.2712};

class ValhallaClientTest : public ::testing::Test {
 protected:
  // Runs the route request on the loop until it ends; returns the plans or rethrows.
  std::vector<RoutePlan> routes(const ValhallaClient& client, std::optional<double> heading = std::nullopt) {
    // The results live on the heap and are captured by value, so the task shares ownership of them
    // and can still write to them if the wait below gives up first. The same capture copies the
    // client, although the parameter is a reference.
    auto outcome = std::make_shared<std::optional<std::vector<RoutePlan>>>();
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    platform::Task::spawn([=]() -> platform::Async<void> {
      // The exception is kept as an exception_ptr, so rethrowing it outside the task preserves its
      // type. The tests that catch ValhallaError, Failure or DecodingError depend on that.
      try {
        *outcome = co_await client.routes(origin, heading, destination);
      } catch (...) {
        *error = std::current_exception();
      }
      *done = true;
    });
    // This is EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // timeout both error and outcome are still empty, so value() below throws
    // std::bad_optional_access.
    EXPECT_TRUE(loop.runUntil([&] { return *done; }, 2min));
    if (*error) std::rethrow_exception(*error);
    return outcome->value();
  }

  // The user's sentence of the error the request ends with.
  std::string failureText(const ValhallaClient& client) {
    try {
      routes(client);
    } catch (const std::exception& e) {
      return e.what();
    }
    // A request that succeeds yields this marker, so the caller's text comparison fails with a
    // readable message.
    return "(no failure)";
  }

  platform::MainLoop loop;
};

TEST_F(ValhallaClientTest, PostsTheRouteRequestWithItsHeaders) {
  FakeRoutingServer server({.basePath = "/valhalla"});
  // The token starts with a space on purpose. The header check below therefore expects two spaces
  // after Bearer: one from the scheme prefix and one from the token.
  ValhallaClient client(server.baseURL(), " relay token");
  auto plans = routes(client, 92.5);
  ASSERT_EQ(plans.size(), 1u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/valhalla/route");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Client-Id"), "larkspire-car");
  EXPECT_EQ(request.header("Authorization"), "Bearer  relay token");
  // None of the string values in this body holds a space, so any space or newline would have to
  // come from formatting.
  EXPECT_EQ(request.body.find_first_of(" \n"), std::string::npos) << request.body;  // compact
  auto body = platform::json::parse(request.body);
  EXPECT_EQ(body, ValhallaRoute::requestBody(origin, 92.5, destination));
  // 92.5 is rounded half away from zero, giving 93 as a whole number of degrees.
  EXPECT_EQ(body["locations"][0]["heading"], 93);
  EXPECT_EQ(server.requestBodies(), std::vector<std::string>{request.body});
}

TEST_F(ValhallaClientTest, NoAuthorizationWithoutAToken) {
  FakeRoutingServer server;
  routes(ValhallaClient(server.baseURL()));
  ValhallaClient emptied(server.baseURL(), "secret");
  // The client was built with a token and loses it only now. The missing header shows that the
  // token is read when the request is built, not fixed at construction.
  emptied.token.clear();
  routes(emptied);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target, "/route");
    // The streamed dereference is evaluated only if the expectation fails, which is exactly when
    // the header exists.
    EXPECT_FALSE(request.header("Authorization")) << *request.header("Authorization");
  }
}

TEST_F(ValhallaClientTest, ThePublicServerNeverReceivesTheToken) {
  FakeRoutingServer server({.address = "127.0.0.2"});
  // The public instance is shared static state, so the old value is kept and put back before the
  // first ASSERT, whose failure would leave the test at once.
  const auto previous = ValhallaRoute::publicInstance();
  // The scheme here is https while the fake server's base URL starts with http, so comparing whole
  // URLs would not recognise the server and the token would go out.
  ValhallaRoute::setPublicInstance("https://127.0.0.2");
  routes(ValhallaClient(server.baseURL(), "secret"));
  ValhallaRoute::setPublicInstance(previous);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("Authorization"));

  // The counterpart: the same token is sent when the address is not the public instance, so the
  // header is not simply dropped for every local server.
  FakeRoutingServer relay({.address = "127.0.0.3"});
  routes(ValhallaClient(relay.baseURL(), "secret"));
  EXPECT_EQ(relay.requests().at(0).header("Authorization"), "Bearer secret");
}

TEST_F(ValhallaClientTest, RequestCarriesTheTwentySecondTimeout) {
  // request() only builds the request, so nothing has to listen at this address. The base URL ends
  // in a slash, and the expected URL shows that joining it with the route path does not double it.
  auto request = ValhallaClient("http://127.0.0.1:9/", " t ").request(origin, std::nullopt, destination);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:9/route");
  EXPECT_EQ(request.timeout, 20s);
  std::vector<std::string> names;
  // Names are collected in field order, so this also fixes the order of the headers and rules out
  // extra ones.
  for (const auto& [name, value] : request.headers.fields()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Client-Id", "Authorization"}));
  EXPECT_EQ(request.headers.get("Authorization"), "Bearer  t ");  // nothing trimmed
}

TEST_F(ValhallaClientTest, FixtureRepliesBecomePlans) {
  FakeRoutingServer server;
  ValhallaClient client(server.baseURL());

  server.serve(Fixture::twoLegs);
  auto twoLegs = routes(client);
  ASSERT_EQ(twoLegs.size(), 1u);
  EXPECT_EQ(twoLegs[0].polyline.size(), 16u);
  // Index 10 is the first point of the second leg, because the first leg supplies points 0 to 9.
  EXPECT_EQ(twoLegs[0].steps.at(2).shapeIndex, 10);
  // The reply gives 0.8 miles, and the plan holds metres: 0.8 * 1609.344 = 1287.4752.
  EXPECT_DOUBLE_EQ(twoLegs[0].distance, 0.8 * 1609.344);

  server.serve(Fixture::alternates);
  auto alternates = routes(client);
  ASSERT_EQ(alternates.size(), 3u);
  EXPECT_EQ(alternates[0].name, "Fastest");
  EXPECT_EQ(alternates[2].name, "Alternate 2");

  // With the primary trip unusable the only plan left is still called Alternate 1, since names
  // follow the position in the reply and not in the result.
  server.serve(Fixture::unusablePrimary);
  auto alternateOnly = routes(client);
  ASSERT_EQ(alternateOnly.size(), 1u);
  EXPECT_EQ(alternateOnly[0].name, "Alternate 1");

  // 299 is the last status still accepted as success; the table of failures below has 300 on the
  // other side of the boundary.
  server.serve(Reply::text(299, fakes::valhalla::oneLegReply(), "application/json"));
  EXPECT_EQ(routes(client).size(), 1u);
}

TEST_F(ValhallaClientTest, FailuresReadAsTheUsersSentence) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
  };
  const auto json = [](int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); };
  // The rows fix an order of precedence. A body that decodes as a Valhalla error wins over the
  // status, so a 401 with such a body shows its error text, and code 171 wins over that text.
  // Without one, 401 and 403 blame the token, 404 also mentions the URL, and other statuses are
  // quoted by number. A code given as the text "171" does not decode, so that row falls back to
  // HTTP 500.
  const Case cases[] = {
      {"outside the map", FakeRoutingServer::reply(Fixture::outsideMap),
       "That destination is outside the map this server carries."},
      {"171 wins over its text", json(400, R"({"error_code": 171, "error": ""})"),
       "That destination is outside the map this server carries."},
      {"another code", FakeRoutingServer::reply(Fixture::cannotRoute),
       "Valhalla could not route: No path could be found for input."},
      {"empty error", json(400, R"({"error": ""})"), "Valhalla could not route that."},
      {"code only", json(400, R"({"error_code": 442})"), "Valhalla could not route that."},
      {"401 page", FakeRoutingServer::reply(Fixture::unauthorized), "The server rejected the relay token."},
      {"401 with a Valhalla body", json(401, R"({"error": "bad token"})"), "Valhalla could not route: bad token."},
      {"403", Reply::text(403, "Forbidden"), "The server rejected the relay token."},
      {"404", Reply::text(404, "<html>Not Found</html>", "text/html"),
       "The server refused the request: check the relay token, and that the URL has no path after the host."},
      {"500 empty", Reply::text(500, ""), "Valhalla returned HTTP 500."},
      {"500 empty object", json(500, "{}"), "Valhalla returned HTTP 500."},
      {"500 code as text", json(500, R"({"error_code": "171"})"), "Valhalla returned HTTP 500."},
      {"300", Reply::text(300, ""), "Valhalla returned HTTP 300."},
      {"no usable route", FakeRoutingServer::reply(Fixture::noUsableRoute), "Valhalla returned no usable route."},
  };
  FakeRoutingServer server;
  ValhallaClient client(server.baseURL());
  for (const auto& c : cases) {
    server.serve(c.reply);
    EXPECT_EQ(failureText(client), c.text) << c.name;
  }
}

TEST_F(ValhallaClientTest, ErrorsKeepTheirKinds) {
  FakeRoutingServer server;
  ValhallaClient client(server.baseURL());

  server.serve(FakeRoutingServer::reply(Fixture::outsideMap));
  try {
    routes(client);
    // Reached only if the request succeeds. An exception of another type passes the catch below
    // and fails the test as well.
    ADD_FAILURE() << "no failure";
  } catch (const ValhallaError& e) {
    EXPECT_EQ(e.error_code, 171);
    EXPECT_EQ(e.error, "No suitable edges near location");
  }

  // An HTML page does not decode as a Valhalla error, so the same kind of refusal arrives as a
  // Failure carrying the status, not as a ValhallaError.
  server.serve(Reply::text(401, fakes::valhalla::unauthorizedPage(), "text/html"));
  try {
    routes(client);
    ADD_FAILURE() << "no failure";
  } catch (const ValhallaClient::Failure& e) {
    EXPECT_EQ(e.kind(), ValhallaClient::Failure::Kind::badResponse);
    EXPECT_EQ(e.status(), 401);
  }

  server.serve(FakeRoutingServer::reply(Fixture::noUsableRoute));
  try {
    routes(client);
    ADD_FAILURE() << "no failure";
  } catch (const ValhallaClient::Failure& e) {
    EXPECT_EQ(e.kind(), ValhallaClient::Failure::Kind::noRoute);
  }

  // A 2xx that is not a reply is a decoding failure, not a bad response.
  server.serve(Reply::text(204, ""));
  EXPECT_THROW(routes(client), platform::json::DecodingError);
  server.serve(Reply::text(200, "<html>hello</html>", "text/html"));
  EXPECT_THROW(routes(client), platform::json::DecodingError);
}

TEST_F(ValhallaClientTest, HostileRepliesAreToldShortlyAndATrickleIsGivenUpOn) {
  namespace hostile = testing_support::hostile;
  platform::VirtualClock clock;
  // The virtual clock is installed before the server and client are created, so the timeout rows
  // can run on simulated time.
  platform::ScopedClock scoped(clock);
  FakeRoutingServer server;
  // Cuts off the scheme, because the expected sentences name the server without it.
  const std::string where = server.baseURL().substr(std::string("http://").size());
  struct Case {
    const char* what;
    Reply reply;
    std::string text;
  };
  // The 1024-character error is cut to 300 characters plus an ellipsis, and the sentence's own
  // full stop follows. 50u << 20 is 52428800 bytes, well above the 16777216 limit. A trickle ends
  // with the same text as silence, so bytes that keep arriving do not extend the request's time.
  const Case cases[] = {
      {"a 200 neither JSON nor UTF-8", hostile::notUtf8(), ValhallaClient::unreadableReply},
      {"a 400 whose error is 1 KB", Reply::text(400, R"({"error_code":442,"error":")" + std::string(1024, 'e') + "\"}"),
       "Valhalla could not route: " + std::string(300, 'e') + "\u2026."},
      {"a 50 MB reply", hostile::hugeDocument(50u << 20, false),
       "The answer from " + where + " is larger than the limit of 16777216 bytes."},
      {"a reply that trickles", hostile::trickle(), "The request to " + where + " timed out."},
      {"silence", hostile::silence(), "The request to " + where + " timed out."},
  };
  const ValhallaClient client(server.baseURL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve(c.reply);
    std::string text;
    bool done = false;
    // Spawned here instead of through routes(), because the wait below must also advance the
    // virtual clock.
    platform::Task::spawn([&]() -> platform::Async<void> {
      try {
        co_await client.routes(origin, std::nullopt, destination);
        text = "(no failure)";
      } catch (const std::exception& e) {
        text = e.what();
      }
      done = true;
    });
    // 30 s is longer than the 20 s timeout that each request carries.
    ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return done; }, 30s));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(hostile::unshowable(text), "");
  }
}

TEST_F(ValhallaClientTest, ALargeReplyIsReadOffTheMainLoopToTheSamePlans) {
  FakeRoutingServer server;
  const ValhallaClient client(server.baseURL());
  // No reply has been chosen yet, so this uses the server's default, which has to match the
  // one-leg fixture for the comparison below to hold.
  const auto small = routes(client);
  // The same reply with 1 MB more that the reader skips.
  Reply padded = FakeRoutingServer::reply(Fixture::oneLeg);
  // Inserted right after the opening brace, so the padding becomes the first member and its
  // trailing comma joins it to the original ones. 1u << 20 adds 1048576 characters, which stays
  // under the reply size limit.
  padded.body.insert(padded.body.find('{') + 1, R"("padding":")" + std::string(1u << 20, 'p') + "\",");
  server.serve(padded);
  const auto large = routes(client);
  ASSERT_EQ(large.size(), small.size());
  EXPECT_EQ(large[0].polyline.size(), small[0].polyline.size());
  EXPECT_EQ(large[0].steps.size(), small[0].steps.size());
}

TEST_F(ValhallaClientTest, TransportFailuresPassThroughAndNothingIsRetried) {
  std::string url;
  {
    // The inner scope destroys the server but keeps its URL, so the request goes to an address
    // whose server is gone.
    FakeRoutingServer gone;
    url = gone.baseURL();
  }
  EXPECT_THROW(routes(ValhallaClient(url)), platform::net::TransportError);

  FakeRoutingServer server;
  Reply cut = FakeRoutingServer::reply(Fixture::oneLeg);
  cut.cutAfter = 10;
  server.serve(cut);
  EXPECT_THROW(routes(ValhallaClient(server.baseURL())), platform::net::TransportError);
  // A retry after the broken reply would show up here as a second request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ValhallaClientTest, CoordinatesJsonCannotHoldAreNeverSent) {
  FakeRoutingServer server;
  ValhallaClient client(server.baseURL());
  auto error = std::make_shared<std::exception_ptr>();
  auto done = std::make_shared<bool>(false);
  platform::Task::spawn([=]() -> platform::Async<void> {
    try {
      // JSON has no way to write NaN. The task is spawned by hand because routes() always sends
      // the fixed origin.
      co_await client.routes({std::nan(""), 0}, std::nullopt, destination);
    } catch (...) {
      *error = std::current_exception();
    }
    *done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return *done; }, 2min));
  EXPECT_TRUE(*error);
  // The error alone would not prove this: the request must fail before anything reaches the
  // server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ValhallaError, DecodesOnlyValhallaErrorBodies) {
  struct Case {
    std::string body;
    bool decodes;
  };
  // A body decodes when at least one of error_code and error is present, not null and of the right
  // type. An empty error text counts, and 442.0 passes as a whole number while 1.5 does not. Two
  // nulls count as neither being there, and text after the closing brace rejects the whole body.
  const Case cases[] = {
      {R"({"error_code": 171, "error": "No suitable edges", "status_code": 400})", true},
      {R"({"error": ""})", true},
      {R"({"error_code": 442})", true},
      {R"({"error_code": 442.0})", true},
      {R"({"error_code": null, "error": null})", false},
      {"{}", false},
      {R"({"status": "Bad Request"})", false},
      {R"({"error_code": "171"})", false},
      {R"({"error_code": 1.5})", false},
      {R"({"error": 5})", false},
      {"[]", false},
      {"", false},
      {"<html>401</html>", false},
      {R"({"error": "x"} trailing)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValhallaError::decode(c.body).has_value(), c.decodes) << c.body;
  auto error = ValhallaError::decode(R"({"error_code": 171, "error": "No suitable edges"})");
  EXPECT_EQ(error->error_code, 171);
  EXPECT_EQ(error->error, "No suitable edges");
}

}  // namespace
}  // namespace larkspire::car
