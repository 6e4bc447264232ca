// The server's USB gadget loop over a fake gadget source whose links are loopback TCP pairs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/TorvaneHostFakes.h"
#include "ServerTestSupport.h"
#include "TorvaneServer/Session/Server.h"
#include "TorvaneServer/Session/Session.h"
#include "TorvaneServer/Wire/TCPListener.h"
#include "TorvaneServer/Wire/TCPTransport.h"
#include "support/TempFolder.h"

using namespace torvane::server;
using namespace torvane::server::testing;
using torvane::LinkEvent;
using torvane::LinkMedium;
using torvane::LinkState;

namespace {

// A gadget link: a loopback TCP connection that, like a gadget, is announced at its first
// message and reports a USB medium.
class GadgetLink final : public MessageLink {
 public:
  // The caller keeps the other end of the loopback pair. This end goes to the server, so closing
  // either one is seen by the other as a lost link.
  explicit GadgetLink(std::shared_ptr<TCPTransport> inner) : inner_(std::move(inner)) {}
  std::string peer() const override { return "usb"; }
  std::optional<LinkMedium> medium() const override { return LinkMedium::usb2; }
  // With false, opening the link announces nothing. The session test checks that the state is
  // still waiting 20 ms after the link was opened.
  bool connectsOnOpen() const override { return false; }
  Message recv() override { return inner_->recv(); }
  void sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) override {
    inner_->sendParts(type, seq, parts, flags);
  }
  void shutdown() override { inner_->shutdown(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<TCPTransport> inner_;
};

// The server's loop and the test thread both use this object. Flags and counters are atomic, while
// `openError` and `device` may only be touched with `lock` held.
class FakeGadget : public GadgetSource {
 public:
  std::atomic<bool> present{false};
  std::mutex lock;
  std::string openError;  // open() fails with this text when not empty
  std::shared_ptr<TCPTransport> device;  // the zavod's end of the last link opened
  std::atomic<int> opens{0}, started{0}, ended{0}, heard{0}, closed{0};

  bool isPresent() override { return present; }
  // Builds a connected pair inside one call. Connecting before accept() works because the system
  // completes the handshake for a listening socket and queues the connection. The near end goes
  // back to the server, the far end stays in `device` for the test. `opens` is raised first, so
  // attempts that throw are counted too.
  std::shared_ptr<MessageLink> open() override {
    ++opens;
    std::lock_guard g(lock);
    if (!openError.empty()) throw std::runtime_error(openError);
    TCPListener pair("127.0.0.1", 0);
    auto far = TCPTransport::connect("127.0.0.1", pair.port(), 2.0);
    auto near = pair.accept();
    // Bounds how long a test reading from the device end waits for a reply that does not come.
    far->setReceiveTimeout(5);
    device = far;
    return std::make_shared<GadgetLink>(near);
  }
  // Hands out a shared copy, so the caller's link stays alive when a later open() replaces
  // `device`.
  std::shared_ptr<TCPTransport> lastDevice() {
    std::lock_guard g(lock);
    return device;
  }
  void sessionStarted() override { ++started; }
  void sessionEnded() override { ++ended; }
  void sessionHeard() override { ++heard; }
  void close() override { ++closed; }
};

// Runs one server with the fake gadget and collects its warnings, pauses and idle events. Server
// threads fill these vectors through callbacks that hold `this`, so they are read through the
// locking helpers, and the server must be joined before the fixture goes.
struct GadgetLoop : ::testing::Test {
  testing_support::TempFolder folder{"gadget-test"};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeGadget> gadget = std::make_shared<FakeGadget>();
  ManualClock manual;
  ServerHooks hooks;
  std::mutex lock;
  std::vector<double> pauses;
  std::vector<std::string> warnings;
  std::vector<GadgetIdleEvent> idle;
  std::atomic<int> hookCalls{0};
  std::shared_ptr<Server> server;

  GadgetLoop() {
    Log::setSink([this](Log::Level level, const std::string& category, const std::string& message) {
      std::lock_guard g(lock);
      if (category == "server" && level == Log::Level::warning) warnings.push_back(message);
    });
  }
  // The sink holds `this`, so it is removed before the members it writes to are destroyed. The
  // test framework runs TearDown() earlier, so the server has been joined by then.
  ~GadgetLoop() override { Log::setSink(nullptr); }

  // Hooks are handed to the server here, so a test sets `hooks.gadgetIdle` or calls recordIdle()
  // before it calls this.
  void start(bool withGadget = true, bool listen = false) {
    Server::Configuration c = loopbackListening(folder / "cache");
    c.listen = listen;
    c.usb = true;
    Server::Timing t;
    t.clock = manual.clock();
    t.tickInterval = 3600;
    // Records the length the loop asked for and answers 1 ms instead. Tests can so check pauses of
    // 0.5 or 2 seconds without living through them.
    t.pause = [this](double seconds) {
      std::lock_guard g(lock);
      pauses.push_back(seconds);
      return 0.001;
    };
    server = Server::create(c, backend, withGadget ? gadget : nullptr, hooks, t);
    server->start();
  }
  void TearDown() override {
    if (server) {
      server->shutdown();
      server->join();
    }
  }
  std::size_t warned(const std::string& line) {
    std::lock_guard g(lock);
    return static_cast<std::size_t>(std::count(warnings.begin(), warnings.end(), line));
  }
  std::vector<double> pausesSoFar() {
    std::lock_guard g(lock);
    return pauses;
  }
  // Answering false leaves the pacing to the loop, so its own pauses are still recorded next to
  // the events.
  void recordIdle() {
    hooks.gadgetIdle = [this](GadgetIdleEvent e) {
      std::lock_guard g(lock);
      idle.push_back(e);
      return false;
    };
  }
  std::size_t idleCount(GadgetIdleEvent e) {
    std::lock_guard g(lock);
    return static_cast<std::size_t>(std::count(idle.begin(), idle.end(), e));
  }
};

}  // namespace

TEST_F(GadgetLoop, UsbWithoutGadgetSourceWarnsOnceAndRunsNothing) {
  start(false);
  EXPECT_EQ(warned("serving over USB needs a gadget this platform can open; this server only listens and dials"), 1u);
  EXPECT_EQ(server->currentLink(), LinkEvent::waiting);
  // Gives a loop that should not exist time to show itself. A polling loop would have left pauses
  // behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(pausesSoFar().empty());
}

TEST_F(GadgetLoop, AbsentGadgetIsLoggedOnceAndPolled) {
  recordIdle();
  start();
  EXPECT_EQ(server->currentLink().detail, "waiting for a torvane gadget at 1209:0001");
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= 5; }));
  EXPECT_EQ(warned(Server::usbWaiting), 1u);
  for (double p : pausesSoFar()) EXPECT_EQ(p, Server::usbPoll);
  EXPECT_GE(idleCount(GadgetIdleEvent::absent), 5u);  // the hook answered false: the loop paced itself
}

