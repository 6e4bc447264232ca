// The dashboard and its cards through the test host, over a store fed by the fake device: the
// texts worth pinning, the polling task's life with the scene, the exclusion button and the
// charts.
#include "LarkspireCar/Home/DashboardView.h"
#include "LarkspireCar/Home/DriveAttention.h"
#include "LarkspireCar/Home/SoftwareCard.h"
#include "LarkspireCar/Home/TotalsCard.h"
#include "LarkspireCar/Home/VitalsCard.h"
#include "LarkspireCar/Home/WeekCard.h"

#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/App/AppWindow.h"
#include "LarkspireCar/Design/HomeStyle.h"

#include "DashboardTest.h"
#include "platform/ui/Screen.h"
#include "platform/web/HtmlRenderer.h"

#include <gmock/gmock.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns a function into a screen. The view is built anew in each call of body, so it reads what
// the store holds at that moment and not what it held when the test began.
class Showing : public ui::Screen {
 public:
  explicit Showing(std::function<ui::View()> make) : make_(std::move(make)) {}
  ui::View body() override { return make_(); }

 private:
  std::function<ui::View()> make_;
};

// Shows single cards or the whole dashboard in a test host. Locale and time zone are fixed because
// the expected texts depend on them, such as miles, decimal points and weekday names.
class DashboardViewTest : public testing::DashboardTest {
 protected:
  // The initialisers save the old defaults before the body replaces them. Both defaults are shared
  // by the whole process.
  DashboardViewTest() : savedLocale_(icu::Locale::getDefault()), savedZone_(icu::TimeZone::createDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
  }
  ~DashboardViewTest() override {
    // The host goes first, since its views refer to the store. The loop then gets a moment to
    // finish the tasks the views had started, while the store in the base class is still alive.
    host.reset();
    loop.runUntilIdle(20ms);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    icu::TimeZone::setDefault(*savedZone_);
  }

  // Replaces the host of an earlier call, so a reference returned before becomes invalid.
  // outlineOf comes through here too: a test that keeps its reference must not call outlineOf and
  // then use it.
  ui::TestHost& show(std::function<ui::View()> make) {
    host = std::make_unique<ui::TestHost>(testLoop, ui::make<Showing>(std::move(make)));
    return *host;
  }
  template <class Card>
  std::string outlineOf() {
    return show([this] { return ui::View(Card{store}); }).outline();
  }

  void answer(const std::string& source, const std::string& json) { device.setDashboard(source, json); }
  // Statistics come in by way of the device and a refresh, never straight into the store, so
  // requesting and decoding are part of what these tests exercise.
  void loadStats(const std::string& json) {
    answer("drives/stats", json);
    await(store.refreshStats());
  }
  void loadSoftware(const std::string& json) {
    answer("software/status", json);
    await(store.refreshSoftware());
  }
  void loadVitals(const std::string& monitor, const std::string& model = "{}") {
    answer("system/monitor", monitor);
    answer("models/status", model);
    // The argument true asks for the model status along with the monitor, whose reply is set just
    // above.
    await(store.refreshVitals(true));
  }

  std::unique_ptr<ui::TestHost> host;

