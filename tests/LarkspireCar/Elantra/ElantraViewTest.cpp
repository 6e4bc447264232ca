// The car screen and its setup sheet, driven as a person would against the fake car server.
#include "ElantraTestSupport.h"

#include "LarkspireCar/Elantra/ElantraView.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using shared::ElantraConfig;
using shared::SharedStore;
using testing::HasSubstr;
using testing::Not;
using testing_elantra::ElantraFixture;
namespace ui = platform::ui;

TEST(ElantraViewTextTest, LastSeenLabelBands) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> age;
    bool configured;
    std::string label;
  };
  // Below 90 s the car counts as awake, from 90 on as asleep. Fractions are dropped, so 89.9 reads
  // 89s and 3599 / 60 reads 59m; from 3600 the label counts hours and never turns to days, as
  // 90000 / 3600 = 25h shows. Ages too large to write, infinite or not a number give "Asleep"
  // alone. `configured` matters only when there is no age.
  const Case cases[] = {
      {std::nullopt, true, "Pull to refresh"},
      {std::nullopt, false, "Not configured"},
      {0, true, "Awake \u00B7 0s ago"},
      {42.7, true, "Awake \u00B7 42s ago"},
      {89.9, false, "Awake \u00B7 89s ago"},
      {90, true, "Asleep \u00B7 1m ago"},
      {3599, true, "Asleep \u00B7 59m ago"},
      {3600, true, "Asleep \u00B7 1h ago"},
      {86400, true, "Asleep \u00B7 24h ago"},
      {90000, true, "Asleep \u00B7 25h ago"},
      {1e300, true, "Asleep"},
      {std::numeric_limits<double>::infinity(), true, "Asleep"},
      {nan, true, "Asleep"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElantraView::lastSeenLabel(c.age, c.configured), c.label) << c.label;
}

TEST(ElantraViewTextTest, TheWakeTipLeavesOutABlankNameOrNumber) {
  struct Case {
    std::string shortcut;
    std::string number;
    std::string tip;
  };
  // Each phrase goes with its value: without a name the "named" part is left out, without a number
  // the "to" part. The last case shows that blanks and line breaks count as empty.
  const Case cases[] = {
      {"Wake Elantra", "+15550100",
       "Tip: create an Apple Shortcut named \"Wake Elantra\" with a Send Message action to +15550100 for 1-tap "
       "automated SMS wake."},
      {"Wake Elantra", "", "Tip: create an Apple Shortcut named \"Wake Elantra\" with a Send Message action for 1-tap "
                           "automated SMS wake."},
      {"", "+15550100", "Tip: create an Apple Shortcut with a Send Message action to +15550100 for 1-tap automated SMS "
                        "wake."},
      {" ", "\n", "Tip: create an Apple Shortcut with a Send Message action for 1-tap automated SMS wake."},
  };
  for (const auto& c : cases) EXPECT_EQ(ElantraView::wakeTip(c.shortcut, c.number), c.tip);
}