TEST_F(GadgetLoop, HookThatAnswersTrueSetsThePace) {
  // The hook runs on the server's thread until TearDown stops it: its count lives in the fixture.
  hooks.gadgetIdle = [this](GadgetIdleEvent e) {
    if (e != GadgetIdleEvent::absent) return false;
    ++hookCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  start();
  ASSERT_TRUE(eventually([&] { return hookCalls >= 5; }));
  // A hook that answers true has done the waiting itself, so the loop must not pause on top of it.
  EXPECT_TRUE(pausesSoFar().empty());
}

TEST_F(GadgetLoop, FailingOpenIsRetriedQuicklyFiveTimesThenQuietly) {
  {
    std::lock_guard g(gadget->lock);
    gadget->openError = "the interface is busy";
  }
  gadget->present = true;
  start();
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= 7; }));
  // The loop goes on while the test looks, so a copy is taken and just its first seven entries are
  // compared: five quick retries of 0.5, then the slower 2.
  auto p = pausesSoFar();
  EXPECT_EQ(std::vector<double>(p.begin(), p.begin() + 7),
            (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 2, 2}));
  // At least seven opens have failed with this text by now, yet it is logged once. A changed text,
  // set below, is logged anew.
  EXPECT_EQ(warned("could not open the gadget: the interface is busy"), 1u);
  {
    std::lock_guard g(gadget->lock);
    gadget->openError = "no such device";
  }
  ASSERT_TRUE(eventually([&] { return warned("could not open the gadget: no such device") == 1; }));
}