 private:
  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

// --- Dashboard ---

TEST_F(DashboardViewTest, WithoutADeviceOnlyTheSetUpCard) {
  connection.clear();
  auto& ui = show([this] { return ui::View(DashboardView(store)); });
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Zavod"));
  EXPECT_THAT(outline, HasSubstr("Set the zavod address and token on the Drive tab."));
  EXPECT_THAT(outline, Not(HasSubstr("This Week")));
  // "Checking" is the text of the state pill before a state is known, so the strip has to be
  // absent as well as the cards.
  EXPECT_THAT(outline, Not(HasSubstr("Checking")));
  // The toast still shows.
  store.setToast("Drive excluded from stats");
  EXPECT_TRUE(ui.has("Drive excluded from stats"));
  // Nothing in the test clears the toast. It has to go by itself within 2.5 s of virtual time.
  ui.pump(2500ms);
  EXPECT_EQ(store.toast(), std::nullopt);
}

TEST_F(DashboardViewTest, TheDriveTabShowsTheDashboardFromTheDevice) {
  IdleLiveLink live(*defaults);
  AppServices services{.live = live};
  // The window takes the dashboard from this function, so the app's own tab is shown around a
  // store that the test can look into.
  services.dashboard = [this] { return ui::View(DashboardView(store)); };
  ui::TestHost ui(testLoop, appWindow(services));
  // Nothing here asks the store to refresh: the replies come because showing the dashboard starts
  // polling.
  waitFor([&] { return store.stats() && store.model() && store.software() && store.weather(); });
  const std::string outline = ui.outline();
  for (const char* text : {"Parked", "outside", "This Week", "Your Driving", "North Star", "0.9.8 \u00B7 0.9.8-release"})
    EXPECT_THAT(outline, HasSubstr(text)) << outline;
  // In the browser the week's bars and the models' ring are drawn.
  loadStats(R"({"week":{"days":[{"date":"2026-12-14","distanceMeters":4200}]},)"
            R"("models":[{"name":"North Star","distanceMeters":4200}]})");
  const std::string html = platform::web::renderHtml(ui.host().window());
  EXPECT_THAT(html, HasSubstr("<svg class=\"chart\""));
  EXPECT_THAT(html, HasSubstr("class=\"mark sector\""));
  EXPECT_THAT(html, HasSubstr("This Week"));
  // Every symbol on the Drive tab has a drawing, none falls back to its name in words.
  EXPECT_THAT(html, Not(HasSubstr("sym-word")));
}

TEST_F(DashboardViewTest, AllCardsInOrder) {
  loadStats(R"({"totals":{"drives":1}})");
  const std::string outline = show([this] { return ui::View(DashboardView(store)); }).outline();
  std::size_t at = 0;
  for (const char* title : {"This Week", "Last Drive", "Your Driving", "Personal Records", "Recent Drives",
                            "Recorded Models", "Zavod", "Driving Model", "Software"}) {
    // Each search starts where the last title was found, so a title that appears only further up
    // counts as missing. That is what checks the order as well as the presence.
    auto found = outline.find(title, at);
    ASSERT_NE(found, std::string::npos) << title << "\n" << outline;
    at = found;
  }
}

TEST_F(DashboardViewTest, PollsOnlyWhileOnScreenAndActive) {
  // A host of its own instead of show(), because the scene has to be inactive before the view
  // first appears.
  ui::TestHost ui(testLoop);
  ui.setScenePhase(ui::ScenePhase::inactive);
  ui.show(ui::make<Showing>(std::function<ui::View()>([this] { return ui::View(DashboardView(store)); })));
  loop.runUntilIdle(20ms);
  EXPECT_TRUE(device.requests().empty());
  ui.setScenePhase(ui::ScenePhase::active);
  waitFor([&] { return store.model().has_value() && store.software().has_value() && store.weather().has_value(); });
  EXPECT_EQ(count("system/monitor"), 1u);
  ui.setScenePhase(ui::ScenePhase::background);
  // At one pass each 5 s an active scene would ask about six times in these 30 s; in the
  // background the count must not move.
  ui.pump(30s);
  loop.runUntilIdle(20ms);
  EXPECT_EQ(count("system/monitor"), 1u);
  ui.setScenePhase(ui::ScenePhase::active);
  // Coming back to the foreground asks at once, without first waiting out an interval.
  waitFor([&] { return count("system/monitor") == 2; });
  // Taking the view off the screen has to end polling just as leaving the foreground does.
  ui.show(ui::Text("Elsewhere"));
  ui.pump(30s);
  loop.runUntilIdle(20ms);
  EXPECT_LE(count("system/monitor"), 2u);
}

TEST_F(DashboardViewTest, SavingTheDeviceStartsPollingAfresh) {
  connection.clear();
  auto& ui = show([this] { return ui::View(DashboardView(store)); });
  loop.runUntilIdle(20ms);
  EXPECT_TRUE(device.requests().empty());
  // Saved while the dashboard is shown: the cards fill in now, not when the slowest loop next
  // comes round, and none keeps the not-configured text.
  connection.configure(device.address(), device.port(), "device-token");
  // The test moves no clock here. Loops that merely went on would still be in the waits they began
  // without a device, 60 s for the statistics, so the cards can fill only if polling is started
  // again.
  waitFor([&] { return store.stats() && store.software() && store.model(); });
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Set the zavod address and token on the Drive tab.")));
}

TEST_F(DashboardViewTest, TheScrollingFormRefreshesEverySourceOnPull) {
  ui::TestHost ui(testLoop);
  ui.setScenePhase(ui::ScenePhase::inactive);  // no polling: only the pull asks
  // The second argument chooses the form with its own scroll view, which is where the pull is
  // applied.
  ui.show(ui::make<Showing>(std::function<ui::View()>([this] { return ui::View(DashboardView(store, true)); })));
  ui.refresh(ui.findRole(ui::Kind::scrollView));
  waitFor([&] { return store.stats() && store.model() && store.software() && store.weather() && store.deviceState(); });
  // A count of exactly 1 shows that the pull reaches every source and asks none of them twice.
  for (const char* source : {"system/monitor", "device/state", "models/status", "drives/stats", "weather", "software/status"})
    EXPECT_EQ(count(source), 1u) << source;
}

// --- Status strip and analysis banner ---

TEST_F(DashboardViewTest, TheDeviceStatePill) {
  struct Case {
    const char* reply;
    const char* text;
    const char* symbol;
    ui::Color tint;
  };
  // States are matched exactly. "Parked" with a capital gets the ordinary car symbol, though its
  // text looks the same, because an unlisted state has its words capitalised: "waiting_for_gps"
  // becomes "Waiting For Gps". A reply without a state reads as still checking.
  for (const Case& c : {
           Case{R"({"state":"parked"})", "Parked", "parkingsign.circle.fill", HomeStyle::pink()},
           Case{R"({"state":"onroad"})", "Driving", "steeringwheel", HomeStyle::engaged()},
           Case{R"({"state":"driving"})", "Driving", "steeringwheel", HomeStyle::engaged()},
           Case{R"({"state":"waiting_for_gps"})", "Waiting For Gps", "car.fill", HomeStyle::pink()},
           Case{R"({"state":"Parked"})", "Parked", "car.fill", HomeStyle::pink()},
           Case{R"({})", "Checking\u2026", "ellipsis.circle", ui::Color::secondary},
       }) {
    answer("device/state", c.reply);
    await(store.refreshVitals(false));
    // Made anew for each reply, so it reads the state just fetched.
    StatusStrip strip{store};
    EXPECT_EQ(strip.stateText(), c.text) << c.reply;
    EXPECT_EQ(strip.stateSymbol(), c.symbol) << c.reply;
    EXPECT_EQ(strip.stateTint(), c.tint) << c.reply;
  }
  // A held state wins over a monitor failure; without one the device is offline.
  device.script("GET", testing::orreryRoot + "system/monitor", testing::jsonReply("{}", 503));
  answer("device/state", R"({"state":"parked"})");
  await(store.refreshVitals(false));
  EXPECT_EQ(StatusStrip{store}.stateText(), "Parked");
  device.script("GET", testing::orreryRoot + "device/state", testing::jsonReply("{}", 503));
  // Now the drive state fails too, and a failed drive state is dropped by the store. Only then
  // does the monitor's failure decide what the pill says.
  await(store.refreshVitals(false));
  StatusStrip offline{store};
  EXPECT_EQ(offline.stateText(), "Offline");
  EXPECT_EQ(offline.stateSymbol(), "wifi.slash");
  EXPECT_EQ(offline.stateTint(), HomeStyle::warning());
}

TEST_F(DashboardViewTest, TheTemperaturePillFollowsTheUnitsOfTheStatistics) {
  answer("weather", R"({"temperatureC":21.4})");
  await(store.refreshWeather());
  // Without statistics the units are not metric. 21.4 °C is 70.52 °F, shown as 71. Rounding before
  // converting would give 21 °C, then 69.8 °F, and show 70.
  EXPECT_THAT(outlineOf<StatusStrip>(), HasSubstr("71°F outside"));
  loadStats(R"({"isMetric":true})");
  EXPECT_THAT(outlineOf<StatusStrip>(), HasSubstr("21°C outside"));
  // The reply is good but has no temperature. It replaces the one before, so the pill has to go
  // instead of showing the old figure.
  answer("weather", R"({"status":"stale"})");
  await(store.refreshWeather());
  EXPECT_THAT(outlineOf<StatusStrip>(), Not(HasSubstr("outside")));
}

TEST_F(DashboardViewTest, TheAnalysisBanner) {
  struct Case {
    HomeAPI::Analysis analysis;
    const char* text;  // "" for no banner
  };
  // A running analysis shows with or without a count. Otherwise something must be pending: zero
  // and -2 give no banner, even in the state "waitingParked". That state picks the text about
  // parking, and "queued" the other one.
  for (const Case& c : {
           Case{{.running = false, .pending = 0, .state = "waitingParked"}, ""},
           Case{{.pending = -2}, ""},
           Case{{.running = true}, "Updating drive history"},
           Case{{.running = true, .pending = 12}, "Updating drive history \u00B7 12 remaining"},
           Case{{.running = false, .pending = 3, .state = "waitingParked"},
                "Drive history will update when parked \u00B7 3 remaining"},
           Case{{.pending = 1, .state = "queued"}, "Drive history queued \u00B7 1 remaining"},
       }) {
    ui::View banner = AnalysisBanner{c.analysis};
    if (*c.text == '\0') {
      EXPECT_TRUE(banner.isEmpty());
    } else {
      EXPECT_EQ(banner.node().text, c.text);
      EXPECT_EQ(banner.node().symbol, "hourglass");
    }
  }
  EXPECT_TRUE(ui::View(AnalysisBanner{std::nullopt}).isEmpty());
}

// --- Software card ---

TEST_F(DashboardViewTest, SoftwareCardWhileLoadingAndAfterAFailure) {
  // The host stays the same through the test, so each new text also shows that the card follows
  // the store's notifications.
  auto& ui = show([this] { return ui::View(SoftwareCard{store}); });
  EXPECT_TRUE(ui.has("Loading\u2026"));
  device.script("GET", testing::orreryRoot + "software/status", testing::jsonReply(R"({"error":"updater busy"})", 503));
  await(store.refreshSoftware());
  EXPECT_TRUE(ui.has("updater busy"));
  answer("software/status", "{}");
  device.script("GET", testing::orreryRoot + "software/status", testing::jsonReply("{}"));
  // The retry has no wait of its own to return from, so the test turns the loop until the reply is
  // in.
  ui.tap("Try again");
  waitFor([&] { return store.software().has_value(); });
  // An empty object is a successful reply: the card stops showing the failure and has to make do
  // without a version.
  EXPECT_TRUE(ui.has("Unknown version"));
}

TEST_F(DashboardViewTest, SoftwareCardWithNothingReported) {
  loadSoftware("{}");
  const std::string outline = outlineOf<SoftwareCard>();
  EXPECT_THAT(outline, HasSubstr("Unknown version"));
  EXPECT_THAT(outline, HasSubstr("Branch: \u2013"));
  EXPECT_THAT(outline, HasSubstr("Updater: Unavailable"));
  // A field that was not sent leaves out its whole row. "No finalized" belongs to an explicit
  // false, which the edge cases below do send. "[progress" is how an outline writes a progress
  // bar.
  for (const char* absent : {"Commit", "Last checked", "Update ready", "No finalized", "[progress"})
    EXPECT_THAT(outline, Not(HasSubstr(absent)));
}

TEST_F(DashboardViewTest, SoftwareCardRows) {
  // Brings the clock to 05:46:40 UTC on that day, the moment from which the ages below are
  // counted.
  clock.advance(std::chrono::seconds(1'797'400'000 - 1'700'000'000));  // 2026-12-16
  loadSoftware(
      R"({"installed":{"displayVersion":"0.9.8","version":"0.9.8-release","branch":"release",)"
      R"("commit":"4f2a9c1d0e5b6a7c8d9e0f1a2b3c4d5e6f7a8b9c"},)"
      R"("updater":{"state":"downloading_update","lastCheckedAt":"2026-12-15T06:00:00.250Z","finalizedUpdateReady":true},)"
      R"("operations":{"progress":{"stage":"downloading","detail":"42 of 120 MB","percent":35},"reason":"Waiting for Wi-Fi"}})");
  const std::string outline = outlineOf<SoftwareCard>();
  EXPECT_THAT(outline, HasSubstr("0.9.8 \u00B7 0.9.8-release"));
  EXPECT_THAT(outline, HasSubstr("Branch: release"));
  EXPECT_THAT(outline, HasSubstr("Commit: 4f2a9c1"));
  // One character more than the seven expected, to show that the commit is really cut there.
  EXPECT_THAT(outline, Not(HasSubstr("4f2a9c1d")));
  EXPECT_THAT(outline, HasSubstr("Updater: Downloading Update"));
  // From 06:00 the day before it is 23 hours and 46 minutes, and the started hour is not counted.
  EXPECT_THAT(outline, HasSubstr("Last checked: 23 hours ago"));
  EXPECT_THAT(outline, HasSubstr("Update ready: installs on the next restart"));
  EXPECT_THAT(outline, HasSubstr("Downloading: 42 of 120 MB"));
  EXPECT_THAT(outline, HasSubstr("[progress 35/100]"));
  EXPECT_THAT(outline, HasSubstr("Waiting for Wi-Fi"));
  loadSoftware(R"({"updater":{"lastCheckedAt":"2026-12-14T12:00:00+01:00"}})");
  // The offset is applied, so the check was at 11:00 UTC, 42 hours and 46 minutes ago. That is one
  // full day, hence "yesterday", although in New York's calendar two dates lie between a check on
  // the 14th and a clock already on the 16th.
  EXPECT_THAT(outlineOf<SoftwareCard>(), HasSubstr("Last checked: yesterday"));
}

TEST_F(DashboardViewTest, SoftwareCardEdgeRows) {
  struct Case {
    const char* reply;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // A version without a display version stands alone, with no dot beside it, and a commit shorter
  // than seven characters is shown whole. An empty display version counts as none. A check time
  // that can't be read drops its row. Percentages are held within 0 and 100: 250 fills the bar and
  // -3 empties it. A stage without detail has no colon, nor has a detail whose stage is empty.
  // Without any stage key the progress is not drawn at all, whatever its detail and percent say.
  for (const Case& c : {
           Case{R"({"installed":{"version":"0.9.8-release","commit":"abc"}})", {"0.9.8-release", "Commit: abc"}, {"\u00B7"}},
           Case{R"({"installed":{"displayVersion":""}})", {"Unknown version"}, {}},
           Case{R"({"updater":{"finalizedUpdateReady":false,"lastCheckedAt":"yesterday"}})",
                {"No finalized update reported"},
                {"Last checked", "Update ready"}},
           Case{R"({"updater":{"lastCheckedAt":"2026-12-15T06:00:00Z"}})", {"Last checked: "}, {}},
           Case{R"({"operations":{"progress":{"stage":"installing","percent":250},"reason":""}})",
                {"Installing", "[progress 100/100]"},
                {"Installing:"}},
           Case{R"({"operations":{"progress":{"stage":"verify","percent":-3}}})", {"[progress 0/100]"}, {}},
           Case{R"({"operations":{"progress":{"stage":"","detail":"3 files left"}}})", {"3 files left"}, {": 3 files"}},
           Case{R"({"operations":{"progress":{"detail":"3 files left","percent":20}}})", {}, {"3 files left", "[progress"}},
       }) {
    loadSoftware(c.reply);
    const std::string outline = outlineOf<SoftwareCard>();
    for (const auto& text : c.shown) EXPECT_THAT(outline, HasSubstr(text)) << c.reply;
    for (const auto& text : c.hidden) EXPECT_THAT(outline, Not(HasSubstr(text))) << c.reply;
  }
}

// --- Week and last drive ---

TEST_F(DashboardViewTest, WeekCardFiguresAndChart) {
  // 42000 m make 42.0 km and 1500 s make 25 min. The share of 82.5 shows as 82, a tie that does
  // not round up.
  loadStats(
      R"({"isMetric":true,"week":{"drives":1,"durationSeconds":1500,"distanceMeters":42000,"engagedPercent":82.5,)"
      R"("aolPercent":7.5,"timezone":"Europe/Berlin","days":[{"date":"2026-12-14","distanceMeters":42000},)"
      R"({"date":"2026-12-15"},{"date":"14.12.2026","distanceMeters":1000}]}})");
  auto& ui = show([this] { return ui::View(WeekCard{store}); });
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("42.0 km"));
  EXPECT_THAT(outline, HasSubstr("1 drive \u00B7 25 min"));
  EXPECT_THAT(outline, HasSubstr("82%"));  // no fraction digits from 10 on
  EXPECT_THAT(outline, HasSubstr("7.5%"));
  EXPECT_THAT(outline, HasSubstr("Distance per day (km) \u00B7 Europe/Berlin"));
  auto chart = ui.findRole(ui::Kind::chart);
  // The second day has no distance and still gets its mark, so that the days keep their places
  // along the axis.
  ASSERT_EQ(chart.node->children.size(), 3u);
  const auto& absent = chart.node->children[1].node();
  EXPECT_EQ(absent.string("mark"), "bar");
  EXPECT_THAT(outline, HasSubstr("Mon"));
  EXPECT_THAT(outline, HasSubstr("Tue"));
  EXPECT_THAT(outline, HasSubstr("14.12.2026"));  // not a year-month-day date: its own text
}

TEST_F(DashboardViewTest, WeekCardCaptionsAndEmptyWeeks) {
  // A week without figures counts as 0 drives, while its duration is unknown and gets the dash
  // rather than 0 min.
  loadStats(R"({"week":{}})");
  std::string outline = outlineOf<WeekCard>();
  EXPECT_THAT(outline, HasSubstr("0 drives \u00B7 \u2013"));
  EXPECT_THAT(outline, HasSubstr("No drives this week."));
  EXPECT_THAT(outline, Not(HasSubstr("Distance per day")));
  // 7500 s are 2 h and 300 s, hence 2 h 5 min. The chart depends on the days alone: an empty list
  // gives the empty text even though two drives are reported.
  loadStats(R"({"week":{"drives":2,"durationSeconds":7500,"days":[]}})");
  outline = outlineOf<WeekCard>();
  EXPECT_THAT(outline, HasSubstr("2 drives \u00B7 2 h 5 min"));
  EXPECT_THAT(outline, HasSubstr("No drives this week."));
  // Statistics without a week: nothing more is coming, so the week card stops loading and says
  // so, as the last-drive card does.
  loadStats(R"({})");
  outline = outlineOf<WeekCard>();
  EXPECT_THAT(outline, Not(HasSubstr("Loading\u2026")));
  EXPECT_THAT(outline, HasSubstr("No drives this week."));
  EXPECT_THAT(outlineOf<LastDriveCard>(), HasSubstr("No saved drives yet."));
}

TEST_F(DashboardViewTest, DayLabels) {
  // The date is a calendar day and not a moment, so the weekday is the same with a zone, with an
  // unknown one and with none. Midnight UTC on that Monday is still Sunday in New York, the
  // default zone of these tests.
  EXPECT_EQ(WeekCard::label("2026-12-14", "Europe/Berlin"), "Mon");
  EXPECT_EQ(WeekCard::label("2026-12-14", "Nowhere/Special"), "Mon");
  EXPECT_EQ(WeekCard::label("2026-12-14", std::nullopt), "Mon");
  EXPECT_EQ(WeekCard::label("Dec 14", std::nullopt), "Dec 14");
  // Only a bare year-month-day is turned into a weekday; a time behind it leaves the text as it
  // was sent.
  EXPECT_EQ(WeekCard::label("2026-12-14T10:00", std::nullopt), "2026-12-14T10:00");
}

TEST_F(DashboardViewTest, LastDriveCard) {
  // One host goes through loading, failure and a reply in turn, so the card has to redraw by
  // itself after each refresh.
  auto& ui = show([this] { return ui::View(LastDriveCard{store}); });
  EXPECT_TRUE(ui.has("Loading\u2026"));
  device.script("GET", testing::orreryRoot + "drives/stats", testing::jsonReply("{}", 500));
  await(store.refreshStats());
  EXPECT_TRUE(ui.has("The zavod answered 500."));
  // This card reports the failure without offering a retry, unlike the software card.
  EXPECT_FALSE(ui.has("Try again"));
  device.script("GET", testing::orreryRoot + "drives/stats",
                testing::jsonReply(R"({"lastDrive":{"routeId":"r","complete":false,"reason":"Camera segment missing",)"
                                   R"("distanceMeters":16093.44,"durationSeconds":1800,"model":"North Star",)"
                                   R"("distractedMoments":2,"unresponsiveMoments":0}})"));
  await(store.refreshStats());
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Unknown date"));
  EXPECT_THAT(outline, HasSubstr("Camera segment missing"));
  // 16093.44 m are ten miles of 1609.344 m. Over 1800 s, half an hour, that makes the 20 mph
  // checked below; the reply itself holds no speed.
  EXPECT_THAT(outline, HasSubstr("10.0 mi"));
  EXPECT_THAT(outline, HasSubstr("30 min"));
  EXPECT_THAT(outline, HasSubstr("20 mph"));
  // Neither share was sent, so each shows the dash, which keeps "not measured" apart from 0%.
  EXPECT_THAT(outline, HasSubstr("\u2013 AOL steering only \u00B7 \u2013"));
  EXPECT_THAT(outline, HasSubstr("North Star"));
  EXPECT_THAT(outline, HasSubstr("2 distracted"));
  // A count of zero was reported and is therefore shown.
  EXPECT_THAT(outline, HasSubstr("0 unresponsive"));
}

TEST_F(DashboardViewTest, TheReasonShowsOnlyForAnIncompleteDrive) {
  // The reason needs an explicit false in complete. Leaving the key out is not enough, as the
  // first of the two drives shows.
  for (const char* drive : {R"({"routeId":"r","reason":"gap"})", R"({"routeId":"r","complete":true,"reason":"gap"})"}) {
    loadStats(std::string(R"({"lastDrive":)") + drive + "}");
    EXPECT_THAT(outlineOf<LastDriveCard>(), Not(HasSubstr("gap")));
  }
}

TEST_F(DashboardViewTest, AttentionChips) {
  // Describes each chip as its text and its paint. A chip with no foreground paint of its own is
  // written as "group".
  const auto colours = [](const HomeAPI::Drive& d) {
    std::vector<std::string> out;
    for (const ui::View& chip : DriveAttention(d).chips()) {
      const auto* paint = chip.node().attrAs<ui::Paint>("foreground");
      out.push_back(chip.node().text + "/" + (paint ? paint->describe() : std::string("group")));
    }
    return out;
  };
  // With no model and no counts there is nothing to show, and the view is empty rather than a
  // blank row.
  EXPECT_TRUE(ui::View(DriveAttention(HomeAPI::Drive{.routeId = "r"})).isEmpty());
  auto chips = colours({.routeId = "r", .model = "", .distractedMoments = 3, .unresponsiveMoments = 0});
  // The empty model name still makes a chip, because the field has a value; only an absent field
  // leaves its chip out.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0], "/group");
  EXPECT_EQ(chips[1], "3 distracted/" + ui::Paint(HomeStyle::warning()).describe());
  EXPECT_EQ(chips[2], "0 unresponsive/" + ui::Paint(ui::Color::secondary).describe());
  // Index 0, since a drive without a model and without distracted moments has this chip alone.
  // Only counts above zero get the warning colour.
  EXPECT_EQ(colours({.routeId = "r", .unresponsiveMoments = -1})[0],
            "-1 unresponsive/" + ui::Paint(ui::Color::secondary).describe());
}

// --- Totals, records, recent drives ---

TEST_F(DashboardViewTest, NoStatisticsNoStatisticsCards) {
  // Each call replaces the host of the one before, which is fine here because the outlines are
  // copied out as strings.
  for (const std::string& outline :
       {outlineOf<TotalsCard>(), outlineOf<RecordsCard>(), outlineOf<RecentDrivesCard>(), outlineOf<ModelsShareCard>()})
    EXPECT_THAT(outline, Not(HasSubstr("[")));  // nothing drawn
  EXPECT_THAT(outlineOf<TotalsCard>(), Not(HasSubstr("Your Driving")));
  // From here on the statistics have arrived but are empty. The totals card stays away without
  // totals, while the other three now say that there is nothing yet.
  loadStats("{}");
  EXPECT_THAT(outlineOf<TotalsCard>(), Not(HasSubstr("Your Driving")));
  EXPECT_THAT(outlineOf<RecordsCard>(), HasSubstr("Records will appear as drives are saved."));
  EXPECT_THAT(outlineOf<RecentDrivesCard>(), HasSubstr("No saved drives yet."));
  EXPECT_THAT(outlineOf<ModelsShareCard>(), HasSubstr("Recorded models will appear as drives are saved."));
}

TEST_F(DashboardViewTest, TotalsCaptionsAndCoverageNotes) {
  loadStats(R"({"totals":{"drives":1,"engagedSeconds":60,"durationSeconds":0},"coverage":{"partialRoutes":1,"ignoredRoutes":2}})");
  std::string outline = outlineOf<TotalsCard>();
  EXPECT_THAT(outline, HasSubstr("saved history \u00B7 1 drives"));
  // No number of measured drives was sent, so it counts as 0 against the one drive in the totals.
  EXPECT_THAT(outline, HasSubstr("AOL \u00B7 0/1 measured"));
  EXPECT_THAT(outline, HasSubstr("Totals include recorded portions of 1 incomplete drive. Records use complete drives."));
  EXPECT_THAT(outline, HasSubstr("2 drives excluded from stats."));
  // Half an hour engaged of one hour gives 50%. The numbers of partial and ignored routes are
  // swapped around one against the first reply, so that both notes are seen in singular and
  // plural.
  loadStats(R"({"totals":{"engagedSeconds":1800,"durationSeconds":3600},"coverage":{"partialRoutes":3,"ignoredRoutes":1}})");
  outline = outlineOf<TotalsCard>();
  EXPECT_THAT(outline, HasSubstr("saved history \u00B7 0 drives"));
  EXPECT_THAT(outline, HasSubstr("AOL \u00B7 0/0 measured"));
  EXPECT_THAT(outline, HasSubstr("50%"));
  EXPECT_THAT(outline, HasSubstr("of 3 incomplete drives."));
  EXPECT_THAT(outline, HasSubstr("1 drive excluded from stats."));
  // Both notes need a count above zero, so 0 and -1 hide them.
  loadStats(R"({"totals":{},"coverage":{"partialRoutes":0,"ignoredRoutes":-1}})");
  outline = outlineOf<TotalsCard>();
  EXPECT_THAT(outline, Not(HasSubstr("incomplete")));
  EXPECT_THAT(outline, Not(HasSubstr("excluded")));
}

TEST_F(DashboardViewTest, RecordsCard) {
  EXPECT_EQ(RecordsCard::symbol("longestDrive"), "road.lanes");
  EXPECT_EQ(RecordsCard::symbol("cleanDriveStreak"), "checkmark.seal.fill");
  // The id is matched with its case, and an id that is not known gets the star.
  EXPECT_EQ(RecordsCard::symbol("LongestDrive"), "star.fill");
  // 12345 m are 7.67 miles, shown as 7.7, and 12.6 days round to 13. A record without a label
  // takes its title from the id, so "streak_days" reads "Streak Days", and one without a value
  // shows the dash.
  loadStats(R"({"records":[{"id":"longestDrive","label":"Longest drive","value":12345,"unit":"m"},)"
            R"({"id":"streak_days","value":12.6,"unit":"days"},{"id":"count","value":3}, {"id":"none"}]})");
  const std::string outline = outlineOf<RecordsCard>();
  EXPECT_THAT(outline, HasSubstr("7.7 mi"));
  EXPECT_THAT(outline, HasSubstr("Longest drive"));
  EXPECT_THAT(outline, HasSubstr("13 days"));
  EXPECT_THAT(outline, HasSubstr("Streak Days"));
  EXPECT_THAT(outline, HasSubstr("\u2013"));
}

TEST_F(DashboardViewTest, RecentDrivesRowsAndTheirButtons) {
  loadStats(R"({"recentDrives":[{"routeId":"a","ignored":true,"distanceMeters":1609.344,"durationSeconds":600,)"
            R"("engagedPercent":50},{"routeId":"b"},{"routeId":"c","ignored":false}]})");
  auto& ui = show([this] { return ui::View(RecentDrivesCard{store}); });
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("1.0 mi"));
  EXPECT_THAT(outline, HasSubstr("10 min \u00B7 50% engaged"));
  EXPECT_THAT(outline, HasSubstr("Unknown date"));
  // Dividers stand between rows only, so three rows have two.
  EXPECT_EQ(ui.findAllRole(ui::Kind::divider).size(), 2u);
  EXPECT_EQ(ui.findId("ignore:a").node->text, "Include in stats");
  // A drive that does not say whether it is ignored is treated as included, the same as an
  // explicit false.
  EXPECT_EQ(ui.findId("ignore:b").node->text, "Ignore in stats");
  EXPECT_EQ(ui.findId("drive:a").node->number("opacity", 1), 0.5);
  // The second argument is the value returned when the node sets no opacity.
  EXPECT_EQ(ui.findId("drive:b").node->number("opacity", 1), 1);

