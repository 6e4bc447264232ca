#pragma once
// A session served on its own thread over a real loopback TCP link, against a real engine host
// with the fake backend, with a test client on the zavod's side and the server's log lines.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/TorvaneHostFakes.h"
#include "fakes/TorvaneTestClient.h"
#include "TorvaneServer/Base/Latch.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/Staging.h"
#include "TorvaneServer/Session/Session.h"
#include "TorvaneServer/Wire/TCPListener.h"
#include "support/TempFolder.h"

namespace torvane::server::testing {

inline const std::string shaA = std::string(16, 'a') + std::string(48, '1');
inline const std::string shaB = std::string(16, 'b') + std::string(48, '2');

// A staging whose layout and failures the test sets; it counts what the session asks of it.
class FakeStaging final : public FrameStaging {
 public:
  FrameLayout layoutValue;
  std::function<void()> onStage;
  int resets = 0, newClients = 0, stages = 0, keeps = 0;
  // Each prestage() call as (arrival, bytes in), and the arrival each stage() was given.
  std::vector<std::pair<std::uint64_t, std::int64_t>> prestages;
  std::vector<std::uint64_t> stagedArrivals;

  const FrameLayout& layout() const override { return layoutValue; }
  void reset() override { ++resets; }
  void newClient() override { ++newClients; }
  void stage(const std::uint8_t*, const std::uint8_t*, std::uint64_t arrival) override {
    ++stages;
    stagedArrivals.push_back(arrival);
    if (onStage) onStage();
  }
  void prestage(std::uint64_t arrival, const std::uint8_t*, std::int64_t arrived) override {
    prestages.emplace_back(arrival, arrived);
  }
  void keep(const void*, ElementType) override { ++keeps; }
};

// A real TCP link that describes itself as another kind of link would.
class DescribedLink final : public MessageLink {
 public:
  DescribedLink(std::shared_ptr<MessageLink> inner, std::optional<LinkMedium> medium, bool connectsOnOpen,
                std::optional<DatagramOffer> offer, std::optional<Wire::Msg> failing)
      : inner_(std::move(inner)), medium_(medium), connectsOnOpen_(connectsOnOpen), offer_(offer), failing_(failing) {}
  std::string peer() const override { return inner_->peer(); }
  std::optional<LinkMedium> medium() const override { return medium_; }
  bool connectsOnOpen() const override { return connectsOnOpen_; }
  Message recv() override { return inner_->recv(); }
  void watchArrivals(ArrivalWatcher watcher) override {
    if (!watcher) return inner_->watchArrivals({});
    inner_->watchArrivals([this, watcher = std::move(watcher)](const Wire::Header& header, Bytes arrived) {
      arrivalsTold.fetch_add(1);
      watcher(header, arrived);
    });
  }
  void sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) override {
    if (type == failing_) throw LinkError::closed("the link broke while sending");
    inner_->sendParts(type, seq, parts, flags);
  }
  void shutdown() override { inner_->shutdown(); }
  void close() override { inner_->close(); }
  std::optional<DatagramOffer> offerDatagrams() override { return offer_; }

  // How often the session's watcher was told of a message still coming in.
  std::atomic<int> arrivalsTold{0};

 private:
  std::shared_ptr<MessageLink> inner_;
  std::optional<LinkMedium> medium_;
  bool connectsOnOpen_;
  std::optional<DatagramOffer> offer_;
  std::optional<Wire::Msg> failing_;
};

struct LinkDescription {
  explicit LinkDescription(std::optional<LinkMedium> medium, bool connectsOnOpen = true,
                           std::optional<DatagramOffer> offer = std::nullopt,
                           std::optional<Wire::Msg> failing = std::nullopt)
      : medium(medium), connectsOnOpen(connectsOnOpen), offer(offer), failing(failing) {}
  std::optional<LinkMedium> medium;
  bool connectsOnOpen;
  std::optional<DatagramOffer> offer;
  std::optional<Wire::Msg> failing;  // sends of this type fail as a broken link
};

