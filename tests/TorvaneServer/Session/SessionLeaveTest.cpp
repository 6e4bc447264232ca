// Ping, shutdown requests and the zavod's leave notice.
#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace torvane::server::testing {
namespace {

using Json = nlohmann::json;

const std::string noHello = "no hello on this connection; the server restarted or reopened the link since, so say hello again";

class SessionLeave : public SessionFixture {
 protected:
  std::vector<ShutdownRequestedHostEvent> shutdownEvents() {
    std::vector<ShutdownRequestedHostEvent> out;
    for (const auto& event : hostEvents()) {
      if (const auto* e = std::get_if<ShutdownRequestedHostEvent>(&event)) out.push_back(*e);
    }
    return out;
  }
  // The line that a LEAVE with `body` logs, from a session that greeted as dezove/4711. (Each
  // anew: a line like the last is otherwise only counted, as a zavod that comes back writes it.)
  std::string leaveLine(const std::string& body) {
    host->repeats().flush();
    client->sendText(Zavod::leave, ++seq, body);
    // LEAVE gets no reply to wait for; messages are handled in order, so once the PING is answered
    // the line has been logged.
    client->drainWithPing(++seq);
    auto lines = messages(Log::Level::warning);
    return lines.empty() ? "" : lines.back();
  }
  std::uint32_t seq = 1;
};

// Either a greeting or an engine request lets PING through: the first session never greets, yet
// after its request PING 3 gets an empty PONG.
TEST_F(SessionLeave, PingNeedsAGreetingOrAnEngineRequest) {
  open();
  client->send(Zavod::ping, 1);
  expectError(client->receive(), 1, "no_hello", noHello);
  engineRequest(2, {{"sha256", shaA}, {"nbytes", 5}});
  client->send(Zavod::ping, 3);
  Frame pong = client->receive();
  EXPECT_EQ(pong.type, Zavod::pong);
  EXPECT_EQ(pong.seq, 3u);
  EXPECT_TRUE(pong.body.empty());
  stopSession();

  open();
  hello(1);
  client->send(Zavod::ping, 2);
  EXPECT_EQ(client->receive().type, Zavod::pong);
}

// A reason that is missing or no string, or a body that is not JSON, counts as no reason. Each
// refused request still reaches the host as an event, with the newline intact; only the log line
// escapes it. Two equal lines in a row are both written, unlike LEAVE lines, whose repeats are
// counted.
TEST_F(SessionLeave, ShutdownWithoutAHookIsRefusedAndPassedOn) {
  open();
  struct Case {
    std::string body;
    std::string reason;
  };
  for (const auto& c : {Case{"{}", ""}, Case{R"({"reason": "thermal\nlimit"})", "thermal\nlimit"},
                        Case{R"({"reason": 5})", ""}, Case{"nonsense", ""}}) {
    client->sendText(Zavod::shutdownReq, ++seq, c.body);
    Frame reply = client->receive();
    EXPECT_EQ(reply.type, Zavod::shutdownResp);
    EXPECT_EQ(reply.seq, seq);
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"detail", "this server cannot power its device off"}}));
  }
  stopSession();
  auto events = shutdownEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].reason, "");
  EXPECT_EQ(events[1].reason, "thermal\nlimit");
  EXPECT_EQ(messages(Log::Level::warning),
            std::vector<std::string>({"shutdown requested by the client: no reason given",
                                      "shutdown requested by the client: thermal\\nlimit",
                                      "shutdown requested by the client: no reason given",
                                      "shutdown requested by the client: no reason given"}));
}

