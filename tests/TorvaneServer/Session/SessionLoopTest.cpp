// The session's read loop: announcing the link, the replay guard, unknown messages, handler
// failures, datagrams, and how the loop ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "SessionFixture.h"

namespace torvane::server::testing {
namespace {

using Json = nlohmann::json;

class SessionLoop : public SessionFixture {};

TEST_F(SessionLoop, TcpLinkIsAnnouncedBeforeAnyMessageWithoutAName) {
  open();
  // Without a greeting the PING is answered with an error, which is enough: by then the loop has
  // started and the link has been announced.
  client->drainWithPing(1);
  auto announced = links();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_TRUE(announced[0].second);
  EXPECT_EQ(announced[0].first.state, LinkState::connected);
  EXPECT_EQ(announced[0].first.detail, "");
  EXPECT_EQ(announced[0].first.peer, session->peer());
  EXPECT_EQ(announced[0].first.medium, "tcp");
  EXPECT_EQ(announced[0].first.client, std::nullopt);
  EXPECT_TRUE(session->announced());
  EXPECT_EQ(session->who(), "an unnamed client");
}

TEST_F(SessionLoop, SequenceNumbersMustRise) {
  open();
  hello(5);
  // A number not above the last accepted one is dropped without a reply: the PING after it
  // (one above the last) is the only answer.
  struct Case {
    std::uint32_t seq, last;
  };
  // Each PING raises the last number for the next case: 5 is dropped after 5, PING 6 makes 6 the
  // last, PING 7 makes it 7, and 0 is then dropped too.
  for (Case c : {Case{5, 5}, Case{6, 6}, Case{0, 7}}) {
    client->send(Zavod::stateReq, c.seq);
    auto frames = client->drainWithPing(c.last + 1);
    ASSERT_EQ(frames.size(), 1u) << c.seq;
    EXPECT_EQ(frames[0].type, Zavod::pong);
    EXPECT_TRUE(logged(Log::Level::warning, "dropping replayed message type=12 seq=" + std::to_string(c.seq) +
                                                 " (last " + std::to_string(c.last) + ")"))
        << c.seq;
  }
}

// The last number starts at 0 and a PING must be above it, so 0 is dropped even as the first
// message, and the first reply to arrive is for 1.
TEST_F(SessionLoop, FirstMessageWithSeqZeroIsReplayed) {
  open();
  client->send(Zavod::ping, 0);
  client->send(Zavod::ping, 1);
  Frame reply = client->receive();
  EXPECT_EQ(reply.seq, 1u);
  EXPECT_TRUE(logged(Log::Level::warning, "dropping replayed message type=15 seq=0 (last 0)"));
}

TEST_F(SessionLoop, GreetingRestartsTheNumbering) {
  open();
  hello(1);
  client->send(Zavod::stateReq, 100);
  EXPECT_EQ(client->receive().type, Zavod::stateResp);
  // A lower number is still a greeting, and numbering goes on from it.
  hello(7);
  auto frames = client->drainWithPing(8);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, Zavod::pong);
  // The greeting brought the last number down from 100 to 7 and PING 8 raised it, so this 7 is a
  // replay and only PING 9 is answered.
  client->send(Zavod::stateReq, 7);
  frames = client->drainWithPing(9);
  ASSERT_EQ(frames.size(), 1u);
}

// These are real message types, so they pass the replay guard and use up their number before being
// refused: a PING with the same number is dropped and only the one after it is answered. Each
// round therefore takes two numbers.
TEST_F(SessionLoop, MessagesTheServerSendsAreUnknown) {
  open();
  hello(1);
  std::uint32_t seq = 2;
  for (std::uint16_t type : {Zavod::helloResp, Zavod::engineResp, Zavod::progress, Zavod::inferResp, Zavod::stateResp,
                             Zavod::error, Zavod::pong, Zavod::shutdownResp}) {
    client->send(type, seq);
    expectError(client->receive(), seq, "unknown_message", "type " + std::to_string(type));
    // The number was used up.
    client->send(Zavod::ping, seq);
    auto frames = client->drainWithPing(seq + 1);
    ASSERT_EQ(frames.size(), 1u) << type;
    seq += 2;
  }
  EXPECT_TRUE(logged(Log::Level::error, "unknown_message: type 2"));
}

// A number that is no message type is answered without regard to the replay guard: 3 is below the
// greeting's 10 and comes five times, yet each gets an error and the last number stays 10.
TEST_F(SessionLoop, NumbersThatAreNoMessageTypeAreAnsweredWhateverTheirSeq) {
  open();
  hello(10);
  for (std::uint16_t type : {0, 10, 11, 20, 65535}) {
    client->send(type, 3);
    expectError(client->receive(), 3, "unknown_message", "type " + std::to_string(type));
  }
  // lastSeq did not move: 11 is still fresh.
  auto frames = client->drainWithPing(11);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, Zavod::pong);
}

