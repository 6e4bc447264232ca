/*
 * Drives real servers over loopback sockets, with a fake engine backend and a clock moved by hand.
 * The fixture wires each server to a recorder of log lines and host events and to a pause function
 * that notes the requested length and returns a short one. A test builds a server with make(),
 * starts it, plays the zavod through a Device or a TCPListener, polls until the expected state is
 * reached, and then compares lines, link states and pauses. Server threads write the recorded
 * data, so the helpers copy it out under locks. TearDown() stops and joins each server made.
 */
#include "TorvaneServer/Session/Server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "fakes/TorvaneHostFakes.h"
#include "ServerTestSupport.h"
#include "TorvaneServer/Session/Session.h"
#include "TorvaneServer/Wire/TCPListener.h"
#include "TorvaneServer/Wire/TCPTransport.h"
#include "support/TempFolder.h"

#include <sys/socket.h>
#include <netinet/in.h>

using namespace torvane::server;
using namespace torvane::server::testing;
using torvane::LinkEvent;
using torvane::LinkState;
using torvane::StatsEvent;

namespace {

// The server's log lines ("server" category) and the host events it emits.
struct Recorder {
  // Server threads append while the test reads. It is mutable so that the const readers can lock
  // it.
  mutable std::mutex lock;
  std::vector<std::string> lines;
  std::vector<LinkEvent> links;
  std::vector<StatsEvent> stats;

  Recorder() {
    Log::setSink([this](Log::Level level, const std::string& category, const std::string& message) {
      if (category != "server") return;
      std::lock_guard g(lock);
      // The level's name goes in front, so tests match prefixes such as "INFO listening on" or
      // "WARNING cannot listen yet".
      lines.push_back(Log::name(level) + " " + message);
    });
  }
  ~Recorder() { Log::setSink(nullptr); }

  // Must be called before the server starts, or its first link events are missed. Event kinds
  // other than link and statistics are passed over.
  void listen(EngineHost& host) {
    host.subscribe([this](const HostEvent& event) {
      std::lock_guard g(lock);
      if (auto* link = std::get_if<LinkEvent>(&event)) links.push_back(*link);
      if (auto* s = std::get_if<StatsEvent>(&event)) stats.push_back(*s);
    });
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard g(lock);
    // rfind(prefix, 0) can match at position 0 alone, which makes this a starts-with test. Text
    // that varies, such as a system error at the end of a line, does not matter.
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool has(const std::string& prefix) const { return count(prefix) > 0; }
  // Returns the order in which link states were published, as a copy that later events cannot
  // change under the caller.
  std::vector<LinkState> states() const {
    std::lock_guard g(lock);
    std::vector<LinkState> out;
    for (const auto& l : links) out.push_back(l.state);
    return out;
  }
  std::vector<LinkEvent> linkEvents() const {
    std::lock_guard g(lock);
    return links;
  }
  std::vector<std::string> allLines() const {
    std::lock_guard g(lock);
    return lines;
  }
};

// The zavod's end of a TCP link.
struct Device {
  std::shared_ptr<TCPTransport> link;

  // The receive timeout bounds next(), so a server that says nothing does not block the test for
  // good.
  explicit Device(std::shared_ptr<TCPTransport> l) : link(std::move(l)) { link->setReceiveTimeout(5); }
  static Device connect(std::uint16_t port) { return Device(TCPTransport::connect("127.0.0.1", port, 2.0)); }

  void send(Wire::Msg type, std::uint32_t seq, const platform::json::Value& body = platform::json::Value::object()) {
    link->sendJSON(type, seq, body);
  }
  // The next message's type, or nullopt once the server closed the link.
  std::optional<std::uint16_t> next() {
    try {
      return link->recv().msgType;
    } catch (const LinkError&) {
      return std::nullopt;
    }
  }
};

// Holds what the servers use: backend, clock, hooks and recorder. Tests set `hooks` before make(),
// which passes them on.
struct ServerFixture : ::testing::Test {
  testing_support::TempFolder folder{"server-test"};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  ManualClock manual;
  Recorder recorder;
  std::mutex pausesLock;
  std::vector<double> pauses;
  ServerHooks hooks;
  // Runs on the pausing thread with the number of pauses so far.
  std::function<void(std::size_t)> onPause;

