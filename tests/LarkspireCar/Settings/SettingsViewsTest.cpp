// The settings screens through the test host over a store fed by the fake device: the slider's
// numbers, a page's sections and controls through the change flow, the confirmation question,
// the reset entry, the settings home with its search, and the changed-settings list.
#include "LarkspireCar/Settings/SettingsViews.h"

#include "SettingsFixture.h"

#include "fakes/FakeDeviceSettings.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <unicode/locid.h>

#include <cmath>
#include <limits>

namespace larkspire::car {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::settingsRoot;
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SliderNumbers, DecimalsComeFromAFinitePositiveStep) {
  struct Case {
    std::optional<double> step;
    int decimals;
  };
  const Case cases[] = {
      {0.5, 1},  {0.25, 1},       {0.1, 1},       {0.05, 2},  {0.01, 2},
      {0.001, 3}, {0.0001, 3},    {1, 0},         {5, 0},     {std::nullopt, 0},
      {0, 0},    {-0.5, 0},       {inf, 0},       {std::nan(""), 0}, {1e-300, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(SliderControl::decimals(c.step), c.decimals) << (c.step ? *c.step : -1);
  EXPECT_EQ(SliderControl::format(0.5, 2), "0.50");
  EXPECT_EQ(SliderControl::format(12, 1), "12.0");
  EXPECT_EQ(SliderControl::format(0.6, 0), "1");
  EXPECT_EQ(SliderControl::format(-3.14159, 3), "-3.142");
}

TEST(SliderNumbers, OnlyFiniteBoundsMakeASlider) {
  struct Case {
    std::optional<double> minimum, maximum;
    bool shown;
  };
  const Case cases[] = {
      {0, 100, true}, {-inf, 100, false}, {0, inf, false}, {std::nan(""), 1, false}, {std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    OrreryRow row;
    row.minimum = c.minimum;
    row.maximum = c.maximum;
    EXPECT_EQ(SliderControl::canShow(row), c.shown);
  }
}

TEST(PageGroups, HeadingsOpenSectionsOnlyWhenRowsFollow) {
  auto rows = [](std::vector<std::pair<std::string, bool>> spec) {
    std::vector<OrreryRow> out;
    for (auto& [label, heading] : spec) {
      OrreryRow r;
      r.label = label;
      r.heading = heading;
      out.push_back(r);
    }
    return out;
  };
  auto shape = [](const std::vector<OrreryPageView::Group>& groups) {
    std::string out;
    for (const auto& g : groups) {
      out += "[" + g.title.value_or("-") + ":";
      for (const auto& r : g.rows) out += r.label;
      out += "]";
    }
    return out;
  };
  EXPECT_EQ(shape(OrreryPageView::groups(rows({{"a", false}, {"b", false}}))), "[-:ab]");
  EXPECT_EQ(shape(OrreryPageView::groups(rows({{"H", true}, {"a", false}}))), "[H:a]");
  EXPECT_EQ(shape(OrreryPageView::groups(rows({{"a", false}, {"H1", true}, {"H2", true}, {"b", false}, {"H3", true}}))),
            "[-:a][H2:b]");
}

class SettingsViewTest : public testing::SettingsFixture {
 protected:
  SettingsViewTest() { fakes::addSampleSettings(device); }
  ~SettingsViewTest() override {
    ui.reset();
    loop.runUntilIdle(std::chrono::milliseconds(20));
  }

  ui::TestHost& show(ui::View view) {
    ui = std::make_unique<ui::TestHost>(testLoop, std::move(view));
    return *ui;
  }
  ui::TestHost& showPage(std::string name, std::string title) {
    auto& host = show(ui::NavigationStack(
        ui::NavigationLink("Open", PageRoute{std::move(name), std::move(title)}).navigationDestination<PageRoute>(settingsPageDestination(store))));
    host.tap("Open");
    return host;
  }
  // Waits (real time, for the loopback replies) until the screen shows `text`.
  void waitFor(std::string_view text) {
    ASSERT_TRUE(loop.runUntil([&] { return ui->has(text); })) << ui->outline();
  }
  template <class Pred>
  void waitUntil(Pred done) {
    ASSERT_TRUE(loop.runUntil(done)) << ui->outline();
    ui->pump();
  }
  std::string rowValue(const std::string& page, std::size_t row) const { return store.page(page)->rows.at(row).value; }

  std::unique_ptr<ui::TestHost> ui;
};

TEST_F(SettingsViewTest, TheFallbackTitleStandsForAPageWithoutOne) {
  device.setPage("untitled", R"({"title":"","rows":[{"label":"Only Row","value":"1"}]})");
  auto& host = showPage("untitled", "Fallback");
  waitFor("Only Row");
  EXPECT_THAT(host.outline(), HasSubstr("Fallback [navigation title]"));
  host.back();
  auto& missing = showPage("missing", "Missing Page");
  waitFor("no such page");  // the device's own text, while no page is held
  EXPECT_THAT(missing.outline(), HasSubstr("Missing Page [navigation title]"));
}

TEST_F(SettingsViewTest, APageShowsItsSectionsAndChangesGoThroughTheDevice) {
  auto& host = showPage("lane", "Fallback");
  waitFor("Centering Strength");
  const std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Lane Centering"));
  EXPECT_THAT(outline, HasSubstr("How the car keeps to its lane."));
  EXPECT_THAT(outline, HasSubstr("Learned: 0.10 m"));
  EXPECT_THAT(outline, HasSubstr("50 %"));
  EXPECT_THAT(outline, Not(HasSubstr("Fallback")));

  // A toggle sends its new state and shows the device's answer.
  host.toggle("Lane Centering");
  waitUntil([&] { return rowValue("lane", 1) == "Off"; });
  EXPECT_EQ(nlohmann::json::parse(requests("preview").back().body)["value"], "Off");
  EXPECT_THAT(host.outline(), HasSubstr("Saved"));

  // A slider sends once, when let go, only a value that differs.
  host.slide(host.findRole(ui::Kind::slider), 50);
  host.pump();
  EXPECT_EQ(requests("preview").size(), 1u);
  host.slide(host.findRole(ui::Kind::slider), 65);
  waitUntil([&] { return rowValue("lane", 2) == "65"; });
  EXPECT_EQ(nlohmann::json::parse(requests("preview").back().body)["value"], "65");

  // A picker sends the choice as the device wrote it.
  host.pick("Lane Change Mode", "Auto");
  waitUntil([&] { return rowValue("lane", 3) == "Auto"; });

  // An unavailable row is inert.
  EXPECT_THROW(host.toggle("Auto Lane Change"), std::runtime_error);
}

TEST_F(SettingsViewTest, ARefusedChangeShowsOnItsPageOnlyUntilThatPageLoadsAgain) {
  device.script("POST", settingsRoot + "preview", testing::jsonReply(R"({"error":"Only while parked"})", 400));
  // A page that takes a while to come, so what it shows before it arrives can be read.
  fakes::Reply later = testing::jsonReply(R"({"title":"Later","rows":[{"label":"Late Row","value":"1"}]})");
  later.delay = std::chrono::milliseconds(300);
  device.script("GET", settingsRoot + "pages/later", later);
  auto& host = show(ui::NavigationStack(ui::VStack({ui::NavigationLink("Lane", PageRoute{"lane", "Lane"}),
                                                    ui::NavigationLink("Later", PageRoute{"later", "Later"})})
                                             .navigationDestination<PageRoute>(settingsPageDestination(store))));
  host.tap("Lane");
  waitFor("Centering Strength");
  host.toggle("Lane Centering");
  waitFor("Only while parked");  // on the page where the change was made, above its rows
  EXPECT_TRUE(host.has("Centering Strength"));
  waitUntil([&] { return requests("pages/lane").size() == 2; });  // the reload after the refusal
  EXPECT_TRUE(host.has("Only while parked"));

  host.back();
  host.tap("Later");
  host.pump();
  EXPECT_FALSE(host.has("Only while parked")) << "another page, still loading, shows the change's text";
  waitFor("Late Row");
  host.back();
  host.tap("Lane");  // the page loads again, and the text goes
  waitUntil([&] { return requests("pages/lane").size() == 3 && !ui->has("Only while parked"); });
  EXPECT_TRUE(host.has("Centering Strength"));
}

TEST_F(SettingsViewTest, ASliderHeldByThePersonIgnoresNewValuesUntilLetGo) {
  auto& host = showPage("lane/advanced", "Advanced");
  waitFor("Wheel Torque Limit");
  EXPECT_TRUE(host.has("1.5 Nm"));  // a step of 0.25 gives one decimal
  auto drag = [&](ui::EventKind kind, double to = 0) {
    ui::Event e(kind);
    e.number = to;
    e.hasNumber = kind == ui::EventKind::dragTo;
    host.perform(host.findRole(ui::Kind::slider), e);
  };
  drag(ui::EventKind::dragBegan);
  drag(ui::EventKind::dragTo, 2.5);
  // Another screen's change arrives while the thumb is held.
  device.setPage("lane/advanced", R"({"title":"Advanced Centering","view":"lane-advanced","rows":[
      {"label":"Wheel Torque Limit","value":1,"minimum":0.5,"maximum":3,"step":0.25,"unit":"Nm"}]})");
  await(store.load("lane/advanced"));
  host.pump();
  EXPECT_TRUE(host.has("2.5 Nm"));
  EXPECT_TRUE(requests("preview").empty());
  drag(ui::EventKind::dragEnded);
  host.pump();
  EXPECT_TRUE(host.has("2.5 Nm")) << "let go, the thumb went back to the value reloaded while it was held";
  waitUntil([&] { return requests("preview").size() == 1; });
  EXPECT_EQ(nlohmann::json::parse(requests("preview")[0].body)["value"], "2.5");
}

// The slider's value and its range's ends read as the text it commits, in any locale: never
// grouped nor with the locale's separator; a bound too large to write out shows the missing mark.
TEST_F(SettingsViewTest, TheSliderWritesItsNumbersAsItCommitsThemInAnyLocale) {
  struct Case {
    const char* row;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {R"({"label":"Gap","value":0.5,"minimum":0,"maximum":1000,"step":0.05,"unit":"s"})", {"0.50 s", "0.00", "1000.00"}},
      {R"({"label":"Gap","value":1500,"minimum":-2000,"maximum":12000,"step":1})", {"1500", "-2000", "12000"}},
      {R"({"label":"Gap","value":1,"minimum":-1e300,"maximum":1e308,"step":0.5})", {"1.0", "\u2013"}},
  };
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale saved = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    device.setPage("gap", std::string(R"({"title":"Gap","rows":[)") + c.row + "]}");
    auto& host = showPage("gap", "Gap");
    waitFor(c.shown.front());
    for (const std::string& text : c.shown) EXPECT_TRUE(host.has(text)) << text << "\n" << host.outline();
    for (const char* localised : {"1.000", "0,50", "12.000", "2.000"})
      EXPECT_THAT(host.outline(), Not(HasSubstr(localised)));
    host.back();
  }
  icu::Locale::setDefault(saved, status);
}

