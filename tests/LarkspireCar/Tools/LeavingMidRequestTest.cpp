// Leaving a tool screen while its action or retry is on its way: each case opens the screen as
// the Tools tab does, starts the request, leaves before the fake device answers (the reply is
// held at a gate), then lets the reply arrive and runs the loop until every task has ended.
// Under the sanitizers a write into the freed screen fails the case; the cases whose work must
// finish after the screen has gone also check what that work did.
//
// The same actions when another zavod is saved meanwhile: while the request is on its way to the
// zavod before, which then goes away, and while the person is asked to confirm. Nothing of the
// action reaches the new zavod, nothing of the one before's failing shows, and every task ends.
#include "LarkspireCar/Tools/SentryStore.h"
#include "LarkspireCar/Tools/SentryView.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "LarkspireCar/Tools/ToolsView.h"
#include "fakes/FakeDeviceDiagnostics.h"
#include "fakes/FakeDeviceModels.h"
#include "fakes/FakeDeviceSentry.h"
#include "fakes/FakeDeviceSoftware.h"
#include "fakes/FakeDeviceStatusTools.h"
#include "platform/Task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

namespace pui = platform::ui;
using Case = ToolsRoute::Case;
using testing::orreryRoot;
using testing::ToolsTest;

class LeavingMidRequest;

// One way of leaving a screen mid-request.
struct Leaving {
  std::string name;
  // The screen, as the Tools tab makes it (the sentry screens over the test's own store).
  std::function<pui::View(LeavingMidRequest&)> screen;
  std::string ready;                        // shown once the screen can act
  std::optional<std::string> failFirst;     // a read (under the API root) that fails until the action
  std::string method;                       // the request held while the screen leaves
  std::string path;                         // under the API root
  std::function<void(pui::TestHost&)> act;  // starts it, or asks to confirm it
  std::optional<std::string> confirmation;  // the dialog's button that confirms what `act` asked
  // Work that must finish after the screen has gone: a request that follows the reply (under
  // the API root), and what it leaves behind.
  std::optional<std::string> follows;
  std::function<void(LeavingMidRequest&)> after;
};

// Cases are named by their name alone.
void PrintTo(const Leaving& leaving, std::ostream* out) { *out << leaving.name; }

std::function<pui::View(LeavingMidRequest&)> route(ToolsRoute r) {
  return [r](LeavingMidRequest&) { return ToolsView::destination(r); };
}
std::function<pui::View(LeavingMidRequest&)> route(Case c) { return route(ToolsRoute::of(c)); }

std::function<void(pui::TestHost&)> tap(std::string text) {
  return [text](pui::TestHost& ui) { ui.tap(text); };
}
std::function<void(pui::TestHost&)> tapId(std::string id) {
  return [id](pui::TestHost& ui) { ui.tap(ui.findId(id)); };
}
// Taps the dialog's button `button`.
void confirm(pui::TestHost& ui, const std::string& button) { ui.tap(ui.findAll(button).back()); }
// Starts the case's work: its control, then the dialog's button when it asks.
void perform(const Leaving& c, pui::TestHost& ui) {
  c.act(ui);
  if (c.confirmation) confirm(ui, *c.confirmation);
}

// "Try again" on a screen whose first read of `path` failed.
Leaving retry(std::string name, std::function<pui::View(LeavingMidRequest&)> screen, std::string path) {
  return Leaving{std::move(name), std::move(screen), "Try again", path, "GET", path, tap("Try again"), {}, {}, {}};
}

class LeavingMidRequest : public ToolsTest, public ::testing::WithParamInterface<Leaving> {
 public:
  // An open value that pushes the screen under test.
  struct Open {
    bool operator==(const Open&) const = default;
  };

  pui::View stack() {
    return pui::NavigationStack(pui::bind(path_), pui::Text("Tools").navigationDestination<Open>([this](const Open&) {
      return GetParam().screen(*this);
    }));
  }

  fakes::FakeDiagnostics diagnostics{device};
  fakes::FakeModels models{device};
  fakes::FakeSentry sentry{device};
  fakes::FakeSoftware software{device};
  fakes::FakeStatusTools statusTools{device};
  SentryStore sentryStore;

 protected:
  std::size_t requestsFor(const std::string& path) const { return device.requestsFor(orreryRoot + path).size(); }

  pui::State<pui::NavigationPath> path_;
};