struct LogLine {
  Log::Level level;
  std::string category;
  std::string message;
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setSink([this](Log::Level level, const std::string& category, const std::string& message) {
      std::lock_guard guard(logLock);
      logLines.push_back({level, category, message});
    });
    backend = std::make_shared<FakeBackend>();
    cache = std::make_shared<ServerCache>(cacheRoot(), backend);
    host = EngineHost::create(cache, hooks, manual.clock());
    host->subscribe([this](const HostEvent& event) {
      std::lock_guard guard(eventsLock);
      events.push_back(event);
    });
  }

  void TearDown() override {
    stopSession();
    if (host) host->close();
    Log::setSink(nullptr);
  }

  // Where the cache lives (a folder of the test's own unless a fixture says otherwise).
  virtual std::filesystem::path cacheRoot() const { return folder.path(); }

  // Connects a client and serves it with a new session on a thread of its own. `prepare` runs
  // on the session before its loop starts; `described` makes the link look like another kind.
  void open(std::function<void(Session&)> prepare = {}, std::optional<LinkDescription> described = std::nullopt) {
    client = std::make_unique<TestClient>(listener.port());
    std::shared_ptr<MessageLink> link = listener.accept();
    ASSERT_TRUE(link);
    describedLink.reset();
    if (described) {
      describedLink = std::make_shared<DescribedLink>(link, described->medium, described->connectsOnOpen,
                                                      described->offer, described->failing);
      link = describedLink;
    }
    session = std::make_shared<Session>(link, host);
    session->onLink = [this](const LinkEvent& event, bool fresh) {
      std::lock_guard guard(eventsLock);
      linkEvents.emplace_back(event, fresh);
    };
    if (prepare) prepare(*session);
    ended = std::make_shared<Latch>();
    thread = NamedThread("torvane-session", [this, s = session, done = ended] {
      std::string why = s->serveForever();
      s->close();
      {
        std::lock_guard guard(eventsLock);
        reason = why;
      }
      done->release();
    });
  }

  void stopSession() {
    if (session) session->interrupt();
    thread.join();
  }

  // Installs a loaded engine whose staging the test controls, for frame skip 2. Its frames are
  // 16 bytes (8 of head, 4 warped, 4 packed) and its driving output is 10 floats with the
  // hidden state at 8..10; `tweak` changes that layout.
  FakeStaging& install(const std::string& sha, std::function<void(FrameLayout&)> tweak = {}) {
    auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
    auto staging = std::make_unique<FakeStaging>();
    FrameLayout& layout = staging->layoutValue;
    layout.requestBytes = frameBytes;
    layout.warpedBytes = 4;
    layout.outputCount = 10;
    layout.outputType = ElementType::float_;
    layout.output = engine->output("outputs");
    layout.hidden = IndexRange{8, 10};
    if (tweak) tweak(layout);
    FakeStaging& raw = *staging;
    auto loaded = std::make_shared<Loaded>(Loaded{sha, tinySpec(sha, 100, 2), engine, std::move(staging)});
    host->withLock([&](EngineHost::State& state) { state.loaded = loaded; });
    installedEngine = engine;
    return raw;
  }
  // The driving output buffer of the installed engine.
  float* outputs() { return static_cast<float*>(const_cast<void*>(installedEngine->output("outputs"))); }

  // An INFER_REQ body of `bytes` bytes: frame id, flags, then zeros.
  static std::vector<std::uint8_t> frameBody(std::uint32_t frameID, std::uint32_t flags,
                                             std::size_t bytes = frameBytes) {
    std::vector<std::uint8_t> body(std::max<std::size_t>(bytes, 8), 0);
    for (int i = 0; i < 4; ++i) {
      body[i] = static_cast<std::uint8_t>(frameID >> (8 * i));
      body[4 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
    }
    body.resize(bytes);
    return body;
  }
  static constexpr std::size_t frameBytes = 16;

  void putModel(const std::string& sha, const std::string& content) {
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
  // Writes `bytes` in two pieces: the first `first` bytes, then, once the session has been told
  // of them as a message still coming in, the rest. Needs the link open() described.
  void sendInTwo(const std::vector<std::uint8_t>& bytes, std::size_t first) {
    const int told = describedLink->arrivalsTold.load();
    ASSERT_EQ(::send(client->fd(), bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    for (int i = 0; i < 5000 && describedLink->arrivalsTold.load() == told; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(describedLink->arrivalsTold.load(), told) << "the session was never told of the first piece";
    ASSERT_EQ(::send(client->fd(), bytes.data() + first, bytes.size() - first, MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size() - first));
  }
  // An ERROR with this seq, code and detail.
  void expectError(const Frame& frame, std::uint32_t seq, const std::string& code, const std::string& detail) {
    EXPECT_EQ(frame.type, Zavod::error);
    EXPECT_EQ(frame.seq, seq);
    EXPECT_EQ(frame.json(), (nlohmann::json{{"error", code}, {"detail", detail}}));
  }

  testing_support::TempFolder folder;
  ManualClock manual;
  ServerHooks hooks;
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  TCPListener listener{"127.0.0.1", 0};
  std::unique_ptr<TestClient> client;
  std::shared_ptr<Session> session;
  std::shared_ptr<DescribedLink> describedLink;  // the session's link when open() was given a description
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
