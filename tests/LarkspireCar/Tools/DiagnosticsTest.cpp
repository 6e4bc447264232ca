// The diagnostics screens: their rules in tables (short process names, the process filter and
// sort with hostile values, report titles and footers, session lines, the hub's pills and CPU
// text, the troubleshooting sections), and the screens through the test host over the fake
// device's diagnostics endpoints: the drive-state override with its confirmation and revision,
// escaped ids and names, a 70 MiB log read for its tail, and the console following its end.
#include "LarkspireCar/Tools/CrashReportView.h"
#include "LarkspireCar/Tools/DiagnosticsView.h"
#include "LarkspireCar/Tools/DriveStateView.h"
#include "LarkspireCar/Tools/SystemMonitorView.h"
#include "LarkspireCar/Tools/TmuxView.h"
#include "LarkspireCar/Tools/TroubleshootView.h"
#include "LarkspireCar/Tools/WrenholtLogView.h"

#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceDiagnostics.h"
#include "platform/ui/Outline.h"
#include "support/SlowLink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

namespace pui = platform::ui;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// Checks the diagnostics rules first as plain functions from JSON to text, lists or views, then
// the screens that use them against a fake device. On a screen a tap or a poll becomes a request,
// the fake answers, and the test reads the redrawn outline or the bodies the device received.
// `loop` is run until requests and replies have arrived, while pumping `testLoop` moves the
// screens' time on for polls and timeouts. The slow link tests replace that pumping with a loop of
// their own, which ties bytes let through to seconds passed.
std::string outlineOf(const std::vector<ui::View>& views) {
  std::string out;
  for (const ui::View& v : views) out += ui::renderOutline(v);
  return out;
}

TEST(SystemMonitorRules, ShortNames) {
  // The name is the last path component of the script, not of its interpreter: "python3 -u
  // selfdrive/controlsd.py" gives "controlsd.py". An option is no path, so "worker -path=/tmp/x"
  // stays "worker", and a trailing slash is ignored, so "/usr/bin/" gives "bin". Where no
  // component is left, as in "///" or blanks, the text comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/bin/sh -c /data/start.sh", "start.sh"},
      {"runner --x /opt/app/tool.py", "tool.py"},
      {"./ui --flag", "ui"},
      {"worker -path=/tmp/x", "worker"},
      {"[kworker/0:1]", "0:1]"},
      {"cmd ///", "///"},
      {"", ""},
      {"   ", "   "},
      {"python3 -u selfdrive/controlsd.py", "controlsd.py"},
      {"/usr/bin/", "bin"},
      {"/", "/"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(SystemMonitorView::shortName(line), name) << "'" << line << "'";
}

TEST(SystemMonitorRules, FilterAndSortSurviveHostileValues) {
  // Figures arrive as numbers, numeric strings, words and objects, and the kernel flag as "yes", 0
  // or 1. Pids 5 and 11 count as kernel threads and pid 10, with 0, does not. The entry without a
  // name and the one that is no object must still get a row.
  const JSONValue monitor = JSONValue::parse(R"({"processes":[
    {"pid":1,"name":"alpha","cpu":5},
    {"pid":2,"name":"Beta","cpu":"nan"},
    {"pid":3,"name":"gamma","cpu":"inf"},
    {"pid":4,"name":"delta","cpu":"-inf"},
    {"pid":5,"name":"kthread","cpu":50,"kernel":"yes"},
    {"pid":6,"cpu":7},
    {"pid":7,"name":"ALPHA two","cpu":5},
    {"pid":8,"name":"epsilon","cpu":"12.5"},
    {"pid":9,"name":"zeta","cpu":{"x":1}},
    {"pid":10,"name":"eta","cpu":1e308,"kernel":0},
    "not an object",
    {"pid":11,"name":"theta","cpu":5,"kernel":1}
  ]})");
  const auto pids = [](const std::vector<JSONValue>& shown) {
    std::vector<std::int64_t> out;
    // -1 marks the entry that has no pid, here the plain string, so its place in the order can be
    // checked too.
    for (const auto& p : shown) out.push_back(tInt(p["pid"]).value_or(-1));
    return out;
  };
  // Non-finite figures sort as 0 and equal ones keep the reply's order.
  EXPECT_EQ(pids(SystemMonitorView::shownProcesses(monitor, "", false)),
            (std::vector<std::int64_t>{10, 8, 6, 1, 7, 2, 3, 4, 9, -1}));
  // With kernel threads shown, pid 5 enters at 50 and pid 11 joins the others at 5, after 1 and 7
  // because it comes later in the reply.
  EXPECT_EQ(pids(SystemMonitorView::shownProcesses(monitor, "", true)),
            (std::vector<std::int64_t>{10, 5, 8, 6, 1, 7, 11, 2, 3, 4, 9, -1}));
  // Case is ignored both ways: "alpha" finds "ALPHA two", and "BETA" finds "Beta".
  EXPECT_EQ(pids(SystemMonitorView::shownProcesses(monitor, "alpha", false)), (std::vector<std::int64_t>{1, 7}));
  EXPECT_EQ(pids(SystemMonitorView::shownProcesses(monitor, "BETA", false)), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(pids(SystemMonitorView::shownProcesses(monitor, " ", false)), (std::vector<std::int64_t>{7}))
      << "the query is used as typed";
  // A reply that is no object, or whose "processes" is no array, gives an empty list instead of a
  // failure.
  EXPECT_TRUE(SystemMonitorView::shownProcesses(JSONValue::parse("[1,2]"), "", true).empty());
  EXPECT_TRUE(SystemMonitorView::shownProcesses(JSONValue::parse(R"({"processes":{"a":1}})"), "", true).empty());

  JSONValue::Array many;
  // 300 rows with only seven different CPU figures, so most neighbours in the sorted list are
  // ties. Pids rise in reply order, which lets the loop below recognise a stable sort.
  for (int i = 0; i < 300; ++i) many.push_back(JSONValue::Object{{"pid", i}, {"name", i % 2 ? "proc-odd" : "proc-even"}, {"cpu", i % 7}});
  const JSONValue big(JSONValue::Object{{"processes", many}});
  const auto all = SystemMonitorView::shownProcesses(big, "", false);
  ASSERT_EQ(all.size(), SystemMonitorView::shownUnfiltered);
  EXPECT_EQ(SystemMonitorView::shownProcesses(big, "PROC", false).size(), SystemMonitorView::shownFiltered);
  // Half of the 300 names hold "odd". All 150 come back, so the limit for a filtered list does not
  // cut them.
  EXPECT_EQ(SystemMonitorView::shownProcesses(big, "odd", false).size(), 150u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const double a = SystemMonitorView::sortCpu(all[i - 1]), b = SystemMonitorView::sortCpu(all[i]);
    ASSERT_GE(a, b);
    // On equal figures the lower pid, which came first in the reply, must stay first; an unstable
    // sort would break this.
    if (a == b) ASSERT_LT(*tInt(all[i - 1]["pid"]), *tInt(all[i]["pid"]));
  }
}

