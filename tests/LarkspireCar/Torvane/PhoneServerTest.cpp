// The phone server over the real embedded server with the fake backend, on loopback: starts,
// failures with their reasons, the dial following the machine's interfaces, restarts that
// leave nothing in progress, the event routing and the log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "LarkspireCar/Torvane/PhoneServer.h"
#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneTestClient.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "support/LoopbackOnly.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using torvane::ControlEvent;
using torvane::server::Log;

// A TCP listener on 127.0.0.1 at a port of the system's choice.
class Listener {
 public:
  // The port stays 0 from the zeroed address, which makes bind pick a free one; getsockname then
  // reads back which. Once listen has run, the kernel completes incoming connections by itself, so
  // a dial succeeds before acceptOne() is called.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    // Passed in as the room available and overwritten with the size used.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closes the accepted connections as well as the listening socket; both belong to this object.
  ~Listener() {
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Lent to a test client that accepts on it; the listener still closes it.
  int fd() const { return fd_; }
  // Accepts what is waiting; true when a connection came.
  bool acceptOne() {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 returns at once, so this can be the condition of a loop that must keep
    // turning.
    if (::poll(&p, 1, 0) <= 0) return false;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Kept open until the destructor, so the server doesn't see its connection close right after
    // it was accepted.
    accepted_.push_back(fd);
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// Fixture for the phone server tests. A test adjusts the settings and then calls make(), which
// builds the server without starting it. The interface table is a plain vector the test edits
// before network->refresh(), and the zavod is a loopback listener that the server dials.
class PhoneServerTest : public ::testing::Test {
 protected:
  // The port is chosen here but matters only when the developer setting makes the server listen.
  PhoneServerTest() {
    settings.setPort(freePort());
    // Every store address on loopback, where nothing answers.
    settings.setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
    // Returns the table as it stands at each call, so an edit is noticed at the next refresh().
    network = std::make_unique<NetworkInterfaces>([this] { return table; }, false);
  }
  // Shuts the server down and turns the loop until its threads have ended, before the fixture lets
  // go of it. A test that never called make() has no server to stop, and one that already shut it
  // down does so twice.
  ~PhoneServerTest() override {
    if (server) {
      server->shutdown();
      EXPECT_TRUE(loop.runUntil([&] { return server->joinStopped(0ms); })) << "no thread of a stopped server is left";
    }
    server.reset();
    // Runs what is still queued while the settings, the network and the zavod exist.
    loop.runUntilIdle();
  }

  // The probe closes when the function returns, so the port is unheld again and the server can
  // bind it.
  static std::uint16_t freePort() {
    Listener probe;
    return probe.port();
  }

  // Sets the backend, folders, listening host and dial target over whatever the caller passed;
  // other options, such as dialAlways, are kept. The server works with the fixture's settings and
  // network, which are declared before it and so outlive it.
  std::shared_ptr<PhoneServer> make(PhoneServerOptions options = {}) {
    options.backend = [](const PhoneSettings&) { return std::make_shared<torvane::server::testing::FakeBackend>(); };
    options.cacheDirectory = folder / "cache";
    options.listenHost = "127.0.0.1";
    options.importStaging = folder / "staging";
    // Stands in for the cable's address, so a dial that the interface table sets off ends at the
    // fixture's own listener.
    options.zavodDial = {"127.0.0.1", zavod.port()};
    server = std::make_shared<PhoneServer>(settings, *network, std::move(options));
    return server;
  }

  // Takes the model events queued so far and returns them in order. It puts a marker at the end of
  // the stream and reads up to it: with A and B queued it reads A, B, marker and returns A and B.
  // What was read is gone, so the next call returns only newer events.
  std::vector<ControlEvent> drainModelEvents() {
    std::vector<ControlEvent> events;
    auto stream = server->modelEvents();
    bool done = false;
    platform::Task::spawn([&]() -> platform::Async<void> {
      // Everything queued now, then stop.
      stream.yield({torvane::HelloEvent{"end-of-drain"}});
      while (auto event = co_await stream.next()) {
        // Both the type and the version text must match, so a real hello event is collected like
        // the others and doesn't end the drain.
        if (const auto* hello = std::get_if<torvane::HelloEvent>(&event->payload); hello && hello->version == "end-of-drain") break;
        events.push_back(*event);
      }
      done = true;
    });
    // The task holds references to this function's locals, so it has to finish before the function
    // returns.
    loop.runUntil([&] { return done; });
    return events;
  }

  // Declared first and so destroyed last, after the server and the network.
  platform::MainLoop loop;
  testing_support::TempFolder folder{"phone-server"};
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  PhoneSettings settings{*defaults, {torvane::ort::OrtProfile::cpu}};
  std::vector<platform::net::InterfaceAddress> table;
  std::unique_ptr<NetworkInterfaces> network;
  // Declared before the server, so the port is still held while the server is destroyed.
  Listener zavod;
  std::shared_ptr<PhoneServer> server;
};

// Goes through a server's life with the developer setting untouched: it serves without a port,
// ignores a second start, answers a command, and refuses the same command after shutdown.
TEST_F(PhoneServerTest, StartsWithoutAListenerAndRefusesCommandsOnceShutDown) {
  platform::LogCapture capture;
  make();
  EXPECT_EQ(server->runState(), torvane::ServerRunState::stopped());
  server->start();
  EXPECT_EQ(server->runState(), torvane::ServerRunState::serving());
  EXPECT_FALSE(server->port());
  EXPECT_NE(capture.text().find("serving, not listening"), std::string::npos);
  // The run state changes within start(), but the view state is filled from events that arrive on
  // the loop, so it has to be waited for.
  ASSERT_TRUE(loop.runUntil([&] { return server->state().server().has_value(); }));
  EXPECT_EQ(server->state().server()->state, "serving") << "the events of the start are folded in";

  server->start();
  EXPECT_EQ(server->runState(), torvane::ServerRunState::serving()) << "a second start changes nothing";

  // Stays empty until the task has its answer, which makes it the sign to stop turning the loop.
  std::optional<torvane::ReplyEvent> reply;
  platform::Task::spawn([&]() -> platform::Async<void> { reply = co_await server->send({torvane::ControlCommand::Status{}}); });
  ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->ok);

  // Drops the lines of the start, so the search below sees only what becameActive() says.
  capture.clear();
  server->becameActive();
  EXPECT_EQ(capture.text().find("listening again"), std::string::npos) << "nothing reopened, nothing said";

  server->shutdown();
  EXPECT_EQ(server->runState(), torvane::ServerRunState::stopped());
  std::string refusal;
  platform::Task::spawn([&]() -> platform::Async<void> {
    try {
      co_await server->send({torvane::ControlCommand::Status{}});
    } catch (const PhoneServer::ServerUnavailable& e) {
      refusal = e.what();
    }
  });
  // The result isn't checked: if nothing is thrown the text stays empty and the comparison below
  // fails.
  loop.runUntil([&] { return !refusal.empty(); });
  EXPECT_EQ(refusal, "The server is not running.");
}

// Covers the listener the developer setting opens, then a start whose port is taken, then a
// recovery on another port.
TEST_F(PhoneServerTest, DeveloperListenerOnItsPortAndABusyPortFailsWithItsReason) {
  // Set before the start, which is when the listener is opened.
  settings.setDeveloper(true);
  make();
  platform::LogCapture capture;
  server->start();
  ASSERT_EQ(server->runState(), torvane::ServerRunState::serving());
  EXPECT_EQ(server->port(), settings.port());
  const auto lines = server->logs().lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // Stops at the colon before the port, since the port differs from run to run.
    return line.find(" WARNING app: listening for zavods on 127.0.0.1:") != std::string::npos;
  }));
  // A notice of the setting the person chose, not an error.
  const auto entries = capture.entries();
  // The same notice in the process log, where level and category are fields of the entry, so the
  // message starts with the text itself.
  const auto notice = std::find_if(entries.begin(), entries.end(), [](const platform::Logger::Entry& entry) {
    return entry.message.starts_with("listening for zavods on ");
  });
  ASSERT_NE(notice, entries.end());
  EXPECT_EQ(notice->level, platform::LogLevel::warning);
  server->stop();

  // Another listener holds the port now.
  Listener holder;
  settings.setPort(holder.port());
  server->start();
  ASSERT_TRUE(server->runState().isFailed());
  EXPECT_TRUE(server->runState().failure.starts_with("Torvane could not start its server: ")) << server->runState().failure;
  // Longer than the fixed opening, so a reason does follow it. Its wording comes from the system
  // and isn't compared.
  EXPECT_GT(server->runState().failure.size(), std::string("Torvane could not start its server: ").size());
  EXPECT_EQ(server->lastFailure(), server->runState().failure);
  // A failed start leaves no server object behind, so callers have to check before using it.
  EXPECT_FALSE(server->server());

  std::string thrown;
  // Code that waits for a running server gets the failure as an exception with the same text the
  // run state carries.
  platform::Task::spawn([&]() -> platform::Async<void> {
    try {
      co_await server->startIfNeeded();
    } catch (const std::exception& e) {
      thrown = e.what();
    }
  });
  loop.runUntil([&] { return !thrown.empty(); });
  EXPECT_EQ(thrown, server->runState().failure);

  // Only the port changes; the failure needs no separate reset before the next start.
  settings.setPort(freePort());
  server->start();
  EXPECT_EQ(server->runState(), torvane::ServerRunState::serving()) << "a start after a failure starts afresh";
  EXPECT_FALSE(server->lastFailure());
}