TEST(ElantraViewTextTest, TheBatteryGaugeReadsOnlyWholeNumbers) {
  struct Case {
    std::string hvSoc;
    std::optional<std::string> label;  // none: no gauge
  };
  // The whole text must be a number once its percent signs are taken out, wherever they stand:
  // "%8%0%" gives 80, but "80 %" leaves "80 " and gives none. Fractions and exponents are
  // accepted, and the label rounds halves away from zero, 80.5 to 81 and -0.5 to -1. Nothing is
  // clamped, so 130 and -4 appear as they are.
  const Case cases[] = {
      {"80%", "80%"},   {"80.5", "81%"},  {"80.4", "80%"}, {"-0.5", "-1%"}, {"0", "0%"},
      {"130", "130%"},  {"-4", "-4%"},    {"%8%0%", "80%"}, {"1e2", "100%"}, {"80 %", std::nullopt},
      {" 80", std::nullopt}, {"80a", std::nullopt}, {"", std::nullopt}, {"eighty", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto charge = ElantraView::charge(c.hvSoc);
    EXPECT_EQ(charge ? std::optional(ElantraView::percentText(*charge)) : std::nullopt, c.label) << c.hvSoc;
  }
  // A value far beyond the range of an integer gets an en dash in place of the digits.
  EXPECT_EQ(ElantraView::percentText(1e300), "\u2013%");
}

TEST(ElantraViewTextTest, TheCarsPositionNeedsTwoNumbersNotBothZero) {
  // Builds a snapshot that holds nothing but the two position texts, so that coordinate's answer
  // depends on them alone.
  auto at = [](std::optional<std::string> lat, std::optional<std::string> lon) {
    return ElantraView::coordinate(shared::ElantraSnapshot(std::nullopt, std::nullopt, {}, {}, {}, {}, {}, {}, {}, {},
                                                           std::move(lat), std::move(lon), platform::Date{}));
  };
  EXPECT_EQ(at("37.5", "-122.25"), (ui::Coordinate{37.5, -122.25}));
  EXPECT_EQ(at("0", "12.5"), (ui::Coordinate{0, 12.5}));
  // Zero for both means no position, while a single zero, as in the line above, is a real place on
  // the equator or the prime meridian.
  EXPECT_EQ(at("0", "0"), std::nullopt);
  EXPECT_EQ(at("37.5", std::nullopt), std::nullopt);
  // A trailing space is enough to refuse the text; it is not trimmed.
  EXPECT_EQ(at("37.5 ", "1"), std::nullopt);
  EXPECT_EQ(at("north", "1"), std::nullopt);
  // Text that reads as a floating-point number is not enough: nan and inf are refused, and so is a
  // latitude beyond 90 or a longitude beyond 180 either way. The limits themselves are allowed, as
  // the next check shows.
  for (auto [lat, lon] : {std::pair{"nan", "1"}, std::pair{"1", "inf"}, std::pair{"90.5", "0"}, std::pair{"0", "-181"}})
    EXPECT_EQ(at(lat, lon), std::nullopt) << lat << ", " << lon;
  EXPECT_EQ(at("-90", "180"), (ui::Coordinate{-90, 180}));
  EXPECT_EQ(ElantraView::coordinate(std::nullopt), std::nullopt);
  EXPECT_EQ(ElantraView::mapsURL({37.5, -122.25}), "geo:37.5,-122.25?q=37.5,-122.25(Elantra)");
}

// Puts the car screen on top of the store fixture. A test calls makeStore first, because show
// hands the view a reference to that store, then settle to let the requests end before it reads
// the outline or taps again.
class ElantraViewTest : public ElantraFixture {
 protected:
  // Pumps until the fake has seen `count` requests and the store is idle again.
  void settle(std::size_t count) {
    // `count` is the total since the test began, not since the last call. Both halves of the
    // condition are needed: the store may look idle before a tap's request has gone out, and a
    // request reaches the fake before its reply has been handled. A command adds two requests, its
    // POST and the status read after it; a refresh or a wake adds one.
    EXPECT_TRUE(loop.loop().runUntil([&] {
      return server.requests().size() >= count && !store->loading() && !store->sendingCmd();
    }));
    // The store has changed by now but the screen may not have; this pump lets the host take the
    // changes in before the outline is read.
    host->pump();
  }
  void show(std::string mapTiles = {}) {
    host = std::make_unique<ui::TestHost>(loop, ui::make<ElantraView>(*store, std::move(mapTiles)));
  }
  // The button of that title (the hero's "Lock" and "Trunk" pills share titles with buttons).
  ui::Found button(std::string_view title) {
    for (const auto& found : host->findAll(title))
      if (found.node->kind == ui::Kind::button) return found;
    // ADD_FAILURE marks the test as failed without stopping it, so callers still get an empty
    // Found and have to cope with it, as `disabled` does by testing it first.
    ADD_FAILURE() << "no button " << title;
    return {};
  }
  bool disabled(std::string_view title) {
    auto found = button(title);
    return found && found.node->flag("disabled");
  }
  void tapButton(std::string_view title) { host->tap(button(title)); }

  std::unique_ptr<ui::TestHost> host;  // last: gone before the store
};

TEST_F(ElantraViewTest, SettingUpTheCarServerFillsTheScreen) {
  // An empty configuration has no token, so showing the screen sends nothing, and the screen
  // offers the setup instead.
  makeStore(ElantraConfig());
  show();
  std::string outline = host->outline();
  EXPECT_THAT(outline, HasSubstr("Not configured"));
  EXPECT_THAT(outline, HasSubstr("Set up"));
  EXPECT_THAT(outline, HasSubstr("Parked \u00B7 Asleep"));
  EXPECT_THAT(outline, HasSubstr("Hybrid pack"));
  EXPECT_THAT(outline, HasSubstr("Controls"));
  EXPECT_THAT(outline, HasSubstr("Wake Head Unit"));
  EXPECT_THAT(outline, Not(HasSubstr("Find My Car")));
  EXPECT_THAT(outline, Not(HasSubstr("Recent Commands")));
  EXPECT_TRUE(server.requests().empty());

  host->tap("Connect to your car server");
  EXPECT_THAT(host->outline(), HasSubstr("Elantra Setup"));
  EXPECT_TRUE(disabled("Save"));
  host->type("Server URL", server.baseURL() + "/");
  // A token of blanks only must keep Save disabled, just as the store treats such a token as none.
  host->type("UI Token", "  \n ");
  EXPECT_TRUE(disabled("Save"));
  host->type("UI Token", " " + server.token() + " ");
  EXPECT_FALSE(disabled("Save"));
  host->tap("Save");
  // The sheet passes on what was typed, slash and spaces included; the store trims them when it
  // builds the request, which is why the read below succeeds.
  EXPECT_EQ(store->config(), ElantraConfig(server.baseURL() + "/", " " + server.token() + " "));
  EXPECT_EQ(SharedStore::loadConfig(), store->config());
  // Closing the sheet with Save sets off the first status read, the only request so far.
  settle(1);

  outline = host->outline();
  EXPECT_THAT(outline, Not(HasSubstr("Elantra Setup")));
  EXPECT_THAT(outline, HasSubstr("Awake \u00B7 5s ago"));
  EXPECT_THAT(outline, HasSubstr("Online"));
  EXPECT_THAT(outline, HasSubstr("NORMAL"));
  EXPECT_THAT(outline, HasSubstr("78%"));
  EXPECT_THAT(outline, HasSubstr("Unlocked"));
  EXPECT_THAT(outline, HasSubstr("12408"));
  EXPECT_THAT(outline, HasSubstr("AC off"));
  EXPECT_THAT(outline, HasSubstr("Find My Car"));
  EXPECT_THAT(outline, Not(HasSubstr("Connect to your car server")));
}

TEST_F(ElantraViewTest, FindMyCarTakesTheAppsMapTilesAndNoInteraction) {
  const std::string tiles = "http://127.0.0.1:9/{z}/{x}/{y}.png";
  for (const std::string& given : {tiles, std::string()}) {
    SCOPED_TRACE(given);
    // The fake and its record of requests outlive each round of the loop, so the count to wait for
    // starts from what is already there.
    const auto asked = server.requests().size();
    makeStore(ElantraConfig(server.baseURL(), server.token()));
    show(given);
    settle(asked + 1);
    auto map = host->findRole(ui::Kind::map);
    ASSERT_TRUE(map) << host->outline();
    EXPECT_EQ(map.node->string("tiles"), given);
    // string() gives empty text for an absent attribute too, so the attribute itself is looked up:
    // with no tiles it must be absent, not merely empty.
    EXPECT_EQ(map.node->attr("tiles") != nullptr, !given.empty()) << "no tiles: the drawn picture";
    EXPECT_EQ(map.node->string("mapInteraction"), "none");
    EXPECT_THAT(host->outline(), HasSubstr("marker \"Elantra\" [car.fill]"));
    // The view refers to the store, and the next round's makeStore destroys that store, so the
    // host has to go first.
    host.reset();
  }
}

TEST_F(ElantraViewTest, CommandsCarryTheClimateTargetAndAreListed) {
  makeStore();
  show();
  settle(1);
  tapButton("Lock");
  // Three requests: the opening read, the POST and the read after it. That pattern puts the POSTs
  // at the odd places 1, 3, 5 and 7 in the checks below.
  settle(3);
  EXPECT_EQ(server.requests()[1].body, R"({"cmd":"lock"})");
  EXPECT_THAT(host->outline(), HasSubstr("Queued lock"));
  EXPECT_THAT(host->outline(), HasSubstr("Recent Commands"));
  EXPECT_THAT(host->outline(), HasSubstr("Locked"));

  tapButton("Start");
  settle(5);
  // 72 is the climate target before anyone touches the stepper.
  EXPECT_EQ(server.requests()[3].body, R"({"cmd":"start","arg1":"72"})");
  // Up past the top: the target stops at 82.
  for (int i = 0; i < 15; ++i) host->step(host->findRole(ui::Kind::stepper), +1);
  // Fifteen steps from 72 would reach 87, so 82 shows the upper stop.
  EXPECT_THAT(host->outline(), HasSubstr("82\u00B0F"));
  tapButton("Start");
  settle(7);
  EXPECT_EQ(server.requests()[5].body, R"({"cmd":"start","arg1":"82"})");
  // Thirty steps down from 82 would reach 52; the target stops at 62.
  for (int i = 0; i < 30; ++i) host->step(host->findRole(ui::Kind::stepper), -1);
  EXPECT_THAT(host->outline(), HasSubstr("62\u00B0F"));
  tapButton("Winter Start");
  settle(9);
  // Winter Start sends no target, although the stepper has been moved to 62.
  EXPECT_EQ(server.requests()[7].body, R"({"cmd":"winter_start"})");
  EXPECT_THAT(host->outline(), HasSubstr("Engine Running"));
}

TEST_F(ElantraViewTest, WhileACommandRunsEveryActionButtonWaitsButTheLinksDoNot) {
  makeStore(ElantraConfig(server.baseURL(), server.token(), "+15550100", "WAKE", ""));
  show();
  settle(1);
  fakes::Reply slow = fakes::Reply::text(200, "{}");
  // Two seconds hold the POST open while the buttons are checked and the links are tapped.
  slow.delay = 2000ms;
  server.queueCommandReply(slow);
  tapButton("Horn");
  EXPECT_TRUE(loop.loop().runUntil([&] { return store->sendingCmd().has_value(); }));
  // sendingCmd is set in the store first; the buttons turn disabled once the host has been pumped.
  host->pump();
  for (const char* title : {"Lock", "Unlock", "Start", "Winter Start", "Stop", "Trunk", "Horn", "Hazards", "Defrost",
                            "Seat Heat", "Wheel Heat", "Server Wake", "Refresh"})
    EXPECT_TRUE(disabled(title)) << title;
  EXPECT_FALSE(disabled("Wake Shortcut"));
  EXPECT_FALSE(disabled("SMS Wake"));
  tapButton("SMS Wake");
  tapButton("Wake Shortcut");  // an empty name opens nothing
  // The links go through openURL and not through the car server, so they work during the command,
  // and the one entry comes from SMS Wake.
  EXPECT_EQ(opened, std::vector<std::string>{"sms:+15550100&body=WAKE"});
  EXPECT_THAT(host->outline(),
              HasSubstr("Tip: create an Apple Shortcut with a Send Message action to +15550100 for 1-tap automated SMS wake."));
  // The opening read, the slow POST and the read after it; from here on the buttons are free
  // again.
  settle(3);
  EXPECT_FALSE(disabled("Lock"));
  tapButton("Open in Maps");
  EXPECT_EQ(opened.back(), "geo:37.7793,-122.4193?q=37.7793,-122.4193(Elantra)");
}

// A command counts its time from the tap that gave it: one the front hands over as made three
// seconds ago is never sent.
TEST_F(ElantraViewTest, ACommandTappedTooLongAgoIsNeverSent) {
  makeStore();
  show();
  settle(1);
  {
    // Taps inside this block count as made three seconds ago. The block ends before Server Wake is
    // tapped, so that tap gets the present time and is sent.
    ui::PerformingInput input(platform::Clock::current().monotonic() - 3s);
    tapButton("Horn");
  }
  // settle is no use here, because the refused command sends no request; the error is the sign
  // that the tap has been dealt with.
  EXPECT_TRUE(loop.loop().runUntil([&] { return store->error().has_value(); }));
  EXPECT_THAT(*store->error(), HasSubstr("Not sent"));
  tapButton("Server Wake");
  settle(1);
  // The horn adds nothing to the count, and a wake is not followed by a status read as a command
  // is.
  EXPECT_EQ(server.requests().size(), 2u);  // the first status read, and the wake tapped now
  EXPECT_EQ(server.requests()[1].path(), "/api/wake");
}

TEST_F(ElantraViewTest, TheHistoryShowsTheFirstSixEntriesWithTheirState) {
  // Nine entries, cmd0 to cmd8, kept for the second read so that the list is longer than the six
  // it may show. The doubled braces are fmt's way to write a plain one.
  std::string commands = "[";
  for (int i = 0; i < 9; ++i) commands += (i ? "," : "") + fmt::format(R"({{"id":"e{}","cmd":"cmd{}"}})", i, i);
  commands += "]";
  server.queueStatus(fakes::Reply::text(
      200, R"({"last_seen_age": 200, "commands": [{"id":"a","cmd":"lock","ok":true,"state":"queued"},)"
           R"({"id":"b","cmd":"unlock","ok":false,"state":"queued","message":"door open"},)"
           R"({"id":"c","cmd":"horn","ok":false,"state":"failed","message":""},)"
           R"({"id":"d","cmd":"hazards"}]})"));
  makeStore();
  show();
  settle(1);
  std::string outline = host->outline();
  // 200 s is past the 90 s band, and 200 / 60 leaves 3 whole minutes.
  EXPECT_THAT(outline, HasSubstr("Asleep \u00B7 3m ago"));
  // Each state's symbol, in the history's order.
  EXPECT_THAT(outline, HasSubstr("door open"));
  // The symbols are looked up by their first place in the outline. The confirmed lock comes first
  // with a checkmark although its state still says queued, then the clock of a queued command
  // without `ok`, and last the dotted circle of the entry that has neither field.
  const auto a = outline.find("[checkmark.circle.fill]"), b = outline.find("[clock.fill]"),
             c = outline.find("[circle.dotted]");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);

  // Queued before Refresh is tapped, so that the read set off by the tap gets the nine entries.
  server.queueStatus(fakes::Reply::text(200, R"({"last_seen_age": 1, "commands": )" + commands + "}"));
  tapButton("Refresh");
  settle(2);
  outline = host->outline();
  EXPECT_THAT(outline, HasSubstr("cmd5"));
  // cmd5 is the sixth entry, so the list ends there, and the check after this one shows that it
  // keeps the server's order.
  EXPECT_THAT(outline, Not(HasSubstr("cmd6")));
  EXPECT_LT(outline.find("cmd0"), outline.find("cmd5"));
}