  // Pressing sends the negation; the button is disabled while the change is in flight.
  device.route("POST", testing::orreryRoot + "drives/ignore", [](const fakes::RecordedRequest&) {
    fakes::Reply reply = testing::jsonReply(R"({"recentDrives":[{"routeId":"a","ignored":false},{"routeId":"b"}]})");
    // The delay leaves time to look at the button while the change is still under way.
    reply.delay = 200ms;
    return reply;
  });
  ui.tap(ui.findId("ignore:a"));
  waitFor([&] { return count("drives/ignore") == 1; });
  // The button is looked up again by its id after each change, as the row may have been built anew
  // since. Only the drive being changed is blocked; its neighbour stays usable.
  EXPECT_TRUE(ui.findId("ignore:a").node->flag("disabled"));
  EXPECT_FALSE(ui.findId("ignore:b").node->flag("disabled"));
  // The host refuses to tap a disabled element, which shows that a second press can't send a
  // second request.
  EXPECT_THROW(ui.tap(ui.findId("ignore:a")), std::runtime_error);
  EXPECT_THAT(device.requestsFor(testing::orreryRoot + "drives/ignore")[0].body, HasSubstr("\"ignored\":false"));
  waitFor([&] { return store.ignoring().empty(); });
  EXPECT_EQ(ui.findId("ignore:a").node->text, "Ignore in stats");
  EXPECT_FALSE(ui.findId("ignore:a").node->flag("disabled"));
  // The reply to the change holds two drives instead of three. One divider less means that the
  // rows now come from that reply.
  EXPECT_EQ(ui.findAllRole(ui::Kind::divider).size(), 1u);
  EXPECT_EQ(store.toast(), "Drive included in stats");
}

