// Connection settings over in-memory defaults and keychain, and the connection test against
// the fake device.
#include "DeviceTest.h"

#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/ZavodConnection.h"

#include "fakes/TempFolder.h"
#include "platform/Keychain.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace larkspire {
namespace {

using namespace std::chrono_literals;
using testing::DeviceTest;
using Json = nlohmann::json;

// Gives each test its own empty in-memory defaults and keychain, on top of the loop, virtual clock
// and fake device of the base. A second ZavodConnection built over the same pair stands for an app
// restart: it can know only what the first one saved.
class ConnectionSettings : public DeviceTest {
 protected:
  // The keychain is installed process-wide as a raw pointer, because ZavodConnection is handed
  // just the defaults and finds the keychain by itself. The fixture keeps ownership.
  void SetUp() override { platform::Keychain::setStandard(keychain.get()); }
  // Runs before the fixture's members are destroyed, so the standard keychain never points at a
  // freed one. It also takes out a keychain that a test body installed in place of the fixture's.
  void TearDown() override { platform::Keychain::setStandard(nullptr); }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();

  // The saved connection's keychain item.
  static Json record() { return Json::parse(Keychain::get("zavod.connection").value_or("null")); }
};

// With nothing saved, the port alone has a default, and it does not make the connection count as
// configured.
TEST_F(ConnectionSettings, FreshInstall) {
  ZavodConnection connection(*defaults);
  EXPECT_EQ(connection.host(), "");
  EXPECT_EQ(connection.port(), 8781);
  EXPECT_FALSE(connection.isConfigured());
  EXPECT_FALSE(connection.client());
  EXPECT_FALSE(connection.routeHost());
  // test() hands its failure back as a value in the variant rather than throwing it; await would
  // rethrow an exception and end the test here.
  auto result = await(connection.test());
  ASSERT_TRUE(std::holds_alternative<ZavodError>(result));
  EXPECT_EQ(std::get<ZavodError>(result), ZavodError::notConfigured());
}

// A port kept in the defaults may be text or a number. Text that is a number is parsed ("8790"
// gives 8790); a missing value, 0 and "abc" fall back to 8781. A negative number is not replaced:
// -5 reads back as -5.
TEST_F(ConnectionSettings, SavedPortReadsBack) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    std::int64_t port;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 8781}, {std::nullopt, 0, 8781},   {"abc", std::nullopt, 8781},
      {std::nullopt, 9000, 9000},         {std::nullopt, -5, -5},     {"8790", std::nullopt, 8790},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, since a case with neither text nor number writes nothing
    // and would otherwise read its predecessor's port.
    defaults->remove("zavod.port");
    if (c.text) defaults->set("zavod.port", *c.text);
    if (c.number) defaults->set("zavod.port", *c.number);
    EXPECT_EQ(ZavodConnection(*defaults).port(), c.port);
  }
}

TEST_F(ConnectionSettings, ConfigureTrimsSavesAndRestores) {
  ZavodConnection connection(*defaults);
  // Spaces, tabs and the no-break space U+00A0 are cut from both ends of host and token before
  // they are saved.
  auto saved = connection.configure(" \t127.0.0.1\u00a0 ", device.port(), "\tdevice-token  ");
  EXPECT_TRUE(saved.ok());
  EXPECT_EQ(connection.host(), "127.0.0.1");
  EXPECT_EQ(connection.port(), device.port());
  EXPECT_TRUE(connection.isConfigured());
  // Host, port and token share one keychain item, so a single write replaces all three together.
  // The port is stored as a JSON number.
  EXPECT_EQ(record(), (Json{{"host", "127.0.0.1"}, {"port", device.port()}, {"token", "device-token"}}));

  ZavodConnection restarted(*defaults);
  EXPECT_EQ(restarted.host(), "127.0.0.1");
  EXPECT_TRUE(restarted.isConfigured());
  auto client = restarted.client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->endpoint().baseURL.text(), "http://127.0.0.1:" + std::to_string(device.port()));
  EXPECT_EQ(client->endpoint().token, "device-token");

  connection.configure("host\n", 1, "token\n");
  EXPECT_EQ(connection.host(), "host\n");  // line breaks are not trimmed
  EXPECT_EQ(record()["token"], "token\n");
}