// A row whose value is no number: the slider starts at the lower bound each time it comes on
// screen (the page opened again, or shown again from under a page it opened); a later value that
// is no number leaves it where it is.
TEST_F(SettingsViewTest, ASliderOverAValueThatIsNoNumberStartsAtTheLowerBound) {
  auto gain = [](const std::string& value) {
    return R"({"title":"Gain","rows":[{"label":"Gain","value":)" + value +
           R"(,"minimum":-5,"maximum":50,"step":1},{"label":"More","value":"","page":"gain/more"}]})";
  };
  device.setPage("gain/more", R"({"title":"More","rows":[{"label":"Deeper","value":"1"}]})");
  for (const char* value : {R"("NaN")", R"("-Infinity")", R"("Infinity")", R"("nan")"}) {
    SCOPED_TRACE(value);
    device.setPage("gain", gain("40"));
    auto& host = showPage("gain", "Gain");
    waitFor("Gain");
    waitUntil([&] { return ui->outline().find("[slider Gain: 40 in -5...50]") != std::string::npos; });
    device.setPage("gain", gain(value));
    await(store.load("gain"));
    host.pump();
    EXPECT_THAT(host.outline(), HasSubstr("[slider Gain: 40 in -5...50]")) << "a later value that is no number";
    host.tap("More");
    waitFor("Deeper");
    host.back();
    host.pump();
    EXPECT_THAT(host.outline(), HasSubstr("Gain\n      -5\n      [slider Gain: -5 in -5...50]"))
        << "the control comes on screen again from under the page it opened";
    device.setPage("gain", gain("40"));
    await(store.load("gain"));
    host.pump();
    device.setPage("gain", gain(value));
    await(store.load("gain"));
    host.back();
    host.tap("Open");
    waitUntil([&] { return store.page("gain") && rowValue("gain", 0) != "40"; });
    EXPECT_THAT(host.outline(), HasSubstr("Gain\n      -5\n      [slider Gain: -5 in -5...50]"))
        << "the control comes on screen again";
    host.back();
  }
}