// --- Recorded models, vitals, driving model ---

TEST_F(DashboardViewTest, RecordedModelsRingAndLegend) {
  std::string models;
  // Nine models that add up to 1000 m. Model 0 has 75 m, model 2 has none, and the other seven
  // share 925 m equally, about 132 m each. Models 1 and 3 carry a count of drives, for the
  // singular and the plural.
  for (int i = 0; i < 9; ++i) {
    models += std::string(i ? "," : "") + R"({"name":"model )" + std::to_string(i) + R"(","distanceMeters":)" +
              (i == 2 ? "null" : std::to_string(i == 0 ? 75 : 925.0 / 7)) + (i == 1 ? R"(,"drives":1)" : "") +
              (i == 3 ? R"(,"drives":2)" : "") + "}";
  }
  loadStats(R"({"isMetric":true,"models":[)" + models + "]}");
  auto& ui = show([this] { return ui::View(ModelsShareCard{store}); });
  const auto chart = ui.findRole(ui::Kind::chart);
  // Model 2 keeps its place in the ring despite having no distance, so sectors and colours stay in
  // step with the list.
  ASSERT_EQ(chart.node->children.size(), 9u);
  EXPECT_EQ(chart.node->children[8].node().string("mark"), "sector");
  // The colours start over at the ninth model, so an index beyond the palette is allowed.
  EXPECT_EQ(ModelsShareCard::color(8), ModelsShareCard::color(0));
  EXPECT_EQ(ModelsShareCard::color(0), HomeStyle::pink());
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("model 5"));
  // The legend ends after six models while the ring has all nine. They are taken in the order of
  // the reply and not by size: model 0, with a smaller share than model 6, is among them.
  EXPECT_THAT(outline, Not(HasSubstr("model 6")));
  EXPECT_THAT(outline, HasSubstr("7.5%"));                  // 75 of 1000 m
  EXPECT_THAT(outline, HasSubstr("1 drive \u00B7 "));
  EXPECT_THAT(outline, HasSubstr("2 drives \u00B7 "));
  EXPECT_THAT(outline, HasSubstr("0 drives \u00B7 \u2013"));  // model 2: no count, no distance
  EXPECT_THAT(outline, HasSubstr("0%"));
  // Without any distance there is no whole to take shares of, so the card shows its empty text in
  // place of the ring.
  loadStats(R"({"models":[{"name":"a"},{"name":"b","distanceMeters":0}]})");
  EXPECT_THAT(outlineOf<ModelsShareCard>(), HasSubstr("Recorded models will appear as drives are saved."));
}