// The two ways of being configured differ here. Right after the save the three spaces have been
// trimmed to "" and the connection counts as not configured; after a restart the saved item with
// its empty token is enough. An empty host, by contrast, is not configured in either case.
TEST_F(ConnectionSettings, AnEmptyTokenIsSavedButNotConfigured) {
  ZavodConnection connection(*defaults);
  connection.configure("127.0.0.1", device.port(), "   ");
  EXPECT_FALSE(connection.isConfigured());
  EXPECT_FALSE(connection.client());
  EXPECT_EQ(record()["token"], "");
  ZavodConnection restarted(*defaults);
  EXPECT_TRUE(restarted.isConfigured());  // the item exists
  ASSERT_TRUE(restarted.client());
  EXPECT_EQ(restarted.client()->endpoint().token, "");

  connection.configure("", device.port(), "token");
  EXPECT_FALSE(connection.isConfigured());
  EXPECT_EQ(record()["host"], "");
  EXPECT_FALSE(ZavodConnection(*defaults).isConfigured());
}

// A save notifies once for the new device setting, and once more for each value it changed;
// an equal route host notifies nothing.
TEST_F(ConnectionSettings, ObserversHearOnlyRealChanges) {
  ZavodConnection connection(*defaults);
  // Saved before the observer is attached, so this first save is not in the count.
  connection.configure("a", 1, "t");
  int notifications = 0;
  connection.observe([&] { ++notifications; });
  connection.configure("a", 1, "t");
  EXPECT_EQ(notifications, 1);
  connection.configure("b", 1, "t");
  // The count goes from 1 to 3: one for the new device setting and one for the host that changed
  // from "a" to "b". Port and token stayed equal and add nothing.
  EXPECT_EQ(notifications, 3);
  connection.setRouteHost("c");
  connection.setRouteHost("c");
  EXPECT_EQ(notifications, 4);
}

// The route host has three states: nullopt uses the saved host, a name replaces it, and "" means
// there is no way to the device, so no client is made although the connection stays configured.
// Neither configure() nor clear() touches it.
TEST_F(ConnectionSettings, RouteHostReplacesTheHost) {
  ZavodConnection connection(*defaults);
  connection.configure("192.0.2.1", 8781, "t");
  connection.setRouteHost("127.0.0.2");
  EXPECT_EQ(connection.client()->endpoint().baseURL.host(), "127.0.0.2");
  connection.setRouteHost("");
  EXPECT_TRUE(connection.isConfigured());
  EXPECT_FALSE(connection.client());
  connection.configure("192.0.2.9", 8781, "t");
  EXPECT_EQ(connection.routeHost(), "");
  connection.clear();
  EXPECT_EQ(connection.routeHost(), "");
  // Lifts the empty route first, so that the missing client below comes from the cleared
  // connection and not from the route.
  connection.setRouteHost(std::nullopt);
  EXPECT_FALSE(connection.client());
}

// client(host, timeout) takes the address from its caller and the token from the saved connection.
// Without a timeout the client uses the shared HTTP session; with one it gets a session of its
// own, and two such calls do not share theirs.
TEST_F(ConnectionSettings, ClientForAHost) {
  ZavodConnection connection(*defaults);
  EXPECT_FALSE(connection.client("127.0.0.1", std::nullopt));  // no token yet
  connection.configure("127.0.0.1", 8781, "t");
  EXPECT_FALSE(connection.client("", std::nullopt));
  EXPECT_FALSE(connection.client("bad host", std::nullopt));
  EXPECT_FALSE(connection.client(" 127.0.0.1", std::nullopt));  // used as given, not trimmed
  auto shared = connection.client("127.0.0.3", std::nullopt);
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->session().timeout);
  EXPECT_EQ(shared->session().http, ZavodSession::shared().http);
  auto probe = connection.client("[::1]", 2s);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->session().timeout, platform::Duration(2s));
  EXPECT_NE(probe->session().http, ZavodSession::shared().http);
  EXPECT_NE(connection.client("127.0.0.3", 2s)->session().http, probe->session().http);
  // The save accepts the port as it is; it is building the URL that fails, and the result is an
  // empty client rather than an exception.
  connection.configure("127.0.0.1", -1, "t");
  EXPECT_FALSE(connection.client());  // no URL with a negative port
}

