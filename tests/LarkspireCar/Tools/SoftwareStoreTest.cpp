// The software store's rules on hand-made documents, and its requests against the fake device's
// updater over loopback: loads with and without history, actions, and a restart followed on the
// virtual clock (one that comes back and one that never does).
#include "LarkspireCar/Tools/SoftwareStore.h"

#include "LarkspireCar/Tools/SoftwareTestSupport.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSoftware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using testing::done;
using testing::orreryRoot;
using testing::ToolsTest;

// Each row writes status and acting straight into a fresh store, so no request is sent, and one
// document decides busy(), pollInterval() and can() together. Busy outranks the document's
// permission: parked and canInstall are both true in the third row and can() is still false,
// because acting is set.
TEST(SoftwareStoreRules, BusyPollIntervalAndCan) {
  struct Case {
    const char* status;
    // The store's own flag, not part of the document: with it set, a document that reports nothing
    // running still makes the store busy.
    bool acting;
    bool busy;
    bool canInstall;
  };
  // Types are read loosely and state words exactly: "yes" and 1 pass for true, "no" and a missing
  // parked for false, and the number 3 counts as a progress stage while "" does not. "Downloading"
  // and "Pending" with a capital leave the store idle. The last row is an array where an object
  // belongs and must read as an idle store that permits nothing.
  const Case cases[] = {
      {R"({"operations":{"parked":true,"canInstall":true}})", false, false, true},
      {R"({"operations":{"parked":"yes","canInstall":1}})", false, false, true},
      {R"({"operations":{"parked":true,"canInstall":true}})", true, true, false},
      {R"({"operations":{"parked":false,"canInstall":true}})", false, false, false},
      {R"({"operations":{"canInstall":true}})", false, false, false},
      {R"({"operations":{"parked":true,"canInstall":"no"}})", false, false, false},
      {R"({"updater":{"state":"downloading"},"operations":{"parked":true,"canInstall":true}})", false, true, false},
      {R"({"updater":{"state":"Downloading"},"operations":{"parked":true,"canInstall":true}})", false, false, true},
      {R"({"updater":{"state":"fetching"}})", false, true, false},
      {R"({"updater":{"state":"finalizing"}})", false, true, false},
      {R"({"updater":{"state":"checking"}})", false, true, false},
      {R"({"operations":{"progress":{"stage":3}}})", false, true, false},
      {R"({"operations":{"progress":{"stage":""}}})", false, false, false},
      {R"({"operations":{"request":{"action":"check","state":"pending"}}})", false, true, false},
      {R"({"operations":{"request":{"action":"check","state":"Pending"}}})", false, false, false},
      {R"([1,2])", false, false, false},
  };
  for (const Case& c : cases) {
    SoftwareStore store;
    store.status = JSONValue::parse(c.status);
    store.acting = c.acting;
    EXPECT_EQ(store.busy(), c.busy) << c.status;
    // The interval follows busy() whatever made the store busy: one second for an action of its
    // own, an updater state, a progress stage or a pending request, five seconds otherwise.
    EXPECT_EQ(store.pollInterval(), c.busy ? platform::Duration(1s) : platform::Duration(5s)) << c.status;
    EXPECT_EQ(store.can("canInstall"), c.canInstall) << c.status;
  }
}

