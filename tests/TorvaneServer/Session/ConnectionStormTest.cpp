// The listening server's memory under storms of loopback connections: it is given back once the
// connections are gone, and the link that comes after the storm still serves frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "ServerTestSupport.h"
#include "SessionFixture.h"

namespace torvane::server::testing {
namespace {

// This process's resident memory in bytes.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class ConnectionStorm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of connections: their log lines are dropped.
    Log::setSink([](Log::Level, const std::string&, const std::string&) {});
    Server::Timing timing;
    timing.tickInterval = 3600;
    server = Server::create(loopbackListening(folder / "cache"), backend, nullptr, hooks, timing);
    server->start();
    ASSERT_TRUE(server->port());
    port = *server->port();
  }
  void TearDown() override {
    server->shutdown();
    server->join();
    Log::setSink(nullptr);
  }

  // Opens `count` connections at once; the newest is answered (so every one of them was taken
  // over in turn), then all of them close and the server is left without a link.
  void burst(int count) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<TestClient>(port));
    clients.back()->send(Zavod::ping, 1);
    EXPECT_EQ(clients.back()->receive().type, Zavod::error);
    clients.clear();
    ASSERT_TRUE(eventually([&] { return server->currentLink().state == LinkState::disconnected; }));
  }
  // Waits until every session of the storms has ended, its thread and what it held gone.
  void sessionsEnded() {
    ASSERT_TRUE(eventually([] { return threadsNamed("torvane-session") == 0; })) << "a session thread is left";
  }

  testing_support::TempFolder folder{"connection-storm"};
  ServerHooks hooks;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<Server> server;
  std::uint16_t port = 0;
};

TEST_F(ConnectionStorm, MemoryStaysFlatAndTheNextLinkServesFrames) {
  constexpr int bursts = 100, connections = 50;
  burst(connections);
  sessionsEnded();
  const std::int64_t afterFirst = residentBytes();
  for (int i = 1; i < bursts; ++i) {
    burst(connections);
    if (HasFatalFailure()) return;
  }
  sessionsEnded();
  const std::int64_t afterAll = residentBytes();
  RecordProperty("resident_after_first_burst_kib", std::to_string(afterFirst / 1024));
  RecordProperty("resident_after_all_bursts_kib", std::to_string(afterAll / 1024));
  EXPECT_LE(afterAll, afterFirst + afterFirst / 10)
      << "resident " << afterFirst / 1024 << " KiB after the first burst, " << afterAll / 1024 << " KiB after "
      << bursts;

  // A loaded model whose frames are 16 bytes and whose driving output is 10 floats.
  auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
  auto staging = std::make_unique<FakeStaging>();
  staging->layoutValue.requestBytes = 16;
  staging->layoutValue.warpedBytes = 4;
  staging->layoutValue.outputCount = 10;
  staging->layoutValue.outputType = ElementType::float_;
  staging->layoutValue.output = engine->output("outputs");
  auto loaded = std::make_shared<Loaded>(Loaded{shaA, tinySpec(shaA, 100, 2), engine, std::move(staging)});
  server->host()->withLock([&](EngineHost::State& state) { state.loaded = loaded; });

  TestClient client(port);
  client.sendJSON(Zavod::engineReq, 1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
  ASSERT_EQ(client.receive().type, Zavod::engineResp);
  for (std::uint32_t frame = 1; frame <= 3; ++frame) {
    std::vector<std::uint8_t> body(16, 0);
    body[0] = static_cast<std::uint8_t>(frame);
    client.send(Zavod::inferReq, 1 + frame, body);
    Frame reply = client.receive();
    EXPECT_EQ(reply.type, Zavod::inferResp);
    EXPECT_EQ(reply.seq, 1 + frame);
    EXPECT_EQ(reply.word(0), frame);
  }
  // A frame is counted just after its reply went out.
  EXPECT_TRUE(eventually([&] { return server->framesServed() == 3; }));
}

}  // namespace
}  // namespace torvane::server::testing