// Clearing removes the keychain item itself, not just the values in memory, so a connection built
// afterwards starts unconfigured as well.
TEST_F(ConnectionSettings, ClearForgetsTheDevice) {
  ZavodConnection connection(*defaults);
  connection.configure("127.0.0.1", 9000, "t");
  EXPECT_TRUE(connection.clear().ok());
  EXPECT_EQ(connection.host(), "");
  EXPECT_EQ(connection.port(), 8781);
  EXPECT_FALSE(connection.isConfigured());
  EXPECT_FALSE(Keychain::get("zavod.connection"));
  EXPECT_FALSE(ZavodConnection(*defaults).isConfigured());
}

// Reads through to `inner`; refuses every write.
class RefusingWrites : public platform::Keychain {
 public:
  // Holds `inner` by reference and does not own it, so `inner` must outlive this object.
  explicit RefusingWrites(platform::Keychain& inner) : inner_(inner) {}
  std::optional<std::string> get(std::string_view service, std::string_view account, std::string_view group) const override {
    return inner_.get(service, account, group);
  }
  void set(std::string_view, std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("No space left on device");
  }
  void remove(std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("No space left on device");
  }

 private:
  platform::Keychain& inner_;
};

// Unlike RefusingWrites, this one also has nothing to read: lookups come back empty and both kinds
// of write throw.
class RefusingKeychain : public platform::Keychain {
 public:
  std::optional<std::string> get(std::string_view, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  void set(std::string_view, std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("locked");
  }
  void remove(std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("locked");
  }
};

// The KeychainError does not escape configure() or clear(); it comes back in the result's flags.
// The failure text is a fixed sentence and does not carry the keychain's own "locked".
TEST_F(ConnectionSettings, FailedWritesAreReported) {
  RefusingKeychain refusing;
  platform::Keychain::setStandard(&refusing);
  ZavodConnection connection(*defaults);
  auto saved = connection.configure("127.0.0.1", 8781, "t");
  // Address and token are one write: neither was kept, and nothing shows as if it were.
  EXPECT_FALSE(saved.address);
  // The live object is held to the same rule as the store: after the refused write it still has no
  // host, is not configured and makes no client.
  EXPECT_FALSE(saved.token);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(saved.failure, "The connection could not be saved.");
  EXPECT_FALSE(connection.isConfigured());
  EXPECT_EQ(connection.host(), "");
  EXPECT_FALSE(connection.client());
  EXPECT_FALSE(connection.clear().token);
}

// A save cut off at its write (the process killed there, the disk full): the next start reads
// the pair saved before, whole, or the new one, never the new address with the old token.
TEST_F(ConnectionSettings, ARestartSeesTheWholeNewPairOrTheWholeOldOne) {
  fakes::TempFolder folder("connection-pair");
  // Defaults kept in a file, so that the restart below can load them again from disk instead of
  // sharing this object's memory.
  auto stored = platform::UserDefaults::file(folder / "defaults.json");
  ZavodConnection(*stored).configure("192.0.2.1", 8781, "old-token");
  // From here the first pair can still be read but not replaced, so the second save fails at its
  // write with the old record in place.
  RefusingWrites refusing(*keychain);
  platform::Keychain::setStandard(&refusing);
  ZavodConnection(*stored).configure("192.0.2.2", 9000, "new-token");
  platform::Keychain::setStandard(keychain.get());

  auto reread = platform::UserDefaults::file(folder / "defaults.json");
  ZavodConnection restarted(*reread);
  ASSERT_TRUE(restarted.client());
  EXPECT_EQ(std::pair(restarted.host(), restarted.client()->endpoint().token), std::pair(std::string("192.0.2.1"), std::string("old-token")));
  EXPECT_EQ(restarted.port(), 8781);
}

// Without a record, the connection reads the host and port from two defaults keys and the token
// from its own keychain item. The first successful save writes the record and removes all three,
// so that no stale value is left beside it.
TEST_F(ConnectionSettings, WhatAnOlderVersionSavedIsReadThenReplacedByTheRecord) {
  defaults->set("zavod.host", "192.0.2.7");
  defaults->set("zavod.port", 9100);
  // The value comes first and the item's name second.
  Keychain::set("older-token", "zavod.token");
  ZavodConnection older(*defaults);
  EXPECT_EQ(older.host(), "192.0.2.7");
  EXPECT_EQ(older.port(), 9100);
  ASSERT_TRUE(older.isConfigured());
  EXPECT_EQ(older.client()->endpoint().token, "older-token");

  EXPECT_TRUE(older.configure("192.0.2.8", 9200, "new-token").ok());
  EXPECT_FALSE(defaults->contains("zavod.host"));
  EXPECT_FALSE(defaults->contains("zavod.port"));
  EXPECT_FALSE(Keychain::get("zavod.token"));
  ZavodConnection restarted(*defaults);
  EXPECT_EQ(restarted.host(), "192.0.2.8");
  EXPECT_EQ(restarted.client()->endpoint().token, "new-token");
}

TEST_F(ConnectionSettings, OnlyTheEndpointIsLogged) {
  // Must exist before the save, whose log entry it is there to catch.
  platform::LogCapture capture;
  ZavodConnection connection(*defaults);
  connection.configure("127.0.0.1", 8781, "secret-token");
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, platform::LogLevel::info);
  EXPECT_EQ(entries[0].subsystem, "io.tarnwick.larkspire");
  EXPECT_EQ(entries[0].category, "ZavodConnection");
  EXPECT_EQ(entries[0].message, "endpoint set: 127.0.0.1:8781");
  // Searches all the captured text, not just the message, so the token may not turn up in another
  // field either.
  EXPECT_EQ(capture.text().find("secret-token"), std::string::npos);
}