TEST_F(SettingsViewTest, AnActionWaitsForThePersonAndClosingThePageAnswersNo) {
  auto& host = showPage("lane", "Lane");
  waitFor("Recalibrate Lane Camera");
  host.tap("Recalibrate Lane Camera");
  waitFor("Recalibrate the lane camera? It takes effect on the next drive.");
  host.tap("Confirm");
  waitUntil([&] { return requests("confirm").size() == 1; });
  waitFor("Saved. Recalibrate the lane camera. It takes effect on the next drive.");

  host.tap("Recalibrate Lane Camera");
  waitFor("Recalibrate the lane camera? It takes effect on the next drive.");
  host.back();
  host.pump(std::chrono::seconds(5));
  loop.runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(requests("preview").size(), 2u);
  EXPECT_EQ(requests("confirm").size(), 1u);
  EXPECT_FALSE(host.has("Recalibrate the lane camera? It takes effect on the next drive."));
}

TEST_F(SettingsViewTest, TheResetEntryShowsOnlyForAChangedRowThatAllowsIt) {
  auto& host = showPage("power", "Power");
  waitFor("Shutdown Timer");
  EXPECT_TRUE(host.has("Reset to default (30)"));   // 10 h, default 30
  EXPECT_FALSE(host.has("Reset to default (On)"));  // already at its default
  host.tap("Reset to default (30)");
  waitUntil([&] { return rowValue("power", 0) == "30"; });
  EXPECT_FALSE(host.has("Reset to default (30)"));
}