// The dial target follows the interface table: none without a cable, set when one appears, dropped
// when it goes. It is also set by a start that finds the cable already there.
TEST_F(PhoneServerTest, DialsTheZavodWhileACableAddressIsPresent) {
  make();
  server->start();
  loop.runUntilIdle();
  EXPECT_FALSE(server->server()->dialTarget()) << "no cable, no dial";
  EXPECT_FALSE(zavod.acceptOne());

  // The table is made up (no such interface exists here); what it starts is dialled only at the
  // loopback fake the fixture names in place of the cable's address, and neither the table's
  // address nor the cable's own could be dialled from this process.
  ASSERT_EQ(testing_support::mayDial("192.168.60.2"), false);
  ASSERT_EQ(testing_support::mayDial("192.168.60.1"), false);
  table = {{"usb0", "192.168.60.2", true, false, true}};
  network->refresh();
  // The target is set first and the connection follows later, so the loop is turned until the
  // listener has one to accept.
  ASSERT_TRUE(loop.runUntil([&] { return zavod.acceptOne(); }, 10s)) << "the cable appeared: the zavod is dialled";
  EXPECT_EQ(server->server()->dialTarget(), (torvane::server::DialTarget{"127.0.0.1", zavod.port()}));

  // The target must be gone as soon as refresh() returns; the loop isn't turned before the check.
  table.clear();
  network->refresh();
  EXPECT_FALSE(server->server()->dialTarget());

  // A cable present before the start is dialled right after it.
  server->stop();
  table = {{"usb0", "192.168.60.2", true, false, true}};
  // The server is stopped while the cable appears, so start() has to look at the table itself and
  // not wait for a change.
  network->refresh();
  server->start();
  EXPECT_EQ(server->server()->dialTarget(), (torvane::server::DialTarget{"127.0.0.1", zavod.port()}));
}

