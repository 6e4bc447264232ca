/*
 * Runs a session on its own thread while the test plays the zavod's side over loopback. SetUp
 * builds the log sink, cache and host, open() adds a connected client and the serving thread, and
 * TearDown takes them down in the reverse sense: session first, then host, then sink. What the
 * background threads report is collected in lists that the tests read as copies, the log lines
 * under one mutex and the events and end reason under another.
 */
#pragma once
// A session served on its own thread over a real loopback TCP link, against a real engine host
// with the fake backend, with a test client on the zavod's side and the server's log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "HostFakes.h"
#include "TestClient.h"
#include "TorvaneServer/Latch.h"
#include "TorvaneServer/NamedThread.h"
#include "TorvaneServer/ServerLog.h"
#include "TorvaneServer/Session.h"
#include "TorvaneServer/Staging.h"
#include "TorvaneServer/TCPListener.h"
#include "support/TempFolder.h"

namespace torvane::server::testing {

// 16 + 48 = 64 characters, the length of a SHA-256 in hex. The leading letters differ, so the two
// can be told apart even when cut short.
inline const std::string shaA = std::string(16, 'a') + std::string(48, '1');
inline const std::string shaB = std::string(16, 'b') + std::string(48, '2');

// A staging whose layout and failures the test sets; it counts what the session asks of it.
class FakeStaging final : public FrameStaging {
 public:
  FrameLayout layoutValue;
  std::function<void()> onStage;
  // Plain ints without a lock, so a test must read them when no other thread can be inside a call.
  int resets = 0, newClients = 0, stages = 0, keeps = 0;

  const FrameLayout& layout() const override { return layoutValue; }
  void reset() override { ++resets; }
  void newClient() override { ++newClients; }
  void stage(const std::uint8_t*, const std::uint8_t*) override {
    // Counted before the callback runs, so onStage sees the current call included, and a call
    // whose callback throws still counts.
    ++stages;
    if (onStage) onStage();
  }
  void keep(const void*, ElementType) override { ++keeps; }
};

struct LogLine {
  Log::Level level;
  std::string category;
  std::string message;
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture and may be called from other threads, hence the lock here and
    // the reset of the sink in TearDown.
    Log::setSink([this](Log::Level level, const std::string& category, const std::string& message) {
      std::lock_guard guard(logLock);
      logLines.push_back({level, category, message});
    });
    backend = std::make_shared<FakeBackend>();
    cache = std::make_shared<ServerCache>(folder.path(), backend);
    host = EngineHost::create(cache, hooks, manual.clock());
    host->subscribe([this](const HostEvent& event) {
      std::lock_guard guard(eventsLock);
      events.push_back(event);
    });
  }

  void TearDown() override {
    // The session thread uses the host and this fixture, so it is joined before either is torn
    // down. The sink goes last, so that lines logged during the shutdown still have somewhere to
    // go.
    stopSession();
    host->close();
    Log::setSink(nullptr);
  }

  // Connects a client and serves it with a new session on a thread of its own. `prepare` runs
  // on the session before its loop starts.
  void open(std::function<void(Session&)> prepare = {}) {
    // Connecting before accepting works on one thread because the kernel completes the TCP
    // handshake for a listening socket.
    client = std::make_unique<TestClient>(listener.port());
    auto link = listener.accept();
    ASSERT_TRUE(link);
    session = std::make_shared<Session>(link, host);
    // Set before prepare() runs, so prepare() may replace it, and before the thread starts, so the
    // session cannot miss it.
    session->onLink = [this](const LinkEvent& event, bool fresh) {
      std::lock_guard guard(eventsLock);
      linkEvents.emplace_back(event, fresh);
    };
    if (prepare) prepare(*session);
    ended = std::make_shared<Latch>();
    // The lambda shares ownership of the session and the latch, but holds the fixture by bare
    // pointer: the thread must be joined before the fixture dies.
    thread = NamedThread("torvane-session", [this, s = session, done = ended] {
      std::string why = s->serveForever();
      s->close();
      {
        std::lock_guard guard(eventsLock);
        reason = why;
      }
      // Released after the reason is stored and the session closed, so a test that has waited on
      // the latch reads the final reason.
      done->release();
    });
  }