// A pinned reason becomes a sentence; other text is shown as sent, with control characters
// escaped. The match is case-sensitive, so "Lost" stays as it is. A reason that is no string, an
// empty body or an array gives "no reason given".
TEST_F(SessionLeave, LeaveLine) {
  struct Case {
    std::string body;
    std::string line;
  };
  const std::string who = "dezove/4711 is leaving: ";
  // Without `frames` no measurement is shown, not even `server_ms` or `over`. The percentiles need
  // p50, p99 and max together, and the hand-backs need both `drops` and `lags`. Counts are cut to
  // whole numbers, so 10.9 frames become 10 and 2.7 held become 2; true counts as 1, the string
  // "7" is ignored, and a zero `held` or `shadowed` is left out while a zero `lags` is not.
  std::vector<Case> cases{
      {R"({"reason": "lost", "frames": 1200, "span_s": 60.5, "p50_ms": 18.25, "p99_ms": 41.0, "max_ms": 77.5,
           "server_ms": 9.5, "over": 3, "held": 0, "drops": 1, "lags": 0})",
       who + "the zavod lost the link; the zavod measured 1200 frames in 60.5 s: whole frame p50 18.25 p99 41.0 max "
             "77.5 ms, server 9.5 ms, 3 over 50 ms; handed back for a lost link 1 and for lag 0 times this drive"},
      {R"({"reason": "behind"})", who + "dezove fell behind the large model"},
      {R"({"reason": "stopped"})", who + "dezove stopped"},
      {R"({"reason": "provisioned"})", who + "the provisioning run finished"},
      {R"({"reason": "Lost"})", who + "Lost"},
      {R"({"reason": "crashed", "drops": 2, "lags": 5})",
       who + "crashed; handed back for a lost link 2 and for lag 5 times this drive"},
      {R"({"reason": "crashed", "drops": 2})", who + "crashed"},
      {R"({"reason": 3})", who + "no reason given"},
      {"", who + "no reason given"},
      {"[1]", who + "no reason given"},
      {R"({"reason": "a\u001b[31mred"})", who + "a\\x1b[31mred"},
      {R"({"frames": 10, "held": 0, "shadowed": 0})", who + "no reason given; the zavod measured 10 frames"},
      {R"({"frames": 10.9, "held": 2.7, "shadowed": 4})",
       who + "no reason given; the zavod measured 10 frames, 2 held; 4 more ran with the small model driving"},
      {R"({"frames": true, "p50_ms": 1, "p99_ms": 2})", who + "no reason given; the zavod measured 1 frames"},
      {R"({"frames": 5, "p50_ms": 1, "p99_ms": 2, "max_ms": 3, "over": "7"})",
       who + "no reason given; the zavod measured 5 frames: whole frame p50 1.0 p99 2.0 max 3.0 ms"},
      {R"({"span_s": 4, "server_ms": 1, "over": 2})", who + "no reason given"},
  };
  open();
  hello(1, {{"client", {{"name", "dezove"}, {"nonce", 4711}}}});
  for (const auto& c : cases) EXPECT_EQ(leaveLine(c.body), c.line) << c.body;
}

// Each reason must survive the trip to text and back, and the list must match the pinned one in
// order as well as content, so a reason added, renamed or moved fails here.
TEST(LeaveReason, CasesAreThePinnedReasons) {
  std::vector<std::string> texts;
  for (LeaveReason reason : leaveReason::allCases) {
    texts.emplace_back(leaveReason::rawValue(reason));
    EXPECT_EQ(leaveReason::fromRaw(texts.back()), reason);
  }
  EXPECT_EQ(texts, Pinned::leaveReasons());
  EXPECT_EQ(leaveReason::fromRaw("Behind"), std::nullopt);
  EXPECT_EQ(leaveReason::fromRaw(""), std::nullopt);
}

// LEAVE is taken without a greeting. The session has no name to show; the `dezove` in the line
// belongs to the fixed sentence for this reason.
TEST_F(SessionLeave, UnnamedClientLeaving) {
  open();
  EXPECT_EQ(leaveLine(R"({"reason": "behind"})"), "an unnamed client is leaving: dezove fell behind the large model");
}