TEST_F(DashboardViewTest, VitalsThresholdsAndStorage) {
  const auto hot = [](const ui::View& meter) {
    // The tile's value is the meter's first child's first child.
    const auto* paint = meter.node().children[0].node().children[0].node().attrAs<ui::Paint>("foreground");
    return paint && *paint == ui::Paint(HomeStyle::warning());
  };
  // The limit itself already warns: 85 is hot and 84.9 is not. A missing reading never warns.
  EXPECT_TRUE(hot(VitalsCard::meter("CPU", 85, "85%", 85)));
  EXPECT_FALSE(hot(VitalsCard::meter("CPU", 84.9, "84.9%", 85)));
  EXPECT_TRUE(hot(VitalsCard::meter("Memory", 90, "90%", 90)));
  EXPECT_FALSE(hot(VitalsCard::meter("Memory", std::nullopt, "\u2013", 90)));
  // The bar is held within 0 and 100, while the text beside it is passed in ready-made and keeps
  // the 250%.
  EXPECT_EQ(VitalsCard::meter("CPU", 250, "250%", 85).node().children[1].node().number("value"), 100);
  EXPECT_EQ(VitalsCard::meter("CPU", -4, "-4%", 85).node().children[1].node().number("value"), 0);

  loadVitals(R"({"cpuPercent":12,"memory":{"percent":40},"batteryVoltage":11.8,"uptimeSeconds":5400,)"
             R"("storage":{"usedGiB":90,"totalGiB":100,"freeGiB":10}})");
  std::string outline = outlineOf<VitalsCard>();
  EXPECT_THAT(outline, HasSubstr("10.0 GB"));
  // 90 of 100 GiB are used, so the bar shows the part in use although the figure above it is what
  // is free.
  EXPECT_THAT(outline, HasSubstr("[progress 90/100]"));
  EXPECT_THAT(outline, HasSubstr("11.8 V"));
  EXPECT_THAT(outline, HasSubstr("1 h 30 min"));
  EXPECT_THAT(outline, HasSubstr("Updated "));
  // The recording disk is taken whole, even when its total is unknown.
  loadVitals(R"({"recordingStorage":{"totalGiB":0,"freeGiB":3.25},"storage":{"usedGiB":90,"totalGiB":100,"freeGiB":10}})");
  outline = outlineOf<VitalsCard>();
  // 3.25 shows as 3.2, again a tie that does not round up.
  EXPECT_THAT(outline, HasSubstr("3.2 GB"));
  // With a total of 0 no share can be worked out, and the bar must not be borrowed from the other
  // disk.
  EXPECT_THAT(outline, Not(HasSubstr("[progress 90/100]")));
  EXPECT_THAT(outline, HasSubstr("12 V battery"));
}