  Server::Configuration listening() { return loopbackListening(folder / "cache"); }
  // Listening is off, so a link on such a server can only come from dialling.
  Server::Configuration dialling(std::uint16_t port) {
    auto c = listening();
    c.listen = false;
    c.dial = DialTarget("127.0.0.1", port);
    return c;
  }
  Server::Timing timing() {
    Server::Timing t;
    t.clock = manual.clock();
    t.tickInterval = 3600;  // the tests tick by hand
    t.pause = [this](double seconds) {
      // The count is taken under the lock, but `onPause` runs after it is released. A callback may
      // therefore call pausesSoFar() without deadlocking, and it sees the pause that triggered it.
      std::size_t count = 0;
      {
        std::lock_guard g(pausesLock);
        pauses.push_back(seconds);
        count = pauses.size();
      }
      if (onPause) onPause(count);
      // The short answer replaces the requested wait, so back-off and dial intervals pass quickly
      // while `pauses` keeps their real lengths.
      return 0.002;
    };
    return t;
  }
  // Subscribes the recorder before the caller can start the server, and keeps a reference so that
  // TearDown() stops it even when an assertion ends the test early.
  std::shared_ptr<Server> make(Server::Configuration c, std::shared_ptr<GadgetSource> gadget = nullptr) {
    auto server = Server::create(std::move(c), backend, std::move(gadget), hooks, timing());
    recorder.listen(*server->host());
    servers.push_back(server);
    return server;
  }
  std::vector<double> pausesSoFar() {
    std::lock_guard g(pausesLock);
    return pauses;
  }
  void TearDown() override {
    for (auto& s : servers) {
      s->shutdown();
      s->join();
    }
  }
  std::vector<std::shared_ptr<Server>> servers;
};

// Shuts down this process's listening socket on `port`, as if the system took it away.
bool dropListeningSocket(std::uint16_t port) {
  // Looks through the process's open descriptors for the listening IPv4 socket on the port and
  // shuts it down without closing it. The descriptor stays with its owner, whose accept call then
  // fails as it would on a lost socket.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t optionSize = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) continue;
    // Accepted connections share the listener's local port, so the port alone would not tell them
    // apart. SO_ACCEPTCONN is set on listening sockets only.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionSize) != 0 || !listening) continue;
    if (ntohs(address.sin_port) != port) continue;
    return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

bool isConnected(const std::shared_ptr<Server>& server) { return server->currentLink().state == LinkState::connected; }

// A link other than `peer` is connected.
bool servesAnotherPeer(const std::shared_ptr<Server>& server, const std::string& peer) {
  // State and peer are read from one copy. Two calls to currentLink() could mix the old link with
  // the new one.
  auto link = server->currentLink();
  return link.state == LinkState::connected && link.peer != peer;
}

}  // namespace

TEST(DialTarget, ParsesHostAndOptionalPort) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> expected;
  };
  // A missing or empty port means 5599. In ":7000" the part before the colon is empty, and 7000 is
  // taken as the host, with port 5599. Two colons are refused, which rules out fe80::1. The
  // highest port is 65535; 65536, -1 and 70a give no target.
  const std::vector<Case> cases = {
      {"127.0.0.1", {{"127.0.0.1", 5599}}},
      {"127.0.0.1:", {{"127.0.0.1", 5599}}},
      {"127.0.0.1:7000", {{"127.0.0.1", 7000}}},
      {":7000", {{"7000", 5599}}},
      {"127.0.0.1:65535", {{"127.0.0.1", 65535}}},
      {"", std::nullopt},
      {":", std::nullopt},
      {"fe80::1", std::nullopt},
      {"127.0.0.1:7000:1", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:70a", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DialTarget::parse(c.text);
    if (!c.expected) {
      EXPECT_EQ(got, std::nullopt) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, DialTarget(c.expected->first, c.expected->second)) << c.text;
  }
  EXPECT_EQ(DialTarget("127.0.0.1", 7000).description(), "127.0.0.1:7000");
}

TEST_F(ServerFixture, ListensAcceptsAndPublishesTheLink) {
  auto server = make(listening());
  // The configured port is 0, so there is nothing to report until start() has bound a socket and
  // the system has chosen a port.
  EXPECT_FALSE(server->port());
  server->start();
  ASSERT_TRUE(server->port());
  const std::uint16_t port = *server->port();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(server->isListening());
  const std::string listeningText = "listening on 127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(recorder.has("INFO " + listeningText));
  EXPECT_EQ(server->currentLink().detail, listeningText);
  // Polled, because a new thread may take a moment to run and carry its name.
  EXPECT_TRUE(eventually([] { return threadsNamed("torvane-accept") == 1; }));

  auto device = Device::connect(port);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  EXPECT_TRUE(server->isServing());
  EXPECT_TRUE(eventually([] { return threadsNamed("torvane-session") == 1; }));
  auto link = server->currentLink();
  EXPECT_EQ(link.medium, "tcp");
  ASSERT_TRUE(link.peer);
  // The client's own port is picked by the system, so only the address part can be compared.
  EXPECT_EQ(link.peer->rfind("127.0.0.1:", 0), 0u);
  EXPECT_TRUE(recorder.has("INFO client connected from " + *link.peer + " over TCP"));

  // The session answers: a ping before any greeting is refused with an error.
  device.send(Wire::Msg::ping, 1);
  EXPECT_EQ(device.next(), static_cast<std::uint16_t>(Wire::Msg::error));

  device.link->close();
  ASSERT_TRUE(eventually([&] { return server->currentLink().state == LinkState::disconnected; }));
  EXPECT_FALSE(server->isServing());
  EXPECT_TRUE(recorder.has("INFO client disconnected: "));
  // The disconnect line is the last one logged, and what follows its prefix must equal the link's
  // detail: the log and the published state give the same reason.
  EXPECT_EQ(server->currentLink().detail, recorder.allLines().back().substr(strlen("INFO client disconnected: ")));
  EXPECT_EQ(server->framesServed(), 0);
}

TEST_F(ServerFixture, NewestConnectionTakesOver) {
  auto server = make(listening());
  server->start();
  const auto port = *server->port();
  auto first = Device::connect(port);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  const auto firstPeer = *server->currentLink().peer;

  auto second = Device::connect(port);
  ASSERT_TRUE(eventually([&] { return servesAnotherPeer(server, firstPeer); }));
  const auto secondPeer = *server->currentLink().peer;
  EXPECT_TRUE(recorder.has("INFO a new connection from " + secondPeer + " takes over from " + firstPeer));
  // The first link was shut down; nothing more is said on it.
  EXPECT_EQ(first.next(), std::nullopt);
  // Its session ended (and said so) before the new one was announced.
  auto states = recorder.states();
  // Only the last three states matter here; start() may have published others before them.
  std::vector<LinkState> tail(states.end() - 3, states.end());
  EXPECT_EQ(tail, (std::vector<LinkState>{LinkState::connected, LinkState::disconnected, LinkState::connected}));
  // The newest link is served.
  second.send(Wire::Msg::ping, 1);
  EXPECT_EQ(second.next(), static_cast<std::uint16_t>(Wire::Msg::error));
  EXPECT_TRUE(eventually([] { return threadsNamed("torvane-session") == 1; }));
}

TEST_F(ServerFixture, TakeOverDoesNotWaitForABusySession) {
  auto server = make(listening());
  server->start();
  const auto port = *server->port();
  auto first = Device::connect(port);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  const auto firstPeer = *server->currentLink().peer;

  // The first session gets stuck in its engine request: the engine host is busy elsewhere.
  Gate stuck;
  std::atomic<bool> holding{false};
  // Holds the engine host's lock from another thread until the gate opens. `holding` is set inside
  // the lock, so once the test sees it, an engine request is bound to block.
  std::thread busy([&] {
    server->host()->withLock([&](EngineHost::State&) {
      holding = true;
      stuck.wait();
      return 0;
    });
  });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  // Builds a 64-character digest, 16 plus 48, the length of a SHA-256 in hex.
  const std::string sha = std::string(16, 'c') + std::string(48, '3');
  first.send(Wire::Msg::engineReq, 1, {{"sha256", sha}, {"nbytes", 100}, {"frame_skip", 2}});
  // Leaves the first session time to read the request and get stuck on the host's lock before the
  // second client connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const auto before = std::chrono::steady_clock::now();
  auto second = Device::connect(port);
  ASSERT_TRUE(eventually([&] { return servesAnotherPeer(server, firstPeer); }));
  // The gate is still closed at this point, so the first session cannot have finished. Staying
  // under 3 seconds shows that the server gave up waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_TRUE(recorder.has("INFO the session with an unnamed client is still busy; serving the new connection meanwhile"));
  // The old link is published as disconnected although its session is still running, so listeners
  // see the same order as in an ordinary takeover.
  auto states = recorder.states();
  std::vector<LinkState> tail(states.end() - 3, states.end());
  EXPECT_EQ(tail, (std::vector<LinkState>{LinkState::connected, LinkState::disconnected, LinkState::connected}));
  second.send(Wire::Msg::ping, 1);
  EXPECT_EQ(second.next(), static_cast<std::uint16_t>(Wire::Msg::error));

  // The old session ends once its handler returns, without touching the new link's state.
  stuck.open();
  busy.join();
  // The old session's own line appears only now, after its handler returned. It must publish no
  // second disconnected state, which would hide the new link.
  ASSERT_TRUE(eventually([&] { return recorder.count("INFO client disconnected: ") == 1; }));
  EXPECT_EQ(first.next(), std::nullopt);
  EXPECT_TRUE(isConnected(server));
  EXPECT_EQ(recorder.states().back(), LinkState::connected);
}

TEST_F(ServerFixture, DialsALoopbackTargetAgainAfterEachSession) {
  // Roles are swapped here: the test listens as the zavod and the server connects to it.
  TCPListener zavod("127.0.0.1", 0);
  auto server = make(dialling(zavod.port()));
  server->start();
  auto accepted = zavod.accept();
  ASSERT_TRUE(accepted);
  Device device(accepted);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  EXPECT_TRUE(recorder.has("INFO dialed 127.0.0.1:" + std::to_string(zavod.port())));
  EXPECT_TRUE(eventually([] { return threadsNamed("torvane-dial") == 1; }));

  device.link->close();
  // Blocks until the server has dialled a second time, so no polling is needed to see the retry.
  auto again = zavod.accept();  // after the dial interval the server dials again
  ASSERT_TRUE(again);
  Device second(again);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  auto asked = pausesSoFar();
  // Searches all pauses, since the test fixes only that the dial interval was asked for, not at
  // which position.
  EXPECT_NE(std::find(asked.begin(), asked.end(), Server::dialInterval), asked.end());

  // Clearing the target leaves the session running and dials no more after it.
  server->setDial(std::nullopt);
  EXPECT_TRUE(recorder.has("INFO no longer dialing"));
  second.send(Wire::Msg::ping, 1);
  EXPECT_EQ(second.next(), static_cast<std::uint16_t>(Wire::Msg::error));
  second.link->close();
  // With the target cleared, the dial thread lasts as long as the session it serves and ends after
  // it, instead of dialling again.
  ASSERT_TRUE(eventually([&] { return threadsNamed("torvane-dial") == 0; }));
  // Dialled twice: the second link's line, like the first's, is counted (by the server's end).
  server->shutdown();
  server->join();
  // The second "dialed" line repeats the first, so it is held back and summed up as "the same
  // again 1 time". That summary is certain to be written only by the server's end, which is why
  // shutdown() and join() come first.
  EXPECT_EQ(recorder.count("INFO dialed "), 1u);
  EXPECT_EQ(recorder.count("INFO the same again 1 time: dialed 127.0.0.1:" + std::to_string(zavod.port())), 1u);
}

TEST_F(ServerFixture, UnreachableTargetIsReportedOnce) {
  // Binding a listener yields a port that was free, and leaving the block closes it again, so
  // connecting there is refused.
  std::uint16_t closedPort = 0;
  {
    TCPListener gone("127.0.0.1", 0);
    closedPort = gone.port();
  }
  auto server = make(dialling(closedPort));
  server->start();
  // Four pauses mean that dialling failed repeatedly, yet the failure is reported once.
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= 4; }));
  EXPECT_EQ(recorder.count("INFO cannot reach 127.0.0.1:" + std::to_string(closedPort) + " yet: "), 1u);
  // The same target again changes nothing; a new target is reported afresh.
  server->setDial(DialTarget("127.0.0.1", closedPort));
  EXPECT_FALSE(recorder.has("INFO dialing "));
  EXPECT_TRUE(eventually([] { return threadsNamed("torvane-dial") == 1; }));
}

