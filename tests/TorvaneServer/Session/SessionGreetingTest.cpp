// The zavod's greeting: who it is, its link medium, the fresh conversation and the reply.
#include <gtest/gtest.h>

#include <thread>

#include "SessionFixture.h"

namespace torvane::server::testing {
namespace {

using Json = nlohmann::json;

// A real Session runs on its own thread over loopback TCP while these tests play the zavod's side:
// each sends greetings and checks the JSON reply, the identity and medium the session then
// reports, its log lines and the link events it raised. hello() returns once the reply is in, and
// the tests read the session's state and the event list only after that, so what a greeting
// changes must be in place before its reply goes out. One link can carry several greetings, each
// starting the conversation anew while the host's engine and pick stay.
class SessionGreeting : public SessionFixture {};

// The baseline: no hooks, model, fetcher or pick, so the optional members show their empty forms.
// The two datagram members are left out altogether rather than sent as null when the link makes no
// offer.
TEST_F(SessionGreeting, ReplyDescribesTheServer) {
  open();
  Json reply = hello(1, {{"client", {{"name", "dezove"}, {"nonce", 4711}}}});
  EXPECT_EQ(reply["protocol"], 3);
  EXPECT_EQ(reply["engine_state"], "none");
  EXPECT_EQ(reply["loaded"], nullptr);
  EXPECT_EQ(reply["frames_served"], 0);
  EXPECT_EQ(reply["cached_models"], Json::array());
  EXPECT_EQ(reply["telemetry"], Json::object());
  EXPECT_EQ(reply["sleep_after"], 0);
  EXPECT_EQ(reply["pick"], nullptr);
  EXPECT_EQ(reply["fetches"], false);
  EXPECT_EQ(reply["backend"], "fake");
  EXPECT_EQ(reply["runtime_version"], "1.0");
  EXPECT_EQ(reply["device"], "test");
  EXPECT_FALSE(reply.contains("frame_port"));
  EXPECT_FALSE(reply.contains("frame_token"));
  EXPECT_EQ(session->who(), "dezove/4711");
  EXPECT_TRUE(logged(Log::Level::info, "hello from dezove/4711 (seq 1)"));
}

// A missing, empty or non-string name becomes "client" and a missing nonce "?", while a client
// that is no object gives no identity at all. All cases share one session, so each greeting must
// also replace the identity the one before it left.
TEST_F(SessionGreeting, IdentityFromNameAndNonce) {
  struct Case {
    Json body;
    std::string who;
  };
  std::vector<Case> cases{
      {{{"client", {{"name", "dezove"}, {"nonce", "a1"}}}}, "dezove/a1"},
      {{{"client", {{"name", "dezove"}, {"nonce", 4711}}}}, "dezove/4711"},
      {{{"client", Json::object()}}, "client/?"},
      {{{"client", {{"name", ""}, {"nonce", "x"}}}}, "client/x"},
      {{{"client", {{"name", 12}, {"nonce", "x"}}}}, "client/x"},
      {{{"client", "dezove"}}, "an unnamed client"},
      {Json::object(), "an unnamed client"},
      // Control characters in the zavod's text are shown escaped in the log.
      {{{"client", {{"name", "dez\nove"}, {"nonce", "\x1b[2J"}}}}, "dez\\nove/\\x1b[2J"},
  };
  open();
  std::uint32_t seq = 1;
  for (const auto& c : cases) {
    hello(seq, c.body);
    EXPECT_EQ(session->who(), c.who) << c.body.dump();
    // The seq makes the line unique. Two cases end as "client/x" and two as "an unnamed client",
    // so without it a line from the earlier case would satisfy the later one.
    EXPECT_TRUE(logged(Log::Level::info, "hello from " + c.who + " (seq " + std::to_string(seq) + ")")) << c.body.dump();
    ++seq;
  }
}

// One body parses but is an array, the other does not parse. Both are answered and the link stays
// up, as the second exchange on it shows.
TEST_F(SessionGreeting, BodyThatIsNotAnObjectIsStillAGreeting) {
  open();
  client->sendText(Zavod::helloReq, 3, "[1, 2]");
  Frame reply = client->receive();
  EXPECT_EQ(reply.type, Zavod::helloResp);
  EXPECT_EQ(reply.json()["protocol"], 3);
  client->sendText(Zavod::helloReq, 4, "not json");
  EXPECT_EQ(client->receive().type, Zavod::helloResp);
  EXPECT_EQ(session->who(), "an unnamed client");
}

// The nonce alone tells two zavods with the same name apart. The second greeting names no link, so
// the medium learned from the first one stays.
TEST_F(SessionGreeting, AnotherNonceHandsTheSessionOver) {
  open({}, LinkDescription{LinkMedium::usb});
  hello(1, {{"client", {{"name", "dezove"}, {"nonce", "a1"}, {"link", {{"kind", "usb"}, {"usb_speed", "high-speed"}}}}}});
  EXPECT_EQ(session->medium(), LinkMedium::usb2);
  hello(2, {{"client", {{"name", "dezove"}, {"nonce", "b2"}}}});
  EXPECT_TRUE(logged(Log::Level::info, "session handed from dezove/a1 to dezove/b2"));
  EXPECT_EQ(session->medium(), LinkMedium::usb2);
  auto events = links();
  // One event from opening the link and one from the first greeting. The handover adds none,
  // because neither the name nor the medium in the event changed, only the nonce.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].second);
  EXPECT_EQ(events[0].first.medium, "usb");
  // The first greeting named the speed: an update, not a new announcement.
  EXPECT_FALSE(events[1].second);
  EXPECT_EQ(events[1].first.medium, "usb2");
  EXPECT_EQ(events[1].first.client, "dezove");
  // An empty greeting clears the name: another update.
  hello(3);
  EXPECT_TRUE(logged(Log::Level::info, "session handed from dezove/b2 to an unnamed client"));
  events = links();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].first.client, std::nullopt);
  EXPECT_EQ(events[2].first.medium, "usb2");
}