// A device's garbage: what no figure can mean (beyond ±10^15 of its unit) shows the missing mark
// alone; nothing shows a unit alone, nor a number in scientific notation.
TEST_F(DashboardViewTest, NumbersOutOfRangeShowTheMarkAlone) {
  loadVitals(R"({"cpuPercent":1e300,"memory":{"percent":40},"batteryVoltage":1e300,)"
             R"("storage":{"usedGiB":90,"totalGiB":100,"freeGiB":1e308}})");
  std::string outline = outlineOf<VitalsCard>();
  // In an outline a tile's value stands on the line above its label, so this ties the dash to the
  // CPU tile.
  EXPECT_THAT(outline, HasSubstr("\u2013\nCPU"));
  EXPECT_THAT(outline, HasSubstr("\u2013\nStorage free"));
  EXPECT_THAT(outline, HasSubstr("\u2013\n12 V battery"));
  EXPECT_THAT(outline, HasSubstr("40%"));
  // "E30" matches both 1E300 and 1E308. The others catch a unit that is left standing beside the
  // dash.
  for (const char* absurd : {"E30", "\u2013 GB", "\u2013 V", "\u2013%"}) EXPECT_THAT(outline, Not(HasSubstr(absurd))) << absurd;
  loadStats(R"({"lastDrive":{"routeId":"r","complete":true,"distanceMeters":1e308,"durationSeconds":1e300}})");
  outline = outlineOf<LastDriveCard>();
  EXPECT_THAT(outline, HasSubstr("\u2013\ndistance"));
  EXPECT_THAT(outline, Not(HasSubstr("E30")));
  EXPECT_THAT(outline, Not(HasSubstr("\n mi")));
  // A good temperature goes first, 69.8 °F shown as 70, so that the pill is there and the readings
  // below have something to remove.
  answer("weather", R"({"temperatureC":21})");
  await(store.refreshWeather());
  EXPECT_THAT(outlineOf<StatusStrip>(), HasSubstr("70\u00B0F outside"));
  // As Fahrenheit 1e300 is still a finite number, while 1e308 goes past the largest double and
  // becomes infinite. Both have to hide the pill.
  for (const char* garbage : {R"({"temperatureC":1e300})", R"({"temperatureC":1e308})"}) {
    answer("weather", garbage);
    await(store.refreshWeather());
    EXPECT_THAT(outlineOf<StatusStrip>(), Not(HasSubstr("outside"))) << garbage;
  }
}

