// A served frame allocates nothing on the session's thread: over a real loopback link, with the
// real staging of the tiny queued model, whole frames and frames the staging starts on while
// they come in.
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "SessionFixture.h"
#include "TorvaneServer/Wire/WireTestSupport.h"
#include "support/CountedAllocations.h"

namespace torvane::server::testing {
namespace {

class SessionAllocations : public SessionFixture {};

TEST_F(SessionAllocations, AServedFrameAllocatesNothingOnTheSessionThread) {
  const ModelSpec spec = tinySpec(shaA, 100, 2);
  auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
  auto loaded = std::make_shared<Loaded>(Loaded{shaA, spec, engine, Staging::forModel(spec, engine)});
  host->withLock([&](EngineHost::State& state) { state.loaded = loaded; });
  open([](Session& s) { s.onMessage = [] { testing_support::allocations::countOnly(std::this_thread::get_id()); }; },
       LinkDescription{LinkMedium::tcp});
  engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});

  std::uint32_t seq = 1;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(spec.inferReqBytes()), 3);
  // Whole, or in two pieces with the session told of the first before the second is sent.
  auto serveOne = [&](bool inPieces) {
    const std::uint32_t at = ++seq;
    body[0] = static_cast<std::uint8_t>(at);
    body[4] = static_cast<std::uint8_t>(at % 3 == 0 ? Zavod::wantHidden : 0);
    if (!inPieces) {
      client->send(Zavod::inferReq, at, body);
    } else {
      sendInTwo(testing::frame(Zavod::inferReq, at, 0, body), Wire::headerSize + 8 + 5);
      if (HasFatalFailure()) return;
    }
    Frame reply = client->receive();
    ASSERT_EQ(reply.seq, at);
    ASSERT_EQ(reply.word(1), 0u);  // ok
  };
  // The first frames may size what later frames reuse.
  for (int i = 0; i < 4; ++i) serveOne(i % 2 == 1);
  const std::int64_t before = testing_support::allocations::count();
  for (int i = 0; i < 40; ++i) {
    serveOne(i % 2 == 1);
    if (HasFatalFailure()) return;
  }
  // The session counts a frame once its reply is out, so the last reply can arrive before its
  // frame is counted: wait for the count before reading the allocations.
  EXPECT_TRUE(eventually([&] { return session->frames() == 44; })) << session->frames() << " frames counted";
  EXPECT_EQ(testing_support::allocations::count() - before, 0) << "heap allocations on the session's thread over 40 frames";
}

}  // namespace
}  // namespace torvane::server::testing