  void stopSession() {
    if (session) session->interrupt();
    thread.join();
  }

  // Installs a loaded engine whose staging the test controls; the model asks for frame skip 2.
  FakeStaging& install(const std::string& sha, FrameLayout layout, std::int64_t frameSkip = 2) {
    auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
    auto staging = std::make_unique<FakeStaging>();
    staging->layoutValue = std::move(layout);
    // Taken before the staging is moved into Loaded. The reference stays good just as long as
    // something, such as the host's state, keeps that Loaded alive.
    FakeStaging& raw = *staging;
    auto loaded = std::make_shared<Loaded>(Loaded{sha, tinySpec(sha, 100, frameSkip), engine, std::move(staging)});
    host->withLock([&](EngineHost::State& state) { state.loaded = loaded; });
    installedEngine = engine;
    return raw;
  }

  void putModel(const std::string& sha, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // The content is not checked against the sha.
    std::ofstream(cache->modelPath(sha), std::ios::binary) << content;
  }

  std::vector<std::string> messages(Log::Level level) {
    std::lock_guard guard(logLock);
    std::vector<std::string> out;
    for (const auto& line : logLines) {
      if (line.level == level && line.category == "session") out.push_back(line.message);
    }
    return out;
  }
  bool logged(Log::Level level, const std::string& message) {
    auto lines = messages(level);
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  std::vector<HostEvent> hostEvents() {
    std::lock_guard guard(eventsLock);
    return events;
  }
  std::vector<std::pair<LinkEvent, bool>> links() {
    std::lock_guard guard(eventsLock);
    return linkEvents;
  }
  std::string endReason() {
    std::lock_guard guard(eventsLock);
    return reason;
  }

  nlohmann::json hello(std::uint32_t seq, const nlohmann::json& body = nlohmann::json::object()) {
    client->sendJSON(Zavod::helloReq, seq, body);
    Frame reply = client->receive();
    EXPECT_EQ(reply.type, Zavod::helloResp);
    EXPECT_EQ(reply.seq, seq);
    return reply.json();
  }
  nlohmann::json engineRequest(std::uint32_t seq, const nlohmann::json& body) {
    client->sendJSON(Zavod::engineReq, seq, body);
    Frame reply = client->receive();
    EXPECT_EQ(reply.type, Zavod::engineResp);
    EXPECT_EQ(reply.seq, seq);
    return reply.json();
  }
  // An ERROR with this seq, code and detail.
  void expectError(const Frame& frame, std::uint32_t seq, const std::string& code, const std::string& detail) {
    EXPECT_EQ(frame.type, Zavod::error);
    EXPECT_EQ(frame.seq, seq);
    // Compares the whole object, so an extra key fails as well.
    EXPECT_EQ(frame.json(), (nlohmann::json{{"error", code}, {"detail", detail}}));
  }

  // Declared first and so destroyed last, after the cache and host that were built on its path.
  testing_support::TempFolder folder;
  ManualClock manual;
  ServerHooks hooks;
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  // Port 0 lets the kernel pick a free port, which open() then asks for.
  TCPListener listener{"127.0.0.1", 0};
  std::unique_ptr<TestClient> client;
  std::shared_ptr<Session> session;
  std::shared_ptr<Latch> ended;
  NamedThread thread;
  std::shared_ptr<FakeEngine> installedEngine;

  std::mutex logLock;
  std::vector<LogLine> logLines;
  std::mutex eventsLock;
  std::vector<HostEvent> events;
  std::vector<std::pair<LinkEvent, bool>> linkEvents;
  std::string reason;
};

}  // namespace torvane::server::testing