TEST(DiagnosticsRules, ReportTitlesFootersAndSessionLines) {
  // With three parts between the underscores the title is the third: "ui_crash_report.log" gives
  // "report.log", and "a_b_c_" gives "c" since empty parts don't count. With fewer than three the
  // whole name stays, stray underscores included.
  const std::pair<const char*, const char*> titles[] = {
      {"app_crash", "app_crash"}, {"ui_crash_report.log", "report.log"}, {"__a__b_", "__a__b_"},
      {"a_b_c_", "c"},            {"", ""},                              {"Report", "Report"},
  };
  for (const auto& [name, title] : titles) EXPECT_EQ(CrashReportsView::title(name), title) << name;

  // The count is reportCount where that reads as a number, otherwise the length of the list: 5
  // wins over two entries, while "nan" falls back to 1. An empty list, or a size that is missing
  // or unreadable, gives no footer.
  const std::pair<const char*, std::optional<std::string>> footers[] = {
      {R"({"reports":[{},{}],"storageBytes":2048})", "2 reports \u00b7 2 KB"},
      {R"({"reports":[{},{}],"storageBytes":"2048","reportCount":5})", "5 reports \u00b7 2 KB"},
      {R"({"reports":[{}],"storageBytes":0,"reportCount":"1"})", "1 reports \u00b7 Zero KB"},
      {R"({"reports":[],"storageBytes":2048})", std::nullopt},
      {R"({"reports":[{}],"storageBytes":"lots"})", std::nullopt},
      {R"({"reports":[{}]})", std::nullopt},
      {R"({"reports":[{}],"storageBytes":1,"reportCount":"nan"})", "1 reports \u00b7 1 byte"},
      {"null", std::nullopt},
  };
  for (const auto& [reply, footer] : footers) EXPECT_EQ(CrashReportsView::footer(JSONValue::parse(reply)), footer) << reply;

  const std::pair<const char*, const char*> sessions[] = {
      {R"({"car":"Elantra","transport":"usb_c","trigger":"ignition-on","size":2048})", "Elantra \u00b7 USB-C \u00b7 Ignition on \u00b7 2 KB"},
      {R"({})", "\u2013"},
      {R"({"car":"","transport":{},"trigger":null})", "\u2013"},
      {R"({"car":42,"size":"nan"})", "42 \u00b7 \u2013"},
  };
  for (const auto& [entry, line] : sessions) EXPECT_EQ(WrenholtLogsView::sessionDetail(JSONValue::parse(entry)), line) << entry;
}