TEST_F(SettingsViewTest, TheHomeListsSectionsAndSearchesEveryPage) {
  auto& host = show(ui::make<SettingsHome>(store));
  waitFor("Lane Centering");
  const std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Changed from default"));
  EXPECT_THAT(outline, HasSubstr("Section \"Steering\""));
  EXPECT_THAT(outline, HasSubstr("Section \"Developer\""));  // a built-in section
  EXPECT_THAT(outline, Not(HasSubstr("Loading settings")));

  // The walk is held at one page, so what the home says while it searches is read while it does.
  auto lanePage = fakes::ReplyGate::make();
  device.server().holdReplies("GET", settingsRoot + "pages/lane", lanePage);
  const std::size_t laneAsked = requests("pages/lane").size();
  host.search("nothing like it");
  waitUntil([&] { return requests("pages/lane").size() > laneAsked; });
  EXPECT_TRUE(store.crawling());
  EXPECT_THAT(host.outline(), HasSubstr("Searching every page…"));
  EXPECT_FALSE(host.has("No settings match."));
  lanePage->open();
  waitUntil([&] { return !store.crawling(); });
  EXPECT_TRUE(host.has("No settings match."));

  host.search("torque");
  waitUntil([&] { return store.page("lane/advanced") != nullptr && !store.crawling(); });
  EXPECT_TRUE(host.has("Advanced Centering\u00A0· 1.5"));
  host.tap("Wheel Torque Limit");
  waitFor("Hug Lane Edge");  // the whole page, not only the row that matched
  EXPECT_THAT(host.outline(), HasSubstr("Advanced Centering [navigation title]"));
  host.back();
  // An action has no value: its hit names its page alone, with nothing after the title.
  host.search("recalibrate");
  waitFor("Recalibrate Lane Camera");
  EXPECT_TRUE(host.has("Lane Centering"));
  EXPECT_THAT(host.outline(), Not(HasSubstr("Lane Centering\u00A0·")));
  host.search("");
  EXPECT_TRUE(host.has("Lane Centering"));
}