// The text comes from operations.request alone, so the rows need no updater state or permissions
// around it.
TEST(SoftwareStoreRules, RequestMessages) {
  struct Case {
    const char* request;
    std::optional<std::string> message;
  };
  // A failed state is looked at before the action: "versions" says nothing when done but has a
  // text when failed, and the device's own error replaces the general one. A missing state is not
  // pending, so "check" alone reads as finished. Without an action there is no text even while
  // pending. An unknown action such as "reboot" says "Working…" while pending and nothing after. A
  // target takes the place of "the branch", and the outcome up_to_date replaces the text about a
  // restart.
  const Case cases[] = {
      {R"(null)", std::nullopt},
      {R"({"state":"pending"})", std::nullopt},
      {R"({"action":"versions","state":"failed"})", "The update request failed."},
      {R"({"action":"update","state":"failed","error":"No space left"})", "No space left"},
      {R"({"action":"check"})", "Update check finished."},
      {R"({"action":"check","state":"pending"})", "Checking for updates\u2026"},
      {R"({"action":"update","state":"pending"})", "Updating the branch\u2026"},
      {R"({"action":"fast","state":"pending","target":"release"})", "Updating release\u2026"},
      {R"({"action":"rollback","state":"done","outcome":"up_to_date"})", "Already up to date. No restart needed."},
      {R"({"action":"version","state":"done"})", "Update installed. Waiting for the zavod to come back."},
      {R"({"action":"download-version","state":"pending"})", "Downloading the selected version\u2026"},
      {R"({"action":"download-version"})", "Downloaded \u00b7 ready to install"},
      {R"({"action":"versions","state":"pending"})", "Loading recent versions\u2026"},
      {R"({"action":"versions","state":"done"})", std::nullopt},
      {R"({"action":"install","state":"pending"})", "Restart requested. Waiting for the zavod to come back."},
      {R"({"action":"install","state":"done"})", "Restart requested. Waiting for the zavod to come back."},
      {R"({"action":"download","state":"pending"})", "Downloading and preparing the update\u2026"},
      {R"({"action":"download","state":"done"})", "Downloaded \u00b7 ready to install"},
      {R"({"action":"reboot","state":"pending"})", "Working\u2026"},
      {R"({"action":"reboot"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SoftwareStore store;
    // The request is nested as operations.request here, so the null row tests a member that is
    // present but null, not a missing one.
    store.status = JSONValue(JSONValue::Object{{"operations", JSONValue(JSONValue::Object{{"request", JSONValue::parse(c.request)}})}});
    EXPECT_EQ(store.requestMessage(), c.message) << c.request;
  }
}

// Runs the store's coroutines to their end over loopback. The fixture installs no fake updater
// itself: each test builds its own with the history or outage it needs, or scripts bare replies.
class SoftwareStoreTest : public ToolsTest {
 protected:
  // The path is matched without its query, while the target returned has it. That lets the tests
  // tell a full load from one with ?history=0, in the order the device got them.
  std::vector<std::string> statusTargets() {
    std::vector<std::string> out;
    for (const auto& r : device.requestsFor(orreryRoot + "software/status")) out.push_back(r.target);
    return out;
  }
  // A reply the store can't use is kept in its error member, so the tests look there for a failed
  // load, not at this helper.
  void load() { value(settle(done(store.load()))); }
  // Without a branch the body carries the action alone. With restarts set, the store keeps the
  // loaded identity as its baseline and follows the restart, instead of ending the action with a
  // reload.
  void act(std::string action, std::optional<std::string> branch, bool restarts = false) {
    value(settle(done(store.act(std::move(action), std::move(branch), restarts))));
  }

  SoftwareStore store;
};

// Holding a history is what changes the request: the first load has none and asks without a query,
// the second adds history=0 and must not take the missing member for an empty history.
TEST_F(SoftwareStoreTest, AsksForTheHistoryOnceAndKeepsIt) {
  fakes::FakeSoftware software(device);
  load();
  ASSERT_TRUE(store.history);
  load();
  EXPECT_TRUE(store.history) << "a document without history keeps the one from before";
  EXPECT_THAT(statusTargets(), ::testing::ElementsAre("/v1/orrery/api/software/status",
                                                      "/v1/orrery/api/software/status?history=0"));
}

// The device sends no history, so the first load leaves none to keep and the second asks for the
// full document again.
TEST_F(SoftwareStoreTest, WithoutHistoryEveryLoadAsksForTheFullDocument) {
  fakes::FakeSoftware software(device, {.history = false});
  load();
  load();
  EXPECT_FALSE(store.history);
  EXPECT_THAT(statusTargets(), ::testing::ElementsAre("/v1/orrery/api/software/status", "/v1/orrery/api/software/status"));
}

// act() posts and then loads before it ends, so what can() answers afterwards comes from the new
// status: the check makes the download possible, the download the install.
TEST_F(SoftwareStoreTest, CheckAndDownloadPostTheirBodiesAndReload) {
  fakes::FakeSoftware software(device);
  load();
  act("check", std::nullopt);
  EXPECT_EQ(store.toast, "Checking for updates\u2026");
  EXPECT_TRUE(store.can("canDownload")) << "the reload brought the new status";
  act("download", "release");
  EXPECT_EQ(store.toast, "Downloading the update\u2026");
  EXPECT_TRUE(store.can("canInstall"));
  EXPECT_EQ(store.requestMessage(), "Downloaded \u00b7 ready to install");
  const auto posts = device.requestsFor(orreryRoot + "software/action");
  ASSERT_EQ(posts.size(), 2u);
  // Parsed before comparing, so spacing in the body doesn't matter, while an extra member such as
  // a branch on the check would still fail.
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"action":"check"})"));
  EXPECT_EQ(JSONValue::parse(posts[1].body), JSONValue::parse(R"({"action":"download","branch":"release"})"));
  // A flag left set would keep the store busy and refuse every later action.
  EXPECT_FALSE(store.acting);
}

// A failed action is followed by a reload too, and error holds one failure at a time: a reload
// that succeeds clears it, one that fails puts its own text there.
TEST_F(SoftwareStoreTest, AFailedActionShowsItsErrorUntilAReloadSucceeds) {
  fakes::FakeSoftware software(device);
  load();
  device.script("POST", orreryRoot + "software/action", testing::json(R"({"error":"Updater is locked"})", 409));
  // The reload after the failure succeeds and clears the error.
  act("check", std::nullopt);
  EXPECT_EQ(store.error, std::nullopt);
  // The refused check leaves no toast, though an accepted one keeps "Checking for updates…" past
  // its reload.
  EXPECT_EQ(store.toast, std::nullopt);
  // With the reload failing too, the action's failure gives way to the load's.
  device.script("GET", orreryRoot + "software/status", testing::json(R"({"error":"busy"})", 503));
  act("check", std::nullopt);
  EXPECT_EQ(store.error, "busy");
}