TEST(DiagnosticsRules, HubPillsAndCpuText) {
  struct Case {
    const char* status;
    std::vector<std::string> pills;  // texts, in order
  };
  // "Forced" appears for a mode that is neither empty nor exactly "auto", so "Auto" with a capital
  // counts as forced. The two pills are independent: a status with only a mode shows "Forced"
  // alone.
  const Case cases[] = {
      {R"({"effective":"onroad","mode":"auto"})", {"Onroad"}},
      {R"({"effective":"offroad","mode":"offroad"})", {"Offroad", "Forced"}},
      {R"({"effective":"offroad","mode":"Auto"})", {"Offroad", "Forced"}},
      {R"({"effective":"offroad","mode":""})", {"Offroad"}},
      {R"({"mode":"onroad"})", {"Forced"}},
      {R"({"effective":"ON_ROAD"})", {"ON ROAD"}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    const auto pills = DiagnosticsView::drivePills(JSONValue::parse(c.status));
    // Asserted, not just expected, because the loop below uses the same index in both lists.
    ASSERT_EQ(pills.size(), c.pills.size()) << c.status;
    for (std::size_t i = 0; i < pills.size(); ++i) EXPECT_THAT(ui::renderOutline(pills[i]), HasSubstr(c.pills[i])) << c.status;
  }

  // Halves round up: 38.5 gives 39, where rounding to even would give 38. A numeric string is read
  // like a number, but "1e30" is refused along with "nan" and words.
  const std::pair<const char*, std::optional<std::string>> cpus[] = {
      {R"({"cpuPercent":0})", "CPU 0%"},        {R"({"cpuPercent":99.5})", "CPU 100%"},
      {R"({"cpuPercent":"12.4"})", "CPU 12%"},  {R"({"cpuPercent":38.5})", "CPU 39%"},
      {R"({"cpuPercent":null})", std::nullopt}, {R"({"cpuPercent":"busy"})", std::nullopt},
      {R"({"cpuPercent":"nan"})", std::nullopt}, {R"({"cpuPercent":"1e30"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [monitor, text] : cpus) EXPECT_EQ(DiagnosticsView::cpuText(JSONValue::parse(monitor)), text) << monitor;
}

TEST(DiagnosticsRules, TroubleshootSections) {
  struct Case {
    const char* reply;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // The vehicle section is hidden by an "available" that reads as false, such as 0 or "maybe", but
  // not by null or by a vehicle that is itself null; those still show "Stock". The trailing space
  // in "B: 12 " makes sure that 12.0 is not written with its decimals.
  const Case cases[] = {
      {R"({"vehicle":{"fingerprint":"HY_ELANTRA","brand":"hyundai_motor","longitudinal":"on","steering":"torque-based"},
          "device":{"state":"onroad_active"}})",
       {"Vehicle", "Fingerprint", "HY_ELANTRA", "Hyundai motor", "Larkspire", "Torque based", "Device", "Onroad active"},
       {"Snapshot"}},
      {R"({"vehicle":{"available":0},"device":{"state":"x"}})", {}, {"Vehicle", "Device"}},
      {R"({"vehicle":{"available":"maybe"}})", {}, {"Vehicle"}},
      {R"({"vehicle":null})", {"Vehicle", "Stock", "\u2013"}, {"Device"}},
      {R"({"vehicle":{"available":null,"brand":""}})", {"Vehicle", "Stock"}, {}},
      {R"({"snapshot":[{"label":"A","value":""},{"label":"B","value":12.0},{"value":12.5},{"label":"D","value":true},
          {"label":"E","value":null},"odd"]})",
       {"Snapshot", "B: 12 ", "12.5", "D: Yes", "E: \u2013"},
       {"Vehicle"}},
      {R"({"snapshot":{},"sections":[{"title":"Controls","rows":[{"label":"Engaged","value":false}]},{"rows":"x"}],
          "note":"Collected."})",
       {"Controls", "Engaged: No", "Collected."},
       {"Snapshot"}},
      {R"("text")", {}, {"Vehicle", "Snapshot"}},
  };
  for (const Case& c : cases) {
    const std::string outline = outlineOf(TroubleshootView::sections(JSONValue::parse(c.reply)));
    for (const char* p : c.present) EXPECT_THAT(outline, HasSubstr(p)) << c.reply << "\n" << outline;
    for (const char* a : c.absent) EXPECT_THAT(outline, Not(HasSubstr(a))) << c.reply << "\n" << outline;
  }
  // A missing vehicle gives no section, unlike the null one in the table.
  EXPECT_TRUE(TroubleshootView::sections(JSONValue::parse("{}")).empty());
}

class DiagnosticsScreenTest : public ToolsTest {
 protected:
  // The first text under a node (a button's title).
  static std::string textOf(const pui::Node& node) {
    // Goes depth first, a node's own text before its children's, and returns an empty string when
    // nothing below has text.
    if (!node.text.empty()) return node.text;
    for (const pui::View& c : node.children)
      if (auto t = textOf(c.node()); !t.empty()) return t;
    return "";
  }
  // Every switch the device was sent, in order. Switches a test posts itself are in here as well,
  // so they count in the sizes and indexes the tests use.
  std::vector<JSONValue> actions() {
    std::vector<JSONValue> out;
    for (const auto& r : device.requestsFor(orreryRoot + "drive-state/action")) out.push_back(JSONValue::parse(r.body));
    return out;
  }
  // Attaches itself to the fixture's device, which is already built because base classes are
  // constructed first.
  fakes::FakeDiagnostics diagnostics{device};
};