TEST_F(ConnectionSettings, TestAsksTheDeviceThroughTheRoute) {
  ZavodConnection connection(*defaults);
  connection.configure("127.0.0.1", device.port(), "device-token");
  auto ok = await(connection.test());
  ASSERT_TRUE(std::holds_alternative<DeviceStatus>(ok));
  EXPECT_EQ(std::get<DeviceStatus>(ok).correctionsLogged, 12);

  // The fake device expects "device-token", so this save makes it answer 401. That answer is a
  // ZavodError in the variant, with the status and the body kept.
  connection.configure("127.0.0.1", device.port(), "wrong");
  auto rejected = await(connection.test());
  EXPECT_EQ(std::get<ZavodError>(rejected), ZavodError::http(401, "unauthorized"));
  EXPECT_EQ("Failed: " + std::get<ZavodError>(rejected).description(),
            "Failed: http(status: 401, body: \"unauthorized\")");

  // The route finder picked the cable address: the test goes there, not to the saved host.
  fakes::FakeDevice cable({.address = "127.0.0.2", .token = "device-token"});
  // The saved host is from a range reserved for documentation, where no device answers. The route
  // replaces the host alone: the port and token still come from this save.
  connection.configure("192.0.2.1", cable.port(), "device-token");
  connection.setRouteHost("127.0.0.2");
  EXPECT_TRUE(std::holds_alternative<DeviceStatus>(await(connection.test())));
  EXPECT_EQ(cable.requestsFor("/v1/status").size(), 1u);
}

TEST_F(ConnectionSettings, AHostThatIsNoHostCannotChooseWhereTheTokenGoes) {
  // Each of these, pasted into the URL as text, would have reached the device listening on
  // its own port (or port 80 of the host) with the token.
  ZavodConnection connection(*defaults);
  const std::string port = std::to_string(device.port());
  for (const std::string& host : {"127.0.0.1:" + port, "127.0.0.1:" + port + "/../../etc", "http://127.0.0.1:" + port + "/",
                                  "t@127.0.0.1:" + port, "127.0.0.1:" + port + "#"}) {
    connection.configure(host, 9, "device-token");
    EXPECT_TRUE(connection.isConfigured()) << host;  // kept as saved; no client is made
    EXPECT_FALSE(connection.client()) << host;
    EXPECT_EQ(std::get<ZavodError>(await(connection.test())), ZavodError::notConfigured()) << host;
  }
  // Checked once after the loop: the device saw no status request from any of the five hosts.
  EXPECT_TRUE(device.requestsFor("/v1/status").empty());

  // IPv6 without brackets gets them.
  connection.configure("::1", 8781, "device-token");
  ASSERT_TRUE(connection.client());
  EXPECT_EQ(connection.client()->endpoint().baseURL.text(), "http://[::1]:8781");
}