TEST_P(LeavingMidRequest, TheReplyArrivesAfterTheScreenHasGone) {
  const Leaving& c = GetParam();
  if (c.failFirst) device.script("GET", orreryRoot + *c.failFirst, testing::json(R"({"error":"Not now."})", 503));
  pui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "Tools"));
  const std::size_t idle = platform::Task::unfinished();

  path_ = pui::NavigationPath{Open{}};
  ASSERT_TRUE(waitFor(ui, c.ready)) << ui.outline();
  auto gate = fakes::ReplyGate::make();
  device.server().holdReplies(c.method, orreryRoot + c.path, gate);
  const std::size_t sent = requestsFor(c.path);
  perform(c, ui);
  ASSERT_TRUE(loop.runUntil([&] { return requestsFor(c.path) > sent; })) << "the request went out";

  ui.back();
  ASSERT_THAT(ui.outline(), ::testing::HasSubstr("Tools"));
  const std::size_t before = c.follows ? requestsFor(*c.follows) : 0;
  gate->open();
  ASSERT_TRUE(loop.runUntil([&] {
    ui.pump();
    return platform::Task::unfinished() == idle;
  })) << "every task the screen started has ended";
  if (c.follows) EXPECT_GT(requestsFor(*c.follows), before) << "the work went on after the reply";
  if (c.after) c.after(*this);
}

const SentryEvent alarm{"evt-alarm-2", "alarm", std::nullopt, {"wide"}};

// Confirmed actions are never cancelled: they finish after their screen has gone.
const Leaving confirmedActions[] = {
    {"DriveStateSwitch", route(Case::driveState), "Right now", std::nullopt, "POST", "drive-state/action",
     tapId("drive-mode-onroad"), "Force onroad", "drive-state/status", {}},
    {"ModelChoice", route(Case::models), "Catalog", std::nullopt, "POST", "models/active", tap("Use as driving model"),
     "Use Juniper", "models/manager", {}},
    {"TuneAccept", route(Case::tune), "Steering response in left turns", std::nullopt, "POST", "settings/flm-finding/accept",
     tapId("accept-ff_gain_left"), "Accept finding", "flm/training-results", {}},
    {"SoftwareRollback", route(Case::software), "v0.9.4", std::nullopt, "POST", "software/action",
     tap("Restore previous version"), "Restore previous version", std::nullopt, {}},
    {"SentryEventDelete",
     [](LeavingMidRequest& t) { return pui::make<SentryEventView>(alarm, t.sentryStore); }, "Road (wide)", std::nullopt,
     "POST", "sentry/events/delete", tap("Delete"), "Delete", "sentry/events",
     [](LeavingMidRequest& t) {
       EXPECT_EQ(t.sentryStore.toast, "Event deleted");
       for (const SentryEvent& e : t.sentryStore.events) EXPECT_NE(e.id, alarm.id);
     }},
    {"SentryTileDelete", [](LeavingMidRequest& t) { return pui::make<SentryView>(t.sentryStore); }, "[id=evt-bump-1]",
     std::nullopt, "POST", "sentry/events/delete", tapId("delete-evt-bump-1"), "Delete", "sentry/events",
     [](LeavingMidRequest& t) { EXPECT_EQ(t.sentryStore.toast, "Event deleted"); }},
};

const Leaving actions[] = {
    // Actions that do not ask, never cancelled either.
    {"ModelDownload", route(Case::models), "Catalog", std::nullopt, "POST", "models/download",
     tap("Download (53.4 MB)"), std::nullopt, "models/manager", {}},
    {"CameraSnapshot", route(Case::cameras), "Take snapshot", std::nullopt, "POST", "cameras/snapshot",
     tapId("take-snapshot"), std::nullopt, std::nullopt, {}},
    // Work of the screen alone: cancelled when it leaves.
    {"SoftwareCheck", route(Case::software), "v0.9.4", std::nullopt, "POST", "software/action", tap("Check for updates"),
     std::nullopt, std::nullopt, {}},
    {"SoundPackDownload", route(Case::sounds), "Retro Arcade", std::nullopt, "POST", "sounds/download",
     tapId("download-retro"), std::nullopt, std::nullopt, {}},
    // "Try again" after a failed first read.
    retry("CrashReportRetry", route(ToolsRoute::crashReport("r1", "kernel_crash_r1")), "crash-reports/r1"),
    retry("SessionLogRetry", route(ToolsRoute::wrenholtLog("session.log")), "wrenholt/logs/file/session.log"),
    retry("SoftwareRetry", route(Case::software), "software/status"),
    retry("TuneRetry", route(Case::tune), "flm/training-results"),
    retry("ModelsRetry", route(Case::models), "models/manager"),
    retry("SentryNotificationsRetry", route(Case::sentryNotifications), "sentry/notifications"),
    retry("SentryEventsRetry", [](LeavingMidRequest& t) { return pui::make<SentryView>(t.sentryStore); }, "sentry/events"),
    retry("DriveStateRetry", route(Case::driveState), "drive-state/status"),
    retry("SystemMonitorRetry", route(Case::systemMonitor), "system/monitor"),
    retry("TroubleshootRetry", route(Case::troubleshoot), "troubleshoot"),
    retry("CrashReportsRetry", route(Case::crashReports), "crash-reports"),
    retry("SessionLogsRetry", route(Case::wrenholtLogs), "wrenholt/logs"),
    retry("ConsoleRetry", route(Case::tmux), "tmux/live"),
    retry("SoundPacksRetry", route(Case::sounds), "sounds"),
    retry("NetworksRetry", route(Case::networks), "orrery/networks"),
    retry("BluetoothRetry", route(Case::bluetooth), "bluetooth/status"),
};