// A bare "usb" does not take away a known speed, and an unknown kind or a speed that is not text
// is ignored, but a different known kind replaces the medium: usb2 with "tcp" becomes tcp. A
// usable speed counts even beside an unknown kind, as with "cable".
TEST_F(SessionGreeting, MediumOnlyGetsMoreSpecific) {
  struct Case {
    std::optional<LinkMedium> start;
    Json link;
    std::optional<LinkMedium> after;
    bool update;
  };
  std::vector<Case> cases{
      {LinkMedium::usb3, {{"kind", "usb"}}, LinkMedium::usb3, false},
      {LinkMedium::usb, {{"kind", "cable"}, {"usb_speed", "super-speed-plus"}}, LinkMedium::usb3, true},
      {LinkMedium::usb, {{"kind", "usb"}, {"usb_speed", "full-speed"}}, LinkMedium::usb1, true},
      {LinkMedium::usb, {{"kind", "usb"}, {"usb_speed", 3}}, LinkMedium::usb, false},
      {LinkMedium::tcp, {{"kind", "usb"}}, LinkMedium::usb, true},
      {LinkMedium::usb2, {{"kind", "tcp"}}, LinkMedium::tcp, true},
      {LinkMedium::usb2, {{"kind", "wifi"}}, LinkMedium::usb2, false},
      {std::nullopt, "usb", std::nullopt, false},
  };
  for (const auto& c : cases) {
    open({}, LinkDescription{c.start});
    hello(1, {{"client", {{"link", c.link}}}});
    EXPECT_EQ(session->medium(), c.after) << c.link.dump();
    // Opening the link accounts for one event, so a second one means the greeting changed the
    // medium.
    EXPECT_EQ(links().size(), c.update ? 2u : 1u) << c.link.dump();
    // The session's thread is joined before the events are cleared, so no late event of this case
    // can be counted in the next.
    stopSession();
    std::lock_guard guard(eventsLock);
    linkEvents.clear();
  }
}