TEST_F(ServerFixture, DialledLinkTakesOverAnAcceptedOne) {
  TCPListener zavod("127.0.0.1", 0);
  auto server = make(listening());
  server->start();
  auto accepted = Device::connect(*server->port());
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  // The server is already running without a target, so setting one has to start the dialling.
  server->setDial(DialTarget("127.0.0.1", zavod.port()));
  EXPECT_TRUE(recorder.has("INFO dialing 127.0.0.1:" + std::to_string(zavod.port())));
  auto dialled = zavod.accept();
  ASSERT_TRUE(dialled);
  EXPECT_EQ(accepted.next(), std::nullopt);
  // Being connected is not enough, as the accepted link was connected too. A dialled peer has the
  // listener's known port, so the whole address can be compared.
  ASSERT_TRUE(eventually([&] {
    return isConnected(server) && server->currentLink().peer == "127.0.0.1:" + std::to_string(zavod.port());
  }));
}

TEST_F(ServerFixture, PortInUseFailsStartAndNothingRuns) {
  TCPListener taken("127.0.0.1", 0);
  auto c = listening();
  c.port = taken.port();
  auto server = make(c);
  try {
    server->start();
    FAIL() << "start() should fail";
  } catch (const LinkError& e) {
    // Only the start of the message is fixed; the reason after the port comes from the failed
    // call.
    EXPECT_EQ(std::string(e.what()).rfind("could not listen on 127.0.0.1:" + std::to_string(taken.port()) + ": ", 0), 0u)
        << e.what();
  }
  // After a failed start, a new target must not bring a dial thread to life. The listener makes
  // the target reachable, so an attempt would succeed rather than fail unseen.
  TCPListener zavod("127.0.0.1", 0);
  server->setDial(DialTarget("127.0.0.1", zavod.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(threadsNamed("torvane-dial"), 0u);
  EXPECT_FALSE(server->isListening());
}

TEST_F(ServerFixture, StopEndsTheSessionQuietlyAndJoinLeavesNoThread) {
  auto server = make(listening());
  server->start();
  auto device = Device::connect(*server->port());
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  server->stop();
  // Checked without polling: once stop() has returned, the session and the listener already count
  // as gone, even before join().
  EXPECT_FALSE(server->isServing());
  EXPECT_FALSE(server->isListening());
  EXPECT_EQ(device.next(), std::nullopt);
  server->join();
  // A joined thread can stay listed by the system for a moment after it returned.
  for (auto name : {"torvane-accept", "torvane-session", "torvane-dial", "torvane-progress"}) {
    EXPECT_TRUE(eventually([&] { return threadsNamed(name) == 0; })) << name;
  }
  EXPECT_TRUE(recorder.has("INFO client disconnected: "));
  EXPECT_EQ(recorder.states().back(), LinkState::connected);  // no disconnected event after stop()
  // A stopped server stays stopped and dials nothing.
  server->setDial(DialTarget("127.0.0.1", 9));
  server->reopenListener();
  EXPECT_FALSE(server->isListening());
  EXPECT_FALSE(recorder.has("INFO dialing "));
  EXPECT_EQ(server->dialTarget(), std::nullopt);
  EXPECT_EQ(threadsNamed("torvane-dial"), 0u);
}

TEST_F(ServerFixture, ReopenedListenerAndANewServerServeAgain) {
  auto server = make(listening());
  server->start();
  const auto firstPort = *server->port();
  // The configured port is 0, so reopening binds afresh and may get another number. The port has
  // to be read again.
  server->reopenListener();
  ASSERT_TRUE(server->port());
  const auto secondPort = *server->port();
  // The old socket is really closed: a client that still uses the first port is turned away.
  EXPECT_THROW(Device::connect(firstPort), LinkError);
  auto device = Device::connect(secondPort);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  EXPECT_TRUE(eventually([&] { return threadsNamed("torvane-accept") == 1; }));

  server->shutdown();
  server->join();
  // The second server shares the backend and the cache folder with the first, which has been
  // joined by now.
  auto again = make(listening());
  again->start();
  auto next = Device::connect(*again->port());
  ASSERT_TRUE(eventually([&] { return isConnected(again); }));
}

TEST_F(ServerFixture, TickWarmsAlwaysAndPublishesStatisticsOnlyWhileConnected) {
  auto server = make(listening());
  server->start();
  const std::string sha = std::string(16, 'a') + std::string(48, '1');
  // The file has the 100 bytes that the request below names. The temporary stream is destroyed at
  // the end of the statement, so the file is complete before the request is made.
  std::ofstream(server->cache()->modelPath(sha), std::ios::binary) << std::string(100, 'm');
  server->host()->request(Request(sha, 100, 2), nullptr);
  // The request is carried out as a job, so the engine is certain to exist only after this wait.
  server->host()->waitForJobs();
  ASSERT_TRUE(backend->lastEngine);
  const int idleRuns = backend->lastEngine->idleRuns;
  manual.advance(2);
  server->tick();
  EXPECT_GT(backend->lastEngine->idleRuns, idleRuns);  // kept warm with no link connected

  // Recorded and ticked with no link connected: no statistics event goes out, and the recent
  // window exists but counts 0 frames. A window of 0 or NaN seconds gives no result at all.
  server->host()->frameStats().record(30000, 10000, 1000, 500);
  manual.advance(1);
  server->tick();
  EXPECT_TRUE(recorder.stats.empty());
  EXPECT_TRUE(server->recentStats(10));
  EXPECT_EQ(server->recentStats(10)->frames, 0);
  EXPECT_FALSE(server->recentStats(0));
  EXPECT_FALSE(server->recentStats(std::nan("")));

  auto device = Device::connect(*server->port());
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
  manual.advance(0.5);
  server->host()->frameStats().record(20000, 8000, 1000, 500);
  manual.advance(0.5);
  server->tick();
  // `stats` is read directly here rather than through a copying helper, so the lock is held for
  // the checks.
  std::lock_guard g(recorder.lock);
  ASSERT_EQ(recorder.stats.size(), 1u);
  // The clock moved 0.5 twice since the last tick, which gives 1.0. The 3 seconds that passed
  // before the link are not part of this window.
  EXPECT_DOUBLE_EQ(recorder.stats[0].windowS, 1.0);
}

TEST_F(ServerFixture, LostListeningSocketIsReopenedWithBackOff) {
  // A fixed port is needed, because the server must come back on the same one and the test must be
  // able to occupy it in between. The probe finds a free number and releases it.
  std::uint16_t fixed = 0;
  {
    TCPListener probe("127.0.0.1", 0);
    fixed = probe.port();
  }
  // While the server waits to listen again, something else holds its port for four attempts.
  std::unique_ptr<TCPListener> squatter;
  // Each attempt to listen follows a pause. The port is taken during pause 1, so the attempts
  // after pauses 1 to 4 fail; it is released during pause 5, and the fifth attempt succeeds.
  onPause = [&](std::size_t count) {
    if (count == 1) squatter = std::make_unique<TCPListener>("127.0.0.1", fixed);
    if (count == 5) squatter.reset();
  };
  auto c = listening();
  c.port = fixed;
  auto server = make(c);
  server->start();
  ASSERT_TRUE(dropListeningSocket(fixed));
  // The first of the two lines comes from start(), the second from the successful reopening.
  ASSERT_TRUE(eventually([&] { return recorder.count("INFO listening on 127.0.0.1:" + std::to_string(fixed)) == 2; }));
  EXPECT_TRUE(recorder.has("WARNING the listening socket went away; listening again"));
  EXPECT_EQ(recorder.count("WARNING cannot listen yet: could not listen on 127.0.0.1:" + std::to_string(fixed)), 4u);
  // The pause doubles from 0.5 to 4 and is then capped: the next step would be 8, but 5 is asked
  // for. Five pauses go with four failures and one success.
  EXPECT_EQ(pausesSoFar(), (std::vector<double>{0.5, 1, 2, 4, 5}));
  EXPECT_EQ(server->port(), fixed);
  auto device = Device::connect(fixed);
  ASSERT_TRUE(eventually([&] { return isConnected(server); }));
}