std::vector<Leaving> every() {
  std::vector<Leaving> all(std::begin(confirmedActions), std::end(confirmedActions));
  all.insert(all.end(), std::begin(actions), std::end(actions));
  return all;
}

std::string named(const ::testing::TestParamInfo<Leaving>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(ToolScreens, LeavingMidRequest, ::testing::ValuesIn(every()), named);

// Another zavod saved while the screen stays: the screen's own polls are not due (the clock
// does not move), so whatever the new zavod hears comes from the action.
class AnotherZavodSaved : public LeavingMidRequest {
 protected:
  // Opens the case's screen and waits until it can act and shows all it loaded (its pictures
  // too: nothing is in progress); the tasks that run then (its poll, asleep) are the ones it
  // keeps.
  void open(pui::TestHost& ui) {
    ASSERT_TRUE(waitFor(ui, "Tools"));
    path_ = pui::NavigationPath{Open{}};
    ASSERT_TRUE(waitFor(ui, GetParam().ready)) << ui.outline();
    ASSERT_TRUE(loop.runUntil([&] { return ui.outline().find("[progress") == std::string::npos; })) << ui.outline();
    readReplies();
    idle_ = platform::Task::unfinished();
  }
  void save() { connection.configure(other.address(), other.port(), "device-token"); }
  // Runs the loop until every task the action started has ended.
  void settle(pui::TestHost& ui) {
    ASSERT_TRUE(loop.runUntil([&] {
      ui.pump();
      return platform::Task::unfinished() == idle_;
    })) << "every task the action started has ended";
  }
  void expectNothingHeardOrShown(pui::TestHost& ui) {
    EXPECT_TRUE(other.requests().empty()) << "the new zavod got " << other.requests().front().method << " "
                                          << other.requests().front().target;
    EXPECT_THAT(ui.outline(), ::testing::Not(::testing::HasSubstr("reach the zavod")));
  }

  fakes::FakeDevice other;

 private:
  std::size_t idle_ = 0;
};

// The request is on its way to the zavod before, which then goes away: the action ends there.
TEST_P(AnotherZavodSaved, WhileTheActionIsOnItsWay) {
  const Leaving& c = GetParam();
  if (c.failFirst) device.script("GET", orreryRoot + *c.failFirst, testing::json(R"({"error":"Not now."})", 503));
  pui::TestHost ui(testLoop, stack());
  open(ui);
  auto gate = fakes::ReplyGate::make();
  device.server().holdReplies(c.method, orreryRoot + c.path, gate);
  const std::size_t sent = requestsFor(c.path);
  perform(c, ui);
  ASSERT_TRUE(loop.runUntil([&] { return requestsFor(c.path) > sent; })) << "the request went out";

  save();
  device.server().dropConnections();
  settle(ui);
  expectNothingHeardOrShown(ui);
  gate->open();
}

INSTANTIATE_TEST_SUITE_P(ToolScreens, AnotherZavodSaved, ::testing::ValuesIn(every()), named);

// The person is asked to confirm an action for the zavod the screen shows, another one is saved,
// and then they confirm: the action was for the zavod before, and nothing is sent at all.
class AnotherZavodSavedWhileAsking : public AnotherZavodSaved {};

TEST_P(AnotherZavodSavedWhileAsking, NothingIsSent) {
  const Leaving& c = GetParam();
  pui::TestHost ui(testLoop, stack());
  open(ui);
  const std::size_t sent = requestsFor(c.path);
  c.act(ui);
  ASSERT_FALSE(ui.findAll(*c.confirmation).empty()) << ui.outline();

  save();
  confirm(ui, *c.confirmation);
  settle(ui);
  expectNothingHeardOrShown(ui);
  EXPECT_EQ(requestsFor(c.path), sent) << "the zavod before got the action after the save";
}

INSTANTIATE_TEST_SUITE_P(ToolScreens, AnotherZavodSavedWhileAsking, ::testing::ValuesIn(confirmedActions), named);

}  // namespace
}  // namespace larkspire::car