// Both actions are started with no wait for the first, so the second meets a store that is already
// acting.
TEST_F(SoftwareStoreTest, ASecondActionWhileOneRunsSendsNothing) {
  fakes::FakeSoftware software(device);
  load();
  std::optional<Outcome<int>> first, second;
  start(done(store.act("check", std::nullopt)), first);
  start(done(store.act("download", "release")), second);
  // Both must end. The second is dropped and not queued: had it waited its turn, a second POST
  // would have been counted by now.
  ASSERT_TRUE(loop.runUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ(device.requestsFor(orreryRoot + "software/action").size(), 1u);
}

// With restartOutage at 3 the device refuses three reads and answers the fourth. The clock moves
// by hand, a second before each read, as the poll of a busy store would have it.
TEST_F(SoftwareStoreTest, AnInstallIsFollowedThroughTheRestart) {
  fakes::FakeSoftware software(device, {.restartOutage = 3});
  load();
  // Read before the action, since the baseline must be the identity from before the restart; a
  // later reply is compared with it to see whether the device is back.
  const std::string before = *store.status->operator[]("instance")->string();
  act("install", "release", true);
  EXPECT_EQ(store.toast, "Restarting the zavod\u2026");
  EXPECT_TRUE(store.restarting());
  // Following a restart counts as busy by itself, which gives the one-second interval and refuses
  // other actions until it ends.
  EXPECT_TRUE(store.busy());
  EXPECT_EQ(store.pollInterval(), platform::Duration(1s));
  EXPECT_FALSE(store.can("canCheck"));
  EXPECT_EQ(store.restartBaseline()->instance, before);
  EXPECT_EQ(statusTargets().size(), 1u) << "no reload after a restarting action";
  for (int i = 0; i < 3; ++i) {
    testLoop.clock().advance(1s);
    load();
    EXPECT_TRUE(store.restarting());
    EXPECT_EQ(store.error, std::nullopt) << "failures while restarting stay silent";
  }
  testLoop.clock().advance(1s);
  // The first answered read brings an identity unlike the baseline, which ends the following and
  // puts the installed version in the toast.
  load();
  EXPECT_FALSE(store.restarting());
  EXPECT_EQ(store.toast, "The zavod is back on v0.9.5");
  EXPECT_FALSE(store.history) << "cleared, so the next load asks for the full document";
  load();
  EXPECT_EQ(statusTargets().back(), "/v1/orrery/api/software/status");
  EXPECT_TRUE(store.history);
}

// An outage of -1 never ends, so only the clock can stop the following.
TEST_F(SoftwareStoreTest, ARestartThatNeverEndsIsGivenUpAfterTenMinutes) {
  fakes::FakeSoftware software(device, {.restartOutage = -1});
  load();
  act("rollback", "release", true);
  // 9 min 58 s after the action a failed read is still silent; the 2 s added below make it ten
  // minutes exactly, and the read at that point already gives up.
  testLoop.clock().advance(9min + 58s);
  load();
  EXPECT_TRUE(store.restarting());
  EXPECT_EQ(store.error, std::nullopt);
  testLoop.clock().advance(2s);
  load();
  EXPECT_FALSE(store.restarting());
  EXPECT_EQ(store.error, std::string(SoftwareStore::restartLost));
  EXPECT_EQ(store.pollInterval(), platform::Duration(5s));
}

// Uses scripted replies in place of the fake updater, so the identity stays the same through both
// restarts.
TEST_F(SoftwareStoreTest, TheSameIdentityKeepsFollowingAndAnActionWithoutStatusEndsAtTheFirstIdentity) {
  device.script("GET", orreryRoot + "software/status", testing::json(R"({"instance":"a","installed":{"commit":"c1"}})"));
  // An empty reply body is success enough for an action: the following starts all the same.
  device.script("POST", orreryRoot + "software/action", testing::json(""));
  act("install", "", true);  // nothing loaded: the empty identity
  // The first reply, "a" and "c1", differs from this empty baseline, so a single load ends the
  // following. It carries no version, hence the toast's general wording.
  EXPECT_EQ(store.restartBaseline(), (SoftwareStore::Baseline{"", ""}));
  load();
  EXPECT_FALSE(store.restarting());
  EXPECT_EQ(store.toast, "The zavod is back on the new version");
  // This time the baseline is the loaded "a" and "c1", which the same reply can't tell from a
  // device that has yet to restart.
  act("install", "", true);
  load();
  EXPECT_TRUE(store.restarting()) << "same instance and commit: not back yet";
}

}  // namespace
}  // namespace larkspire::car