TEST_F(SessionLeave, LeaveAfterServedFramesAddsTheSummary) {
  install(shaA);
  open();
  hello(1, {{"client", {{"name", "dezove"}, {"nonce", 1}}}});
  engineRequest(2, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
  seq = 2;
  client->send(Zavod::inferReq, ++seq, frameBody(1, 0));
  client->receive();
  // Called for its effect: the PING inside it makes sure that the LEAVE has been handled and the
  // summary logged before the messages are read.
  leaveLine("{}");
  auto info = messages(Log::Level::info);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back().rfind("this session served 1 frames in ", 0), 0u) << info.back();
  EXPECT_EQ(info.back(), "this session served " + *session->summary());
}

}  // namespace
}  // namespace torvane::server::testing

namespace torvane::server::testing {
namespace {

// A host that can power off: the action waits on a gate the test opens.
class SessionPowerOff : public SessionFixture {
 protected:
  // The hook decides and the function it returns does the work; an empty function refuses. The
  // reason is noted before that choice, so refused requests are recorded too. The action blocks
  // until the gate opens, which lets a test look at the session while the power-off is under way.
  SessionPowerOff() {
    hooks.shutdown = [this](const std::string& reason) -> std::function<void()> {
      {
        std::lock_guard guard(eventsLock);
        asked.push_back(reason);
      }
      if (reason == "refuse") return {};
      return [this] {
        {
          std::lock_guard guard(eventsLock);
          ranOn = NamedThread::currentName();
        }
        started.release();
        gate.wait();
        finished.release();
      };
    };
  }
  void TearDown() override {
    // An action still waiting uses this object's members, so it must be let go before the
    // teardown, even when a test failed before opening the gate.
    gate.open();
    SessionFixture::TearDown();
  }

  std::vector<std::string> asked;
  std::string ranOn;
  Latch started, finished;
  Gate gate;
};

TEST_F(SessionPowerOff, AcceptsThenPowersOffBesideTheLoop) {
  open();
  client->sendJSON(Zavod::shutdownReq, 1, {{"reason", "parked"}});
  Frame reply = client->receive();
  EXPECT_EQ(reply.seq, 1u);
  EXPECT_EQ(reply.json(), (Json{{"ok", true}, {"detail", "powering off"}}));
  started.wait();
  // The session still serves while the machine powers off, and a second request starts nothing.
  client->sendJSON(Zavod::shutdownReq, 2, {{"reason", "again"}});
  EXPECT_EQ(client->receive().json()["ok"], true);
  EXPECT_EQ(client->drainWithPing(3).back().type, Zavod::error);  // no hello yet

  // Stopping the session does not wait for the action.
  session->interrupt();
  ended->wait();
  EXPECT_FALSE(finished.isReleased());
  gate.open();
  finished.wait();
  std::lock_guard guard(eventsLock);
  EXPECT_EQ(ranOn, "torvane-poweroff");
  EXPECT_EQ(asked, std::vector<std::string>({"parked", "again"}));
  // An accepted request is not passed on as a host event; a refused one is, as the next test
  // shows.
  EXPECT_TRUE(events.empty());
}

TEST_F(SessionPowerOff, HookWithoutAnActionRefuses) {
  open();
  client->sendJSON(Zavod::shutdownReq, 1, {{"reason", "refuse"}});
  EXPECT_EQ(client->receive().json(), (Json{{"ok", false}, {"detail", "this server cannot power its device off"}}));
  stopSession();
  ASSERT_EQ(hostEvents().size(), 1u);
  EXPECT_EQ(std::get<ShutdownRequestedHostEvent>(hostEvents()[0]).reason, "refuse");
  EXPECT_FALSE(started.isReleased());
}

// The link is set to fail on the shutdown reply. The action starts only after that reply has gone
// out, so here it never starts; the session ends and the host gets no event.
TEST_F(SessionPowerOff, ReplyThatCannotBeSentRunsNothing) {
  open({}, LinkDescription{LinkMedium::tcp, true, std::nullopt, Wire::Msg::shutdownResp});
  client->sendJSON(Zavod::shutdownReq, 1, {{"reason", "parked"}});
  ended->wait();
  EXPECT_EQ(endReason(), "the link broke while sending");
  EXPECT_FALSE(started.isReleased());
  EXPECT_TRUE(hostEvents().empty());
}

}  // namespace
}  // namespace torvane::server::testing