// Feeds in a download, an import and a benchmark that are all under way, restarts the server, and
// expects each to be ended with the reason "the server stopped". Download and import events go on
// to the model stream; the benchmark and statistics are read from the view state.
TEST_F(PhoneServerTest, RoutesModelEventsAndSettlesUnfinishedWorkWhenStopped) {
  make();
  server->start();
  loop.runUntilIdle();
  // Discards the events of the start, so later drains hold only what this test causes.
  drainModelEvents();
  std::filesystem::create_directories(folder / "staging");
  // Inside the folder make() names as the import staging, so the file counts as a staged copy that
  // the stop should remove.
  const auto staged = (folder / "staging" / "model.onnx").string();
  std::ofstream(staged) << "onnx";

  torvane::DownloadEvent download;
  download.sha256 = std::string(64, 'a');
  download.state = "progress";
  download.frac = 0.5;
  torvane::BenchmarkEvent benchmark;
  benchmark.state = "running";
  // Hands the events in directly, as if the server had sent them, so the work stays unfinished
  // until the restart.
  server->apply({download});
  server->apply({torvane::ImportEvent{staged, "copying", 0.3, std::nullopt, ""}});
  server->apply({benchmark});
  server->apply({torvane::StatsEvent{}});
  EXPECT_TRUE(server->state().benchmark());
  EXPECT_EQ(server->state().statsHistory().size(), 1u) << "statistics stay in the view state";

  // Stops and starts in one call: the stop settles the open work and the start leaves the server
  // serving again.
  server->restart();
  const auto events = drainModelEvents();
  std::vector<std::string> seen;
  for (const auto& event : events) {
    // Joins state and detail into one string. The progress event has no detail, so it becomes
    // "download progress: " with nothing after the space.
    if (const auto* d = std::get_if<torvane::DownloadEvent>(&event.payload)) seen.push_back("download " + d->state + ": " + d->detail);
    if (const auto* i = std::get_if<torvane::ImportEvent>(&event.payload)) seen.push_back("import " + i->state + ": " + i->detail);
    EXPECT_FALSE(std::holds_alternative<torvane::StatsEvent>(event.payload));
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "download progress: "), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "download cancelled: the server stopped"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "import failed: the server stopped"), seen.end());
  // The benchmark must not stay at "running", since no report will come from a server that has
  // gone.
  EXPECT_EQ(server->state().benchmark()->state, "failed");
  EXPECT_EQ(server->state().benchmark()->detail, "the server stopped");
  EXPECT_FALSE(server->state().benchmark()->report);
  EXPECT_FALSE(std::filesystem::exists(staged)) << "the staged copy is removed";
  EXPECT_EQ(server->runState(), torvane::ServerRunState::serving());

  // Ended work is not settled again at the next stop.
  download.state = "done";
  server->apply({download});
  // Takes the "done" event off the stream, so anything found after the stop was added by the stop.
  drainModelEvents();
  server->stop();
  EXPECT_TRUE(drainModelEvents().empty());
}