// Here the announcement waits for the first message. The greeting is taken in first, so a single
// fresh event already carries the name and the speed, with no update after it.
TEST_F(SessionGreeting, LinkThatConnectsAtItsFirstMessageAnnouncesTheGreeting) {
  open({}, LinkDescription{LinkMedium::usb, false});
  EXPECT_FALSE(session->announced());
  hello(1, {{"client", {{"name", "dezove"}, {"nonce", 1}, {"link", {{"kind", "usb"}, {"usb_speed", "super-speed"}}}}}});
  auto events = links();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].second);
  EXPECT_EQ(events[0].first.client, "dezove");
  EXPECT_EQ(events[0].first.medium, "usb3");
}

TEST_F(SessionGreeting, OtherFirstMessageAnnouncesWithoutAName) {
  int heard = 0;
  open([&](Session& s) { s.onMessage = [&] { ++heard; }; }, LinkDescription{std::nullopt, false});
  client->drainWithPing(1);
  auto events = links();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].second);
  EXPECT_EQ(events[0].first.client, std::nullopt);
  EXPECT_EQ(events[0].first.medium, std::nullopt);
  hello(2, {{"client", {{"name", "dezove"}}}});
  EXPECT_EQ(links().size(), 2u);
  // The session's thread writes the plain int, so it is joined before the read. The two messages
  // are the ping and the greeting.
  stopSession();
  EXPECT_EQ(heard, 2);
}

TEST_F(SessionGreeting, DatagramOfferIsInTheReply) {
  open({}, LinkDescription{LinkMedium::tcp, true, DatagramOffer{40123, 0xdeadbeef}});
  Json reply = hello(1);
  EXPECT_EQ(reply["frame_port"], 40123);
  EXPECT_EQ(reply["frame_token"], 0xdeadbeefu);
}

// The session's own state goes back to the start: frame count, engine state and pending request.
// What the host holds stays, so the reply says "none" for the state and still names the loaded
// model.
TEST_F(SessionGreeting, StartsAFreshConversationButKeepsTheEngine) {
  FakeStaging& staging = install(shaA);
  open();
  engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
  client->send(Zavod::inferReq, 2, frameBody(9, 0));
  EXPECT_EQ(client->receive().word(1), 0u);
  // A frame is counted only after its reply is out. The answered ping shows the session has moved
  // past the frame, so the count can be read.
  client->drainWithPing(3);
  EXPECT_EQ(session->frames(), 1);
  // Moves the host's clock on, so that lastSeenAt can equal the current time only if the greeting
  // itself refreshes it.
  manual.advance(30);

  Json reply = hello(1);
  EXPECT_EQ(reply["engine_state"], "none");
  EXPECT_EQ(reply["frames_served"], 0);
  EXPECT_EQ(reply["loaded"], shaA);
  EXPECT_EQ(session->frames(), 0);
  EXPECT_EQ(session->pendingRequest(), std::nullopt);
  EXPECT_EQ(staging.newClients, 1);
  EXPECT_EQ(host->withLock([](EngineHost::State& s) { return s.lastSeenAt; }), manual.now.load());
  // The pending request is gone: an upload needs a new engine request.
  client->send(Zavod::uploadChunk, 2, chunk(0, {}));
  expectError(client->receive(), 2, "no_model", "send ENGINE_REQ first");
}

// A host with telemetry and a sleep time.
class SessionTelemetry : public SessionFixture {
 protected:
  // The hooks are set in the constructor because SetUp() hands them to EngineHost::create(). The
  // sample's "frames_served" deliberately clashes with a member of the state reply.
  SessionTelemetry() {
    hooks.telemetry = [] { return Json{{"battery_level", 0.5}, {"frames_served", "from the hook"}}; };
    hooks.sleepAfter = 300;
  }
  // Waits without a time limit for the first sample, so the hook must return a non-empty object.
  void SetUp() override {
    SessionFixture::SetUp();
    // The host's clock stands still, so the first sample stays fresh.
    while (host->telemetry().read().empty()) std::this_thread::yield();
  }
};

