/*
 * Runs EmbeddedServer against a loopback listener, a fake backend and a fake registry. make()
 * builds server, registry and facade in that order and hangs an observer on the controller that
 * records event labels under a lock. A test then starts the facade, runs the main loop until idle
 * so that deferred work gets its turn, and reads the recorded labels. Shutting down takes two
 * steps, stop() and then join() on the server, which TearDown also performs.
 */
#include "TorvaneServer/Control/EmbeddedServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "ControllerFixture.h"
#include "TorvaneServer/Session/ServerTestSupport.h"
#include "TorvaneLog/LogRing.h"
#include "TorvaneServer/Base/LogStream.h"
#include "TorvaneServer/Wire/TCPListener.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

struct EmbeddedFixture : ::testing::Test {
  // Declared first, so it is destroyed last, after the facade and the backend.
  platform::MainLoop loop;
  testing_support::TempFolder folder{"embedded-test"};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::mutex lock;
  std::vector<std::string> seen;  // event labels, with the server's listening state at "stopping"
  std::unique_ptr<EmbeddedServer> facade;

  // The registry is built from the server's cache layout, so the server has to exist before it.
  void make(Server::Configuration c) {
    auto server = Server::create(c, backend, nullptr, ServerHooks(), Server::Timing{HostClock::system(), {}, 3600});
    auto registry = std::make_shared<FakeRegistry>(server->cache()->layout());
    registry->cached = CatalogEvent{};
    facade = std::make_unique<EmbeddedServer>(server, registry);
    // The lambda takes a raw server pointer, because a shared one would keep the server alive for
    // as long as the observer is registered.
    facade->controller()->observe([this, server = server.get()](const ControlEvent& e) {
      std::lock_guard g(lock);
      std::string l = label(e);
      // The listening state is sampled inside the callback, so the label shows whether the
      // listener was still open at the moment stopping was announced.
      if (l == "server:stopping") l += server->isListening() ? " while listening" : " after the server stopped";
      seen.push_back(l);
    });
  }
  Server::Configuration listening() { return loopbackListening(folder / "cache"); }
  std::vector<std::string> labels() {
    std::lock_guard g(lock);
    return seen;
  }
  // Also runs after a start that threw and after a test that already stopped the server, so stop
  // and join must bear both.
  void TearDown() override {
    if (!facade) return;
    facade->stop(true);
    facade->server()->join();
    loop.runUntilIdle();
  }
};

}  // namespace

TEST(EmbeddedServer, LogLineHasTheRingsLayoutWithACommaAndPaddedLevel) {
  const double at = 1772373909.0625;  // a binary fraction: exactly 62.5 ms past the second
  // The date and time take 19 characters, and the separator and milliseconds four more. 62.5 ms
  // prints as 062, so the half is not rounded up.
  const std::string stamp = torvane::log::logTimestamp(at, ",");
  EXPECT_EQ(stamp.substr(19), ",062");
  // Levels are padded to the seven characters of WARNING and followed by one space, which puts
  // four spaces after INFO and three after ERROR.
  EXPECT_EQ(EmbeddedServer::logLine(Log::Level::warning, "session", "dropping", at),
            stamp + " WARNING torvane.session: dropping");
  EXPECT_EQ(EmbeddedServer::logLine(Log::Level::info, "server", "listening", at),
            stamp + " INFO    torvane.server: listening");
  EXPECT_EQ(EmbeddedServer::logLine(Log::Level::error, "server", "", at), stamp + " ERROR   torvane.server: ");
}

TEST(EmbeddedServer, CreateMakesTheWholeCacheRootPath) {
  platform::MainLoop loop;
  testing_support::TempFolder folder{"embedded-test"};
  Server::Configuration c;
  c.cacheRoot = folder / "a" / "b" / "cache";
  registry::RegistrySettings settings;  // never reached: the facade is not started
  settings.stores.indexURL = "http://127.0.0.1:1/index.json";
  settings.stores.modelHub = "http://127.0.0.1:1";
  settings.stores.codeHost = "http://127.0.0.1:1";
  auto facade = EmbeddedServer::create(c, std::make_shared<FakeBackend>(), nullptr, ServerHooks(), settings);
  EXPECT_TRUE(std::filesystem::is_directory(c.cacheRoot / "models"));
  EXPECT_TRUE(std::filesystem::is_directory(c.cacheRoot / "engines"));
  // Joining a server that was not started has to return.
  facade->server()->join();
}