TEST_F(DiagnosticsScreenTest, DriveStateSwitchesOnlyAfterConfirmingWithTheRevisionOfTheTap) {
  pui::TestHost ui(testLoop, ui::make<DriveStateView>());
  ASSERT_TRUE(waitFor(ui, "Right now"));
  std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Offroad"));
  EXPECT_THAT(outline, HasSubstr("Automatic"));
  EXPECT_THAT(outline, HasSubstr("Leave it on Automatic unless you're debugging."));

  ui.tap(ui.findId("drive-mode-auto"));  // the mode in force: nothing
  ui.pump();
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Automatic?")));

  ui.tap(ui.findId("drive-mode-onroad"));
  ui.pump();
  ASSERT_THAT(ui.outline(), HasSubstr("Force onroad?"));
  EXPECT_THAT(ui.outline(), HasSubstr("Only do this while parked and watching the car."));
  ui.tap("Cancel");
  ui.pump();
  EXPECT_TRUE(actions().empty()) << "Cancel sends nothing";

  // Someone else switches while the question is open: the switch still carries the revision read
  // at the tap, and the device refuses it.
  ui.tap(ui.findId("drive-mode-onroad"));
  ui.pump();
  // Stands for the other person: it is the first recorded action, and it moves the device from
  // revision r1 to r2.
  value(settle(ToolsAPI::post("drive-state/action", {{"mode", "offroad"}, {"revision", "r1"}})));
  // Long enough for the screen to poll again, so it has seen the new state while its question is
  // still open.
  testLoop.pump(2s);
  ASSERT_TRUE(waitFor(ui, "Forced"));
  // The row has the same title as the dialog's button, so the last match is taken.
  ui.tap(ui.findAll("Force onroad").back());
  ASSERT_TRUE(loop.runUntil([&] { return actions().size() == 2; }));
  EXPECT_EQ(actions()[1], JSONValue::parse(R"({"mode":"onroad","revision":"r1"})"));
  // Gives the refused reply time to arrive before the mode is checked; the request alone proves
  // nothing about its outcome.
  loop.runUntilIdle(200ms);
  EXPECT_EQ(diagnostics.mode(), "offroad");

  // A switch with the current revision goes through.
  ui.tap(ui.findId("drive-mode-onroad"));
  ui.pump();
  ui.tap(ui.findAll("Force onroad").back());
  ASSERT_TRUE(loop.runUntil([&] { return actions().size() == 3; }));
  // The refused switch did not move the revision, so the device is still at r2; this accepted one
  // makes it r3.
  EXPECT_EQ(actions()[2], JSONValue::parse(R"({"mode":"onroad","revision":"r2"})"));
  ASSERT_TRUE(waitFor(ui, "Onroad"));
  EXPECT_EQ(diagnostics.mode(), "onroad");

  // Back to automatic: not destructive.
  ui.tap(ui.findId("drive-mode-auto"));
  ui.pump();
  ASSERT_THAT(ui.outline(), HasSubstr("Automatic?"));
  EXPECT_THAT(ui.outline(), HasSubstr("The zavod goes back to following the car's real state."));
  ui.tap(ui.findAll("Automatic").back());
  ASSERT_TRUE(loop.runUntil([&] { return actions().size() == 4; }));
  EXPECT_EQ(actions()[3], JSONValue::parse(R"({"mode":"auto","revision":"r3"})"));
  ASSERT_TRUE(loop.runUntil([&] { return diagnostics.mode() == "auto"; }));
  // Matches the title of the Mode line together with its value, as "Automatic" alone is also the
  // title of a row and would be found at once.
  ASSERT_TRUE(waitFor(ui, "Mode\n      Automatic"));
}

TEST_F(DiagnosticsScreenTest, DriveStateShowsARefusedSwitchUntilTheReloadAndGatesTheRows) {
  diagnostics.scriptAction(testing::json(R"({"error":"The drive state changed. Reload and try again."})", 409));
  // Replaces only the status reply. The fake's own mode stays "auto", which is what the check
  // after the refusal relies on.
  diagnostics.setDriveStatus(R"({"mode":"offroad","effective":"offroad","revision":42,"reason":"Parked in a garage."})");
  pui::TestHost ui(testLoop, ui::make<DriveStateView>());
  ASSERT_TRUE(waitFor(ui, "Parked in a garage."));
  ui.tap(ui.findId("drive-mode-onroad"));
  ui.pump();
  ui.tap(ui.findAll("Force onroad").back());
  ASSERT_TRUE(loop.runUntil([&] { return actions().size() == 1; }));
  EXPECT_EQ(actions()[0], JSONValue::parse(R"({"mode":"onroad","revision":"42"})")) << "a number goes as its digits";
  loop.runUntilIdle(200ms);
  EXPECT_EQ(diagnostics.mode(), "auto") << "refused: nothing changed";

  // A refused switch whose reload fails too leaves the reload's failure in the error section.
  diagnostics.scriptAction(testing::json(R"({"error":"Not while driving."})", 403));
  // Scripted before the tap, so the reload that follows the refused switch is the one that gets
  // the 503.
  device.script("GET", orreryRoot + "drive-state/status", testing::json("", 503));
  ui.tap(ui.findId("drive-mode-auto"));
  ui.pump();
  ui.tap(ui.findAll("Automatic").back());
  ASSERT_TRUE(waitFor(ui, "The zavod answered 503."));

  // The flags gate every row, the checkmarked one too.
  struct Gate {
    const char* status;
    bool disabled;
  };
  // 0 and "nope" close the rows, "YES" leaves them open, and a flag that is null or missing closes
  // nothing.
  const Gate gates[] = {
      {R"({"overrideAllowed":false})", true}, {R"({"overrideAllowed":0})", true},   {R"({"available":"nope"})", true},
      {R"({"available":"YES"})", false},      {R"({"overrideAllowed":null})", false}, {R"({})", false},
  };
  for (const Gate& g : gates) {
    // A device of its own per case, so the status is the scripted one from the first load. It is
    // declared before the screen and so outlives it.
    fakes::FakeDevice other;
    other.script("GET", orreryRoot + "drive-state/status", testing::json(g.status));
    connection.configure(other.address(), other.port(), "device-token");
    pui::TestHost gated(testLoop, ui::make<DriveStateView>());
    ASSERT_TRUE(waitFor(gated, "Right now")) << g.status;
    for (const char* id : {"drive-mode-auto", "drive-mode-offroad", "drive-mode-onroad"})
      EXPECT_EQ(gated.findId(id).node->flag("disabled"), g.disabled) << g.status << " " << id;
  }
}