// Every kept save and every clear is a new device setting: the generation moves on once all of
// it is in place, and the followers hear of it; a new route is no new device.
TEST_F(ConnectionSettings, EverySaveAndEveryClearStartsANewDeviceSetting) {
  ZavodConnection connection(*defaults);
  std::vector<std::string> heard;
  // The callback reads the connection while it is being told, so each entry shows whether host and
  // token were already in place at that moment.
  ConnectionFollower follower(connection, [&] {
    heard.push_back(connection.host() + (connection.isConfigured() ? " configured" : " not configured"));
  });
  const auto start = connection.generation();
  connection.configure("127.0.0.1", device.port(), "device-token");
  connection.setRouteHost("127.0.0.2");
  connection.configure("127.0.0.1", device.port(), "device-token");  // the same again
  connection.configure("127.0.0.9", device.port(), "other-token");
  connection.clear();
  // The repeated save appears twice because equal values still start a new setting, and
  // setRouteHost leaves no entry. The last text begins with a space because the host is empty
  // after clear().
  EXPECT_EQ(heard, (std::vector<std::string>{"127.0.0.1 configured", "127.0.0.1 configured", "127.0.0.9 configured",
                                             " not configured"}));
  // Three saves and one clear make four steps; the route change between them adds none.
  EXPECT_EQ(connection.generation(), start + 4);
}

TEST_F(ConnectionSettings, AFollowerMayOutliveItsConnection) {
  auto connection = std::make_unique<ZavodConnection>(*defaults);
  int heard = 0;
  auto follower = std::make_unique<ConnectionFollower>(*connection, [&] { ++heard; });
  connection->configure("127.0.0.1", device.port(), "device-token");
  // The connection goes first, so the follower's destructor runs with nothing left to detach from.
  // The count of 1 is the save alone: destroying the connection does not call the follower.
  connection.reset();
  follower.reset();
  EXPECT_EQ(heard, 1);
}

// A client handed out before a save belongs to the setting before: it sends nothing more, and a
// call on it that ends after the save ends as cancelled, whether its reply came or its zavod
// failed (it went away), never as an answer or a failure of the device now in use.
TEST_F(ConnectionSettings, AClientFromBeforeASaveKeepsNoLateReplyAndSendsNothingMore) {
  ZavodConnection connection(*defaults);
  // Declared outside the loop so that the stale client of the last round can be used again after
  // it.
  std::optional<ZavodClient> before;
  for (const bool zavodFails : {false, true}) {
    SCOPED_TRACE(zavodFails ? "its zavod goes away" : "its reply comes");
    connection.configure(device.address(), device.port(), "device-token");
    auto held = fakes::Reply::text(200, std::string(fakes::FakeDevice::defaultStatus), "application/json");
    // The gate holds the reply back, which keeps the call in flight while the save below takes
    // place.
    held.gate = fakes::ReplyGate::make();
    device.script("GET", "/v1/status", held);
    before = *connection.client();
    // Counted before the call starts, so that the wait below recognises this round's request and
    // not one from the round before.
    const auto sent = device.requestsFor("/v1/status").size();
    bool cancelled = false, done = false;
    // The coroutine writes to this round's locals by reference, so the round must not end before
    // `done` is set. A ZavodError is swallowed on purpose: it leaves `cancelled` false, and the
    // check after the wait reports it.
    platform::Task::spawn([&, client = *before]() -> platform::Async<void> {
      try {
        co_await client.status();
      } catch (const platform::CancellationError&) {
        cancelled = true;
      } catch (const ZavodError&) {
      }
      done = true;
    });
    // The request must have reached the device before the save; otherwise the client would be
    // stale before sending, which is the separate case tested after the loop.
    ASSERT_TRUE(loop.runUntil([&] { return device.requestsFor("/v1/status").size() > sent; }));
    // The values are the same as before: it is the new setting, not a changed address or token,
    // that makes the client stale.
    connection.configure(device.address(), device.port(), "device-token");
    EXPECT_TRUE(before->isStale());
    if (zavodFails) device.server().dropConnections();
    else held.gate->open();
    endOrAbort(done);
    EXPECT_TRUE(cancelled) << "the end of a call of the setting before reached its caller";
  }

  const auto sent = device.requestsFor("/v1/status").size();
  // Here the client is stale before the call begins, so the call is cancelled without a request,
  // as the unchanged count shows.
  EXPECT_THROW(await(before->status()), platform::CancellationError);
  EXPECT_EQ(device.requestsFor("/v1/status").size(), sent) << "a stale client sent a request";
  // Clients made after the save belong to the current setting, both the one on the shared session
  // and the one with its own timeout.
  EXPECT_FALSE(connection.client()->isStale());
  EXPECT_FALSE(connection.client(device.address(), 2s)->isStale());
}

}  // namespace
}  // namespace larkspire