TEST_F(GadgetLoop, SessionThatNeverSpeaksIsCountedAsAFailure) {
  gadget->present = true;
  std::thread closer([&] {
    // The zavod's end closes every link it is given at once.
    for (int seen = 0; seen < 3;) {
      // lastDevice() has released the lock by the time the body takes it again. Clearing `device`
      // afterwards keeps the same link from being counted twice.
      if (auto d = gadget->lastDevice()) {
        d->close();
        std::lock_guard g(gadget->lock);
        gadget->device.reset();
        ++seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  start();
  // Returns once three links have been closed, which takes a server that keeps opening the gadget
  // after silent sessions.
  closer.join();
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= 3; }));
  EXPECT_EQ(warned("the zavod's gadget is on the bus, but nothing on the zavod is serving it yet"), 1u);
  EXPECT_EQ(gadget->started, 0);
  EXPECT_EQ(server->currentLink().state, LinkState::waiting);
}

TEST_F(GadgetLoop, AnnouncedSessionIsServedAndItsEndStartsWaitingAfresh) {
  recordIdle();
  start();
  // The first waiting line must be logged while the gadget is still absent, so that a count of 2
  // further down proves a second wait.
  ASSERT_TRUE(eventually([&] { return warned(Server::usbWaiting) == 1; }));
  gadget->present = true;
  ASSERT_TRUE(eventually([&] { return gadget->lastDevice() != nullptr; }));
  auto device = gadget->lastDevice();
  // A gadget link is announced at the zavod's first message.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server->currentLink().state, LinkState::waiting);
  device->sendJSON(Wire::Msg::ping, 1, platform::json::Value::object());
  // The ping comes before any greeting and is refused, but it still counts as the first message.
  // Once the reply is here the link has been announced, so the state is checked without polling.
  EXPECT_EQ(device->recv().msgType, static_cast<std::uint16_t>(Wire::Msg::error));
  ASSERT_EQ(server->currentLink().state, LinkState::connected);
  EXPECT_EQ(server->currentLink().medium, "usb2");
  EXPECT_EQ(gadget->started, 1);
  EXPECT_GE(gadget->heard, 1);
  EXPECT_EQ(idleCount(GadgetIdleEvent::connected), 1u);
  EXPECT_GE(idleCount(GadgetIdleEvent::present), 1u);

  // Cleared before the link closes, so that the loop finds no gadget after the session and goes
  // back to waiting instead of opening it again.
  gadget->present = false;
  device->close();
  ASSERT_TRUE(eventually([&] { return gadget->ended == 1; }));
  EXPECT_EQ(idleCount(GadgetIdleEvent::disconnected), 1u);
  // The wait log was reset: waiting is logged again, and the link waits for the gadget.
  ASSERT_TRUE(eventually([&] { return warned(Server::usbWaiting) == 2; }));
  ASSERT_TRUE(eventually([&] { return server->currentLink().detail == Server::usbWaiting; }));
  EXPECT_EQ(server->currentLink().state, LinkState::waiting);
  server->shutdown();
  // Checked right after the explicit shutdown(), before TearDown() calls it a second time.
  EXPECT_EQ(gadget->closed, 1);
}

TEST_F(GadgetLoop, WhileATCPLinkIsServedTheLoopPollsWithoutTheHook) {
  recordIdle();
  start(true, true);
  auto tcp = TCPTransport::connect("127.0.0.1", *server->port(), 2.0);
  ASSERT_TRUE(eventually([&] { return server->currentLink().state == LinkState::connected; }));
  // A round of the loop that began before the TCP link was connected may still call the hook. Two
  // more pauses let it finish before the baseline is taken.
  const auto settled = pausesSoFar().size();
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= settled + 2; }));
  const auto absentBefore = idleCount(GadgetIdleEvent::absent);
  const auto pausesBefore = pausesSoFar().size();
  // Five further rounds must pass without a new absent event. The loop is alive, as its pauses
  // show, but leaves the hook alone.
  ASSERT_TRUE(eventually([&] { return pausesSoFar().size() >= pausesBefore + 5; }));
  EXPECT_EQ(idleCount(GadgetIdleEvent::absent), absentBefore);
}