TEST_F(DiagnosticsScreenTest, ReportIdsAndLogNamesStayOneSegment) {
  struct Case {
    std::string id;
    std::string target;
  };
  // An id that is only dots has them escaped, because a URL path drops "." and ".." as segments
  // and the request would go to another address. In "../../status" escaping the slashes is enough:
  // the dots are then part of a longer segment.
  const Case cases[] = {
      {"..", orreryRoot + "crash-reports/%2E%2E"},
      {".", orreryRoot + "crash-reports/%2E"},
      {"planner crash/2", orreryRoot + "crash-reports/planner%20crash%2F2"},
      {"../../status", orreryRoot + "crash-reports/..%2F..%2Fstatus"},
      {"", orreryRoot + "crash-reports/"},
  };
  for (const Case& c : cases) {
    pui::TestHost ui(testLoop, ui::make<CrashReportView>(c.id, "ui_crash_x"));
    // Compares the raw target as the device received it, since a decoded path would hide whether
    // the escapes were sent. The reply does not matter here.
    ASSERT_TRUE(loop.runUntil([&] {
      ui.pump();
      for (const auto& r : device.requests())
        if (r.target == c.target) return true;
      return false;
    })) << c.id;
  }
  pui::TestHost named(testLoop, ui::make<WrenholtLogView>("odd/name log"));
  ASSERT_TRUE(waitFor(named, "a log with an odd name"));
  // The name is escaped on the wire only; the title below shows it as it was given.
  EXPECT_EQ(device.requestsFor(orreryRoot + "wrenholt/logs/file/odd%2Fname%20log").size(), 1u);
  EXPECT_THAT(named.outline(), HasSubstr("odd/name log [navigation title]"));
}

TEST_F(DiagnosticsScreenTest, CrashReportShowsItsTextNoticeAndKeepsItThroughAFailedReload) {
  pui::TestHost ui(testLoop, ui::make<CrashReportView>("ui_crash_20261217", "ui_crash_20261217.log"));
  ASSERT_TRUE(waitFor(ui, "Thread 0 crashed"));
  EXPECT_THAT(ui.outline(), HasSubstr(std::string(CrashReportView::truncatedNotice)));
  EXPECT_THAT(ui.outline(), HasSubstr("20261217.log [navigation title]"));
  // Sharing is offered once there is a text to share, and the missing report further down must not
  // have it.
  EXPECT_TRUE(ui.toolbarControl(pui::Kind::shareLink));

  pui::TestHost missing(testLoop, ui::make<CrashReportView>("gone", "gone"));
  ASSERT_TRUE(waitFor(missing, "No such report."));
  EXPECT_THAT(missing.outline(), HasSubstr("Can't load"));
  EXPECT_FALSE(missing.toolbarControl(pui::Kind::shareLink));
}

TEST_F(DiagnosticsScreenTest, A70MiBLogShowsItsLastBytesReadAsAStream) {
  auto outcome = settle(WrenholtLogView::fetchTail("wrenholt/logs/file/wrenholt.log"));
  const auto tail = value(std::move(outcome));
  using F = fakes::FakeDiagnostics;
  // `received` counts everything that came through, while `bytes` holds no more than the limit:
  // the beginning is dropped as the log is read.
  EXPECT_EQ(tail.received, F::bigLogBytes);
  EXPECT_TRUE(tail.clipped);
  ASSERT_EQ(tail.bytes.size(), WrenholtLogView::limit);
  const std::uint64_t lines = F::bigLogBytes / F::bigLogLineBytes;
  const std::uint64_t keptLines = WrenholtLogView::limit / F::bigLogLineBytes;
  // The lines are numbered and equally long, so the tail must start with line (lines - keptLines).
  // This works only while the limit and the log's size are whole multiples of bigLogLineBytes;
  // change one of them and the tail starts inside a line.
  EXPECT_EQ(tail.bytes.substr(0, F::bigLogLineBytes), F::bigLogLine(lines - keptLines));
  EXPECT_EQ(tail.bytes.substr(tail.bytes.size() - F::bigLogLineBytes), F::bigLogLine(lines - 1));

  // Exactly the limit is whole; one byte more loses its first byte, and a character cut in two
  // at the start reads as U+FFFD.
  diagnostics.setWrenholtFile("exact.log", std::string(WrenholtLogView::limit, 'x'));
  const auto exact = value(settle(WrenholtLogView::fetchTail("wrenholt/logs/file/exact.log")));
  EXPECT_FALSE(exact.clipped);
  EXPECT_EQ(exact.bytes.size(), WrenholtLogView::limit);
  // Two bytes for the character and limit - 1 for the rest make limit + 1. The first byte, C3, is
  // dropped and A9 is left alone at the start.
  diagnostics.setWrenholtFile("cut.log", "\xC3\xA9" + std::string(WrenholtLogView::limit - 1, 'y'));
  pui::TestHost ui(testLoop, ui::make<WrenholtLogView>("cut.log"));
  ASSERT_TRUE(waitFor(ui, std::string(WrenholtLogView::clippedNotice)));
  // The "y" right after the replacement character shows that only one stands there and the rest is
  // untouched.
  EXPECT_THAT(ui.outline(), HasSubstr("\xEF\xBF\xBDy"));

  // A body cut short is a failure, never a text.
  device.script("GET", orreryRoot + "wrenholt/logs/file/short.log",
                [] {
                  fakes::Reply r = fakes::Reply::text(200, std::string(1000, 'z'));
                  // Sends 10 of the 1000 bytes and ends the body there.
                  r.cutAfter = 10;
                  return r;
                }());
  auto cut = settle(WrenholtLogView::fetchTail("wrenholt/logs/file/short.log"));
  EXPECT_EQ(error(cut).kind(), ZavodError::Case::transport);
  auto refused = settle(WrenholtLogView::fetchTail("wrenholt/logs/file/none.log"));
  // The device's own error text reaches the user for a refused log, as it does for the other
  // tools.
  EXPECT_EQ(ToolsAPI::describe(error(refused)), "No such log.");
}