// The greeting nests the sample under its own key, so the clashing member survives there. The
// state reply is flat, and the session's count of 0 replaces the hook's text.
TEST_F(SessionTelemetry, GreetingAndStateCarryTheSample) {
  open();
  Json reply = hello(1);
  EXPECT_EQ(reply["telemetry"], (Json{{"battery_level", 0.5}, {"frames_served", "from the hook"}}));
  EXPECT_EQ(reply["sleep_after"], 300);
  client->send(Zavod::stateReq, 2);
  // The state's own members are set over the sample's.
  EXPECT_EQ(client->receive().json(), (Json{{"battery_level", 0.5},
                                            {"frames_served", 0},
                                            {"engine_state", "none"},
                                            {"detail", ""},
                                            {"loaded", nullptr}}));
}

TEST_F(SessionTelemetry, FrameThatWantsStateCarriesTheSampleAsJson) {
  install(shaA);
  open();
  engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
  client->send(Zavod::inferReq, 2, frameBody(3, Zavod::wantState | Zavod::wantHidden));
  Frame reply = client->receive();
  ASSERT_EQ(reply.word(1), 0u);
  // The sample is the tail of the reply, from byte 60 to the end. It is the hook's object
  // unchanged, without the state's members laid over it.
  EXPECT_EQ(Json::parse(reply.body.begin() + 60, reply.body.end()), host->telemetry().read());
}

TEST_F(SessionGreeting, PicksAreMetAndTheStandingOneIsSent) {
  open();
  const std::string ref(40, 'c');
  Json reply = hello(1, {{"client", {{"name", "dezove"},
                                     {"pick", {{"sha256", shaA}, {"ref", ref}, {"name", "North Star"}, {"nbytes", 123},
                                               {"age_s", 10}}}}}});
  // The age counts on from the zavod's; storing the pick may take a moment.
  Json pick = reply["pick"];
  // The age keeps running between storing and replying, so it is checked as a range and then
  // removed before the exact comparison.
  EXPECT_GE(pick["age_s"].get<double>(), 10.0);
  EXPECT_LT(pick["age_s"].get<double>(), 15.0);
  pick.erase("age_s");
  EXPECT_EQ(pick, (Json{{"sha256", shaA}, {"ref", ref}, {"name", "North Star"}, {"nbytes", 123}, {"by", "zavod"}}));
  ASSERT_TRUE(host->picks().current());
  EXPECT_EQ(host->picks().current()->sha256, shaA);
  // A pick without a valid age is not considered; the stored pick stands.
  reply = hello(2, {{"client", {{"pick", {{"sha256", shaB}, {"nbytes", 5}, {"age_s", -1}}}}}});
  EXPECT_EQ(reply["pick"]["sha256"], shaA);
  EXPECT_EQ(reply["pick"]["by"], "zavod");
}

TEST_F(SessionGreeting, NoPickOnEitherSideIsNull) {
  open();
  EXPECT_EQ(hello(1, {{"client", {{"pick", "not an object"}}}})["pick"], nullptr);
}

TEST_F(SessionGreeting, FetchesWhenTheFetcherCan) {
  auto fetcher = std::make_shared<FakeFetcher>();
  host->setFetcher(fetcher);
  open();
  EXPECT_EQ(hello(1)["fetches"], true);
}

// The model file is already in the cache at the requested 100 bytes. Waiting for the jobs lets the
// build finish before the greeting asks what is there.
TEST_F(SessionGreeting, CachedModelsAreTheBuiltEngines) {
  putModel(shaB, std::string(100, 'm'));
  host->request(Request(shaB, 100, 2), nullptr);
  host->waitForJobs();
  open();
  Json reply = hello(1);
  EXPECT_EQ(reply["cached_models"], Json::array({shaB}));
  EXPECT_EQ(reply["loaded"], shaB);
}

}  // namespace
}  // namespace torvane::server::testing