TEST_F(DashboardViewTest, VitalsFooterAndRetry) {
  device.script("GET", testing::orreryRoot + "system/monitor", testing::jsonReply("{}", 502));
  await(store.refreshVitals(true));
  auto& ui = show([this] { return ui::View(VitalsCard{store}); });
  EXPECT_TRUE(ui.has("The zavod answered 502."));
  // Taken before the tap, because the refresh above has already asked for the model status once.
  const std::size_t models = count("models/status");
  device.script("GET", testing::orreryRoot + "system/monitor", testing::jsonReply(R"({"batteryVoltage":11.79})"));
  ui.tap("Try again");
  waitFor([&] { return store.monitor().has_value(); });
  EXPECT_EQ(count("models/status"), models);  // the retry leaves the model status alone
  // 11.79 rounds to 11.8, the same text that is expected again after the failure below.
  EXPECT_THAT(ui.outline(), HasSubstr("11.8 V"));
  device.script("GET", testing::orreryRoot + "system/monitor", testing::jsonReply("{}", 502));
  await(store.refreshVitals(false));
  // Once there is a reading, a failure moves into the footer and the figures stay. Without one, as
  // at the start of this test, the failure was the card's text.
  EXPECT_THAT(ui.outline(), HasSubstr("Not updating: The zavod answered 502."));
  EXPECT_THAT(ui.outline(), HasSubstr("11.8 V"));
}