// A log that stops arriving part of the way says it stopped, with what had come and for how
// long nothing more did, not that the link is too slow for it; meanwhile the screen shows the
// little that has arrived.
TEST_F(DiagnosticsScreenTest, ALogThatStopsArrivingSaysItStopped) {
  fakes::Reply stalls;
  // One piece of 40 bytes, after which the reply is held open without ending, so the read can
  // finish only by giving up.
  stalls.pieces = std::vector<fakes::Piece>{{std::string(40, 's')}};
  stalls.ending = fakes::Reply::Ending::hold;
  device.script("GET", orreryRoot + "wrenholt/logs/file/stalled.log", stalls);
  // 100 is the size the list had for this log, and the "of 100 bytes" on the screen comes from it.
  pui::TestHost ui(testLoop, ui::make<WrenholtLogView>("stalled.log", 100));
  ASSERT_TRUE(waitFor(ui, "Received 40 bytes of 100 bytes"));
  // One second past the time without new bytes after which the read is given up.
  testLoop.pump(ZavodClient::requestTimeout + 1s);
  ASSERT_TRUE(waitFor(ui, "The log stopped arriving: 40 bytes of 100 bytes arrived, then nothing for 15 s."))
      << ui.outline();
  EXPECT_THAT(ui.outline(), Not(HasSubstr(std::string(WrenholtLogView::tooSlowOpening))));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Received ")));
}

// A log read over a link of `rate` bytes a second: each second the link lets `rate` bytes
// through, the client takes them, and the clock its deadlines run on moves on by a second.
class SlowLinkLogTest : public DiagnosticsScreenTest {
 protected:
  // 6 MiB, 6291456 bytes: 24 s at 256 KB a second, and more than the tail keeps, so the log is
  // clipped.
  static constexpr std::uint64_t logBytes = 6u << 20;
  SlowLinkLogTest() { diagnostics.setWrenholtFile("slow.log", std::string(logBytes, 'l')); }
  // A link of its own for what comes next.
  testing_support::SlowLink& newLink() {
    // Assigning destroys the link before it, so the connection has to be pointed at the new port
    // before anything else is requested.
    link = std::make_unique<testing_support::SlowLink>(device.port());
    connection.configure(device.address(), link->port(), "device-token");
    return *link;
  }
  // Runs the link until `done`, at most `seconds` of it; the seconds it ran.
  int run(std::uint64_t rate, const std::function<bool()>& done, int seconds = 200) {
    int elapsed = 0;
    // `done` is asked before the first grant, so a finished read costs no seconds. The limit on
    // seconds ends the loop for a read that never finishes.
    while (!done() && elapsed < seconds) {
      link->grant(rate);
      // The total let through so far, this second included. The last grant may be larger than what
      // is left of the log, so `done` has to end the wait as well.
      const auto granted = link->granted();
      EXPECT_TRUE(loop.runUntil([&] { return done() || link->passed() == granted; }))
          << "passed " << link->passed() << " of " << granted << " after " << elapsed << " s";
      // The client must have taken this second's bytes before the clock moves; otherwise its
      // deadline would be judged without them.
      loop.runUntilIdle();
      clock.advance(1s);
      // Runs whatever came due in the second just added, so the next look at `done` sees a
      // deadline that has passed.
      loop.runUntilIdle();
      ++elapsed;
    }
    return elapsed;
  }
  std::unique_ptr<testing_support::SlowLink> link;
};