TEST_F(SettingsViewTest, ClosingTheHomeEndsItsCrawl) {
  auto slow = testing::jsonReply(R"({"title":"Slow","rows":[]})");
  slow.delay = std::chrono::seconds(30);
  device.script("GET", settingsRoot + "pages/lane", slow);
  auto& host = show(ui::make<SettingsHome>(store));
  waitFor("Power");
  host.search("st");
  waitUntil([&] { return requests("pages/lane").size() == 1; });
  EXPECT_TRUE(store.crawling());
  ui.reset();
  ASSERT_TRUE(loop.runUntil([&] { return !store.crawling(); }, std::chrono::seconds(5)));
  EXPECT_EQ(store.page("power"), nullptr);  // the walk went no further
}

TEST_F(SettingsViewTest, WithoutADeviceTheHomeSaysSoAndOffersARetry) {
  connection.clear();
  auto& host = show(ui::make<SettingsHome>(store));
  EXPECT_TRUE(host.has("Changed from default"));
  EXPECT_TRUE(host.has("Set the zavod address and token on the Drive tab."));
  EXPECT_TRUE(host.has("Try again"));

  auto& changes = show(ui::NavigationStack(ui::make<ChangesView>(store)));
  EXPECT_TRUE(changes.has("Set the zavod address and token on the Drive tab."));
  EXPECT_FALSE(changes.has("Everything is at its default."));  // a failure never reads as no changes
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(SettingsViewTest, TheChangesListGroupsByPageName) {
  device.setNonDefaults(R"({"rows":[
      {"id":1,"page":"power","label":"Shutdown Timer","current":"10","default":"30"},
      {"id":2,"page":"lane","label":"Centering Strength","current":"65","default":"50"},
      {"id":3,"page":"power","label":"Sleep When Parked","current":"Off","default":"On"}]})");
  auto& host = show(ui::NavigationStack(ui::make<ChangesView>(store).navigationDestination<PageRoute>(settingsPageDestination(store))));
  waitFor("Shutdown Timer");
  const std::string outline = host.outline();
  EXPECT_LT(outline.find("Centering Strength"), outline.find("Shutdown Timer"));
  EXPECT_LT(outline.find("Shutdown Timer"), outline.find("Sleep When Parked"));
  EXPECT_THAT(outline, HasSubstr("10\u00A0· default 30"));
  EXPECT_THAT(outline, Not(HasSubstr("Everything is at its default.")));

  device.setNonDefaults(R"({"rows":[]})");
  host.refresh(host.findRole(ui::Kind::list));
  waitFor("Everything is at its default.");
}

}  // namespace
}  // namespace larkspire::car