TEST_F(DashboardViewTest, DrivingModelHeadlineAndHealth) {
  // Uses the client's own decoding, so the cases are written as the device would send them.
  const auto status = [](const std::string& json) { return ZavodClient::decode<HomeAPI::ModelStatus>(json); };
  const std::string catalog = R"("catalog":[{"id":"ns","name":"North Star"},{"id":"lo","name":"Long"}])";
  struct Case {
    std::string json;
    const char* headline;
  };
  // An active laboratory gives a headline of two halves, looked up in the catalog by id; the half
  // that was not sent becomes "?". When it is inactive the loaded model counts again. Health
  // "unavailable" wins over a loaded id. An id the catalog lacks is shown as it is, and an empty
  // id counts as none, so that health decides the text.
  for (const Case& c : {
           Case{"{" + catalog + R"(,"laboratory":{"active":true,"longitudinalModel":"lo"}})", "? / Long"},
           Case{"{" + catalog + R"(,"loadedId":"ns","laboratory":{"active":false}})", "North Star"},
           Case{"{" + catalog + R"(,"loadedId":"ns","health":"unavailable"})", "No running model"},
           Case{"{" + catalog + R"(,"loadedId":"x9"})", "x9"},
           Case{R"({"loadedId":"","health":"loading"})", "Loading\u2026"},
           Case{R"({"health":"active"})", "Identity unverified"},
       }) {
    EXPECT_EQ(ModelCard::running(status(c.json)), c.headline) << c.json;
  }
  EXPECT_EQ(ModelCard::healthTint(std::nullopt), ui::Color::secondary);
  EXPECT_EQ(ModelCard::healthTint("active"), HomeStyle::engaged());
  // Health is matched with its case, so "Active" gets the neutral colour of an unknown value.
  EXPECT_EQ(ModelCard::healthTint("Active"), ui::Color::secondary);
  for (const char* warning : {"failed", "stale", "identity-unavailable"})
    EXPECT_EQ(ModelCard::healthTint(warning), HomeStyle::warning());
}

TEST_F(DashboardViewTest, DrivingModelCardRows) {
  auto& ui = show([this] { return ui::View(ModelCard{store}); });
  EXPECT_TRUE(ui.has("Loading\u2026"));
  device.script("GET", testing::orreryRoot + "models/status", testing::jsonReply("{}", 500));
  await(store.refreshVitals(true));
  EXPECT_TRUE(ui.has("The zavod answered 500."));
  // As on the last-drive card, the failure is shown without a button.
  EXPECT_FALSE(ui.has("Try again"));
  device.script("GET", testing::orreryRoot + "models/status",
                testing::jsonReply(R"({"health":"identity-unavailable","variant":"big_model-v2","fallbackReason":"thermal_limit",)"
                                   R"("laboratory":{"pendingNextStart":true}})"));
  await(store.refreshVitals(true));
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Identity Unavailable"));
  // Two fields are missing and read differently: no requested model is the dash, no loaded one is
  // "None".
  EXPECT_THAT(outline, HasSubstr("Requested: \u2013"));
  EXPECT_THAT(outline, HasSubstr("Loaded: None"));
  EXPECT_THAT(outline, HasSubstr("Variant: Big Model V2"));
  EXPECT_THAT(outline, HasSubstr("Fallback: Thermal Limit"));
  EXPECT_THAT(outline, HasSubstr("Changes on the next drive"));
  // An empty status replaces the one before as a whole. The rows for variant and pending change
  // have to go, and health falls back to "Unknown".
  device.script("GET", testing::orreryRoot + "models/status", testing::jsonReply("{}"));
  await(store.refreshVitals(true));
  EXPECT_THAT(ui.outline(), HasSubstr("Unknown"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Variant")));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Changes on the next drive")));
}

}  // namespace
}  // namespace larkspire::car