TEST(EmbeddedServer, CacheRootThatCannotBeMadeFailsConstruction) {
  platform::MainLoop loop;
  testing_support::TempFolder folder{"embedded-test"};
  // The temporary stream closes at the end of the statement, so a regular file already stands
  // where a folder is needed.
  std::ofstream(folder / "file") << "in the way";
  Server::Configuration c;
  c.cacheRoot = folder / "file" / "cache";
  EXPECT_THROW(EmbeddedServer::create(c, std::make_shared<FakeBackend>()), std::system_error);
}

TEST_F(EmbeddedFixture, StartFailureOnAPortInUsePublishesNothing) {
  // Port 0 lets the system pick a free port, and this listener holds it until the test ends, so
  // the bind in start() must fail.
  TCPListener taken("127.0.0.1", 0);
  auto c = listening();
  c.port = taken.port();
  make(c);
  EXPECT_THROW(facade->start(), LinkError);
  // Gives a wrongly queued event the chance to show up before the labels are checked.
  loop.runUntilIdle();
  EXPECT_TRUE(labels().empty());
}

TEST_F(EmbeddedFixture, StartPublishesTheInitialStateAndCommandsPassThrough) {
  make(listening());
  facade->start();
  loop.runUntilIdle();
  auto l = labels();
  EXPECT_NE(std::find(l.begin(), l.end(), "server:serving"), l.end());
  EXPECT_TRUE(facade->server()->isListening());
  std::optional<ReplyEvent> reply;
  platform::Task::spawn([&]() -> platform::Async<void> {
    reply = co_await facade->handle(ControlCommand{ControlCommand::CancelBenchmark{}});
  });
  ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error, "no benchmark is running");
}

TEST_F(EmbeddedFixture, StopKeepsOrReleasesTheEngineAfterSayingStopping) {
  for (bool releasing : {false, true}) {
    SCOPED_TRACE(releasing ? "releasing" : "keeping");
    // Dropped before make(), which would otherwise build the new server over the same cache folder
    // while the old one still exists.
    facade.reset();
    {
      std::lock_guard g(lock);
      seen.clear();
    }
    make(listening());
    facade->start();
    // 16 + 48 characters make the 64 of a SHA-256 digest.
    const std::string sha = std::string(16, 'a') + std::string(48, '1');
    std::ofstream(facade->server()->cache()->modelPath(sha), std::ios::binary) << std::string(100, 'm');
    facade->server()->host()->request(Request(sha, 100, 2), nullptr);
    facade->server()->host()->waitForJobs();
    ASSERT_EQ(facade->server()->host()->loadedSHA(), sha);

    facade->stop(releasing);
    // The labels are read without running the loop again, so the stopping event must have reached
    // the observer by the time join returns.
    facade->server()->join();
    auto l = labels();
    EXPECT_NE(std::find(l.begin(), l.end(), "server:stopping while listening"), l.end());
    EXPECT_FALSE(facade->server()->isListening());
    EXPECT_EQ(facade->server()->host()->loadedSHA().has_value(), !releasing);
    loop.runUntilIdle();
  }
}

TEST_F(EmbeddedFixture, TheLogStreamCarriesTheServersLines) {
  // Created before the server starts, so that the listening line is caught. Dropping 24 characters
  // removes the 23 of the timestamp and the space after it.
  LogStream stream([](Log::Level level, const std::string& category, const std::string& message) {
    return EmbeddedServer::logLine(level, category, message, 0).substr(24);
  });
  make(listening());
  facade->start();
  const std::string expected = "INFO    torvane.server: listening on 127.0.0.1:" + std::to_string(*facade->server()->port());
  // Finishing before anything is read shows that lines already taken in stay readable and that the
  // stream then ends.
  stream.finish();
  std::vector<std::string> lines;
  bool ended = false;
  platform::Task::spawn([&, all = stream.lines()]() -> platform::Async<void> {
    while (auto line = co_await all.next()) lines.push_back(*line);
    ended = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return ended; }));
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}