// A start that fails after a zavod was served: the failed server's own last report reaches the
// view state, so nothing still reads "serving" from the server before it, and the link is down.
TEST_F(PhoneServerTest, AFailedStartStillReportsItsStoppingToTheViewState) {
  // With dialAlways the server dials although the interface table is empty, which gives this test
  // a zavod without a cable.
  PhoneServerOptions options;
  options.dialAlways = true;
  make(std::move(options));
  server->start();
  // Accepts the server's dial on the fixture's listener and plays the zavod's side of the
  // connection.
  auto client = torvane::server::testing::TestClient::accept(zavod.fd(), 30);
  // The zavod opens the exchange; the link is waited for only after the server has answered this
  // hello.
  client->sendJSON(torvane::server::testing::Zavod::helloReq, 1, {{"client", {{"name", "dezove"}, {"nonce", 1}}}});
  ASSERT_EQ(client->receive().type, torvane::server::testing::Zavod::helloResp);
  ASSERT_TRUE(loop.runUntil([&] { return server->link().state == torvane::LinkState::connected; }, 20s));
  ASSERT_EQ(server->state().server()->state, "serving");

  Listener holder;
  settings.setPort(holder.port());
  // Makes the next start open a listener, which the holder's port prevents. Without the developer
  // setting the busy port wouldn't matter.
  settings.setDeveloper(true);
  server->restart();
  ASSERT_TRUE(server->runState().isFailed());
  // The run state fails at once, but the report "stopping" reaches the view state through the
  // loop.
  ASSERT_TRUE(loop.runUntil([&] { return server->state().server()->state == "stopping"; }, 20s))
      << "still reads " << server->state().server()->state;
  EXPECT_EQ(server->link().state, torvane::LinkState::waiting);
  EXPECT_TRUE(client->closedByServer(20)) << "the zavod's link went with the first server";
}

// Moves the link from connected to waiting with events alone. The medium's text "tcp" becomes an
// enum value while connected, and a waiting link has neither a medium nor recent statistics.
TEST_F(PhoneServerTest, LinkThatIsNotConnectedClearsRecentStatistics) {
  make();
  server->start();
  server->apply({torvane::LinkEvent{
      .state = torvane::LinkState::connected, .peer = "127.0.0.1:1", .medium = "tcp", .client = "dezove"}});
  EXPECT_EQ(server->linkMedium(), torvane::LinkMedium::tcp);
  server->apply({torvane::LinkEvent::waiting});
  EXPECT_FALSE(server->recent());
  EXPECT_FALSE(server->linkMedium());
}

// Fixes the clock so that whole log lines can be compared, then follows a note into the server's
// own buffer and into the process log.
TEST_F(PhoneServerTest, LogLinesAndNotes) {
  // 1'700'000'607 seconds after the epoch is 22:23:27 UTC, and the last three digits are the
  // milliseconds, .123.
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'607'123)));
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(PhoneServer::logLine(Log::Level::warning, "app", "hello"), "22:23:27.123 WARNING app: hello");
  EXPECT_EQ(PhoneServer::logLine(Log::Level::debug, "session", "x"), "22:23:27.123 DEBUG session: x");

  platform::LogCapture capture;
  make();
  // A note goes to the log at its own level: a warning (the developer listener's notice, the
  // machine's health) is no error.
  const struct {
    Log::Level level;
    const char* message;
    const char* line;
    platform::LogLevel logged;
  } notes[] = {
      {Log::Level::warning, "the computer is hot", "22:23:27.123 WARNING app: the computer is hot", platform::LogLevel::warning},
      {Log::Level::error, "it failed", "22:23:27.123 ERROR app: it failed", platform::LogLevel::error},
      {Log::Level::info, "it is so", "22:23:27.123 INFO app: it is so", platform::LogLevel::info},
  };
  for (const auto& note : notes) {
    SCOPED_TRACE(note.message);
    server->note(note.level, note.message);
    EXPECT_EQ(server->logs().lines().back(), note.line);
    // Fetched again for each note, so the last entry is the one just written. It keeps the
    // category and the bare message apart, without the time and level that the buffer's line
    // begins with.
    const auto entries = capture.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, note.logged);
    EXPECT_EQ(entries.back().category, "app");
    EXPECT_EQ(entries.back().message, note.message);
  }

  // The server's own log reaches the buffer through the stream.
  torvane::server::ServerLog("control").info("from the server");
  // This line comes through the stream and needs turns of the loop, unlike note(), whose line is
  // in the buffer when it returns.
  ASSERT_TRUE(loop.runUntil([&] { return server->logs().lines().back().ends_with("INFO control: from the server"); }));
}

}  // namespace
}  // namespace larkspire::car