TEST_F(ElantraViewTest, CancelLeavesTheStoredConfigurationAlone) {
  const ElantraConfig saved(server.baseURL(), server.token(), "+15550100", "WAKE", "Wake Elantra");
  makeStore(saved);
  show();
  settle(1);
  host->tap(host->findId("elantra-status-pill"));
  // The typed address lives in the open sheet alone; the store learns of it only through Save.
  host->type("Server URL", "http://elsewhere.invalid");
  host->tap("Cancel");
  EXPECT_EQ(store->config(), saved);
  host->tap(host->findId("elantra-status-pill"));
  // Reopening starts from the stored configuration, so the address that was given up must not come
  // back.
  EXPECT_THAT(host->outline(), HasSubstr(server.baseURL()));
  EXPECT_THAT(host->outline(), Not(HasSubstr("elsewhere")));
  // The opening read is the only request: Cancel does not set off a status read as Save does.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ElantraViewTest, BothBannersShowTheSuccessAboveTheFailure) {
  makeStore();
  show();
  settle(1);
  // Leaves a success banner. A wake is one request, so the total is 2, and the failed refresh
  // after it makes 3.
  tapButton("Server Wake");
  settle(2);
  // An empty 503 has no text to quote, so the failure banner reads "HTTP 503". The failed read
  // does not clear the wake's banner, which is how both come to be on the screen together.
  server.queueStatus(fakes::Reply::text(503, ""));
  tapButton("Refresh");
  settle(3);
  const std::string outline = host->outline();
  const auto success = outline.find("Server wake: wake SMS sent");
  const auto failure = outline.find("HTTP 503");
  ASSERT_NE(success, std::string::npos);
  ASSERT_NE(failure, std::string::npos);
  // A smaller position in the outline stands for a place higher up on the screen.
  EXPECT_LT(success, failure);
}

}  // namespace
}  // namespace larkspire::car