TEST_F(SlowLinkLogTest, ALongLogOverASlowLinkArrivesWhileOneSlowerThanTheFloorEnds) {
  struct Case {
    const char* what;
    std::uint64_t rate;
    bool arrives;
  };
  const Case cases[] = {
      {"256 KB a second: 24 s, past the whole deadline of a small request", 256u << 10, true},
      {"16 KB a second, slower than the floor", 16u << 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newLink();
    std::vector<std::uint64_t> received;
    std::optional<std::uint64_t> expected;
    std::optional<Outcome<WrenholtLogView::Tail>> result;
    // The callback gets the bytes so far and the expected total, if one is known. It writes to
    // locals of this loop pass, which live until the read has ended.
    start(WrenholtLogView::fetchTail("wrenholt/logs/file/slow.log", WrenholtLogView::limit,
                                     [&](std::uint64_t bytes, std::optional<std::uint64_t> whole) {
                                       received.push_back(bytes);
                                       expected = whole;
                                     }),
          result);
    const int seconds = run(c.rate, [&] { return result.has_value(); });
    ASSERT_TRUE(result);
    if (c.arrives) {
      const auto tail = value(std::move(*result));
      EXPECT_EQ(tail.received, logBytes);
      EXPECT_EQ(tail.bytes, std::string(WrenholtLogView::limit, 'l'));
      // 6291456 bytes at 262144 a second take 24 grants, so a lower count would mean the link let
      // through more than its rate.
      EXPECT_GE(seconds, 24);
      EXPECT_EQ(expected, logBytes);
      ASSERT_FALSE(received.empty());
      // Progress never goes back, and the last figure reported is the whole log, not the clipped
      // tail.
      EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
      EXPECT_EQ(received.back(), logBytes);
    } else {
      EXPECT_EQ(error(*result).kind(), ZavodError::Case::transport);
      // Said as it is: the link is up, and too slow for a log this long.
      EXPECT_TRUE(error(*result).text().starts_with(std::string(WrenholtLogView::tooSlowOpening) + ": ")) << error(*result).text();
      EXPECT_NE(error(*result).text().find(" of " + ToolsFormat::bytes(static_cast<double>(logBytes)) + " arrived"),
                std::string::npos)
          << error(*result).text();
      // 15 s, and a quarter of a second more for each second's 16 KB at the 64 KB floor.
      EXPECT_GE(seconds, 19);
      // After t seconds the deadline is 15 + t/4, and t catches up with it at 20. The bounds leave
      // a little room on both sides.
      EXPECT_LE(seconds, 22);
    }
  }
}

TEST_F(SlowLinkLogTest, TheScreenShowsWhatHasArrivedAndALogPastTheBoundIsRefused) {
  newLink();
  pui::TestHost ui(testLoop, ui::make<WrenholtLogView>("slow.log"));
  // Stops in the middle of the log, at a progress figure that begins with a 1, such as the 1 MB
  // two grants of 512 KB add up to.
  run(512u << 10, [&] {
    ui.pump();
    return ui.outline().find("Received 1") != std::string::npos;
  });
  EXPECT_THAT(ui.outline(), HasSubstr(" of " + ToolsFormat::bytes(static_cast<double>(logBytes))));
  // Carries on with the same read over the same link until the finished log replaces the progress
  // line.
  run(512u << 10, [&] {
    ui.pump();
    return ui.has(std::string(WrenholtLogView::clippedNotice));
  });
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Received ")));

  fakes::Reply huge;
  // One byte over the bound, and said in the header, so the log can be refused before its body is
  // read. The generator never ends, so reading it through would not finish.
  huge.headers = {{"Content-Length", std::to_string(WrenholtLogView::maxBytes + 1)}};
  huge.generate = [] { return std::optional<std::string>(std::string(1 << 16, 'h')); };
  device.script("GET", orreryRoot + "wrenholt/logs/file/huge.log", huge);
  // Goes to the device directly again; the slow link passes only what has been granted to it.
  connection.configure(device.address(), device.port(), "device-token");
  auto refused = settle(WrenholtLogView::fetchTail("wrenholt/logs/file/huge.log"));
  EXPECT_EQ(error(refused), ZavodError::decoding(std::string(WrenholtLogView::tooLargeText)));
  pui::TestHost hugeScreen(testLoop, ui::make<WrenholtLogView>("huge.log"));
  ASSERT_TRUE(waitFor(hugeScreen, std::string(WrenholtLogView::tooLargeSentence)));
  EXPECT_THAT(hugeScreen.outline(), Not(HasSubstr("Try again"))) << "no retry reads it";
  EXPECT_THAT(hugeScreen.outline(), Not(HasSubstr("Unexpected reply")));

  // A reply that does not say its length: the list's size says how much is coming.
  fakes::Reply unsized;
  unsized.generate = [sent = false]() mutable -> std::optional<std::string> {
    // The first call finds false and sends the single piece of 300,000 bytes; the second finds
    // true and ends the body.
    if (std::exchange(sent, true)) return std::nullopt;
    return std::string(300'000, 'u');
  };
  device.script("GET", orreryRoot + "wrenholt/logs/file/unsized.log", unsized);
  std::optional<std::uint64_t> whole;
  settle(WrenholtLogView::fetchTail("wrenholt/logs/file/unsized.log", WrenholtLogView::limit,
                                    [&](std::uint64_t, std::optional<std::uint64_t> expected) { whole = expected; }, 900'000));
  // The total is the 900,000 passed in, not the 300,000 that arrived: the given size is used when
  // the reply states none.
  EXPECT_EQ(whole, 900'000u);
}

TEST_F(DiagnosticsScreenTest, TheConsoleFollowsItsEndOnlyWhenItsTextChanges) {
  pui::TestHost ui(testLoop, ui::make<TmuxView>());
  ASSERT_TRUE(waitFor(ui, "tick 31: controls ok"));
  EXPECT_THAT(ui.outline(), HasSubstr("larkspire:0.0 [navigation title]"));
  // Reads the scroll reader's serial, which goes up with each scroll it is told to make, so
  // comparing two readings shows whether the console moved.
  const auto serial = [&] { return ui.host().find(ui.findRole(pui::Kind::scrollReader).uid)->number("scrollSerial"); };
  const double first = serial();
  testLoop.pump(2s);
  ASSERT_TRUE(waitFor(ui, "tick 32: controls ok"));
  EXPECT_GT(serial(), first) << "a new line scrolls to the end";

  auto follow = ui.toolbarControl(pui::Kind::button);
  ASSERT_TRUE(follow);
  EXPECT_EQ(textOf(*follow.node), "Following");
  ui.tap(follow);
  ui.pump();
  // Read after the tap has taken effect, so the comparison below covers only the line that arrives
  // while paused.
  const double paused = serial();
  testLoop.pump(2s);
  ASSERT_TRUE(waitFor(ui, "tick 33: controls ok"));
  EXPECT_EQ(serial(), paused) << "not following: no scroll";

  // "no" reads as false, and the empty reason gives way to the screen's own sentence. The title
  // falls back to "Console" as well, since this reply names no session.
  diagnostics.setTmux(R"({"available":"no","reason":""})");
  testLoop.pump(2s);
  ASSERT_TRUE(waitFor(ui, "Console unavailable"));
  EXPECT_THAT(ui.outline(), HasSubstr("No tmux session is running."));
  EXPECT_THAT(ui.outline(), HasSubstr("Console [navigation title]"));
}

TEST_F(DiagnosticsScreenTest, SystemMonitorShowsFiguresCoresAndFiltersProcesses) {
  device.setDashboard("system/monitor", fakes::FakeDiagnostics::sampleMonitor());
  pui::TestHost ui(testLoop, ui::make<SystemMonitorView>());
  ASSERT_TRUE(waitFor(ui, "Processes by CPU"));
  std::string outline = ui.outline();
  // The figures come from the fake's sample; the lone dash is for a value the sample has no
  // readable figure for.
  for (const char* text : {"CPU", "24", "Memory", "41", "Free disk", "88.0", "Battery", "12.60", "Uptime", "214", "Cores",
                           "cpu3", "92%", "controlsd.py", "31.4%", "start.sh", "camerad", "\u2013"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_THAT(outline, Not(HasSubstr("0:1]"))) << "kernel threads hidden";
  // Each core's bar is named by its core, not left to the renderer's "In progress".
  std::vector<std::string> bars;
  for (const auto& bar : ui.findAllRole(pui::Kind::progress)) bars.push_back(bar.node->string("accessibilityLabel"));
  EXPECT_EQ(bars, (std::vector<std::string>{"cpu0", "cpu1", "cpu2", "cpu3"}));
  ui.toggle("Show kernel threads");
  ASSERT_TRUE(waitFor(ui, "0:1]"));
  // The search ignores case, so "MODEL" finds modeld, and camerad drops out of the list.
  ui.search("MODEL");
  ui.pump();
  outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("modeld"));
  EXPECT_THAT(outline, Not(HasSubstr("camerad")));

  // A failed refresh after the first document says the figures are old.
  device.script("GET", orreryRoot + "system/monitor", testing::json("", 500));
  testLoop.pump(2s);
  ASSERT_TRUE(waitFor(ui, "Refresh failed: The zavod answered 500."));
  EXPECT_THAT(ui.outline(), HasSubstr("modeld"));
}

TEST_F(DiagnosticsScreenTest, HubShowsLiveRowsAndEveryListLoads) {
  // Sets a forced state, so the hub's drive row has to show both of its pills.
  diagnostics.setDriveStatus(R"({"mode":"offroad","effective":"offroad"})");
  pui::TestHost hub(testLoop, ui::make<DiagnosticsView>());
  ASSERT_TRUE(waitFor(hub, "CPU 24%"));
  for (const char* text : {"Drive state", "Offroad", "Forced", "System monitor", "Logs", "Troubleshoot summary",
                           "Crash reports", "Wrenholt logs", "Live console"})
    EXPECT_THAT(hub.outline(), HasSubstr(text)) << text;

  pui::TestHost crashes(testLoop, ui::make<CrashReportsView>());
  ASSERT_TRUE(waitFor(crashes, "3 reports"));
  EXPECT_THAT(crashes.outline(), HasSubstr("20261217.log"));
  EXPECT_THAT(crashes.outline(), HasSubstr("planner_crash"));

  pui::TestHost logs(testLoop, ui::make<WrenholtLogsView>());
  ASSERT_TRUE(waitFor(logs, "Other logs"));
  // Sizes are in decimal units: the 70 MiB log is 73,400,320 bytes, hence 73.4 MB.
  for (const char* text : {"Projected", "No car found", "Elantra \u00b7 USB-C \u00b7 Ignition on", "wrenholt.log", "73.4 MB"})
    EXPECT_THAT(logs.outline(), HasSubstr(text)) << text;

  pui::TestHost troubleshoot(testLoop, ui::make<TroubleshootView>());
  // Waits for a value from the reply, not for a title, so the check after it runs on a loaded
  // screen.
  ASSERT_TRUE(waitFor(troubleshoot, "HYUNDAI_ELANTRA_2021"));
  EXPECT_THAT(troubleshoot.outline(), HasSubstr("Collected by the zavod when asked."));
}

}  // namespace
}  // namespace larkspire::car