TEST_F(SessionLoop, RefusedEngineRequestIsAnErrorAndTheLinkStays) {
  open();
  client->sendJSON(Zavod::engineReq, 1, {{"sha256", std::string(64, 'A')}, {"nbytes", 5}});
  expectError(client->receive(), 1, "HostError", "model identity must be a lowercase SHA-256 digest");
  EXPECT_TRUE(logged(Log::Level::error, "handler failed: model identity must be a lowercase SHA-256 digest"));
  EXPECT_EQ(messages(Log::Level::error).size(), 1u) << "one failure, one line";
  client->sendJSON(Zavod::engineReq, 2, {{"sha256", shaA}, {"nbytes", -1}});
  expectError(client->receive(), 2, "HostError", "invalid model size or frame skip");
  // Neither refused request is stored, and the answer to the second shows that the link outlived
  // the first.
  EXPECT_EQ(session->pendingRequest(), std::nullopt);
}

TEST_F(SessionLoop, InterruptEndsAWaitingLoopPromptly) {
  open();
  client->drainWithPing(1);
  auto before = std::chrono::steady_clock::now();
  session->interrupt();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(endReason().empty());
  EXPECT_TRUE(client->closedByServer());
}

TEST_F(SessionLoop, PeerClosingEndsTheLoopWithTheLinkText) {
  open();
  client->drainWithPing(1);
  client->close();
  ended->wait();
  EXPECT_FALSE(endReason().empty());
  EXPECT_TRUE(logged(Log::Level::info, "link closed: " + endReason()));
}

// The engine request makes this the host's session; closing must clear that, or the host would go
// on holding a session whose link is gone.
TEST_F(SessionLoop, CloseDetachesTheSessionFromTheHost) {
  open();
  engineRequest(1, {{"sha256", shaA}, {"nbytes", 10}});
  EXPECT_EQ(host->withLock([](EngineHost::State& s) { return s.session.get(); }), session.get());
  stopSession();
  EXPECT_EQ(host->withLock([](EngineHost::State& s) { return s.session.get(); }), nullptr);
}

TEST_F(SessionLoop, UnaskedMessagesFromOtherThreadsCarrySeqZero) {
  int heard = 0;
  open([&](Session& s) { s.onMessage = [&] { ++heard; }; });
  // Called on the test's thread with no request to answer, hence seq 0. The fraction is rounded to
  // four decimals, 0.3333. NaN cannot be written as JSON, so that message keeps its type but
  // carries an empty object.
  session->progress("compile", 0.333333333, "compiling the vision part");
  session->progress("compile", std::nan(""), "a fraction that JSON cannot hold");
  session->engineUpdate();
  Frame progress = client->receive();
  EXPECT_EQ(progress.type, Zavod::progress);
  EXPECT_EQ(progress.seq, 0u);
  EXPECT_EQ(progress.json(), (Json{{"stage", "compile"}, {"frac", 0.3333}, {"msg", "compiling the vision part"}}));
  Frame unwritable = client->receive();
  EXPECT_EQ(unwritable.type, Zavod::progress);
  EXPECT_EQ(unwritable.json(), Json::object());
  Frame engine = client->receive();
  EXPECT_EQ(engine.type, Zavod::engineResp);
  EXPECT_EQ(engine.seq, 0u);
  EXPECT_EQ(engine.json()["state"], "none");
  stopSession();
  EXPECT_EQ(heard, 1);
  // Once the link is closed they are dropped without a word.
  session->progress("compile", 1, "done");
  session->engineUpdate();
}

// Datagrams reach handle() beside the loop; this session runs no loop.
class SessionDatagrams : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    client = std::make_unique<TestClient>(listener.port());
    // No loop thread is started, so handle() runs on the test's own thread, one message at a time,
    // and the replies can be read in order afterwards.
    session = std::make_shared<Session>(listener.accept(), host);
  }
  void deliver(std::uint16_t type, std::uint32_t seq, std::vector<std::uint8_t> body = {}) {
    // The final true marks the message as a datagram. `body` lives until deliver() returns, so the
    // bytes stay valid for the whole of handle().
    Message message{type, seq, 0, Bytes(body.data(), body.size()), true};
    session->handle(message);
  }
};

// PING and the state query get no reply, so the first answer is that of the frame, accepted with
// seq 0. Its empty body gives status 1 and not 2: readiness is checked before the length.
TEST_F(SessionDatagrams, OnlyInferenceIsServedAndWithoutTheReplayGuard) {
  deliver(Zavod::ping, 1);
  deliver(Zavod::stateReq, 2);
  deliver(Zavod::inferReq, 0);
  Frame reply = client->receive();
  EXPECT_EQ(reply.type, Zavod::inferResp);
  EXPECT_EQ(reply.seq, 0u);
  EXPECT_EQ(reply.word(1), 1u);  // not ready: no engine request
  deliver(11, 4);
  expectError(client->receive(), 4, "unknown_message", "type 11");
  EXPECT_EQ(messages(Log::Level::warning),
            std::vector<std::string>({"answering the frames of an unnamed client as not ready: it has asked for no model on this link"}))
      << "nothing dropped as replayed";
}

}  // namespace
}  // namespace torvane::server::testing
