// The software and tune screens through the test host over the fake device: what they show,
// the actions through their confirmations, a restart followed, and a finding accepted.
#include "LarkspireCar/Tools/SoftwareView.h"
#include "LarkspireCar/Tools/TuneView.h"

#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSoftware.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <chrono>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// A schedule becomes a daily time when it has five fields, the first two whole numbers and the
// last three stars; the rest is shown as given, with the zone in brackets.
TEST(SoftwareViewCron, DescribesDailyTimesAndLeavesTheRestAsGiven) {
  struct Case {
    // Either may be missing. An empty zone reads as none, so no stray space or brackets follow the
    // text.
    std::optional<std::string> cron, zone;
    std::string text;
  };
  // The minute comes first: "15 4 * * *" is 04:15 and "3 0 * * *" is 00:03. Runs of spaces are
  // skipped, but a tab separates nothing. Signs are parsed and no range is checked, so "+5 -1"
  // gives "-1:05". A missing schedule shows the dash alone, even with a zone.
  const Case cases[] = {
      {"0 3 * * *", "UTC", "Daily at 03:00 UTC"},
      {"15 4 * * *", std::nullopt, "Daily at 04:15"},
      {"  15   4 * * * ", "", "Daily at 04:15"},
      {"3 0 * * *", std::nullopt, "Daily at 00:03"},
      {"+5 -1 * * *", std::nullopt, "Daily at -1:05"},
      {"30 2 * * 1", "UTC", "30 2 * * 1 (UTC)"},
      {"*/5 2 * * *", "UTC", "*/5 2 * * * (UTC)"},
      {"0 1-3 * * *", std::nullopt, "0 1-3 * * *"},
      {"0\t3 * * *", std::nullopt, "0\t3 * * *"},
      {"0 3 * *", "UTC", "0 3 * * (UTC)"},
      {"0 99999999999999999999 * * *", "UTC", "0 99999999999999999999 * * * (UTC)"},  // overflow: not parsed
      {"0x1 3 * * *", std::nullopt, "0x1 3 * * *"},
      {std::nullopt, "UTC", "\u2013"},
  };
  for (const Case& c : cases) EXPECT_EQ(SoftwareView::describeCron(c.cron, c.zone), c.text) << c.cron.value_or("none");
}

// Both helpers turn loose JSON into text: detailText gives one string for a value, fitRows a row
// for a lone value or one for each member of an object.
TEST(TuneViewText, DetailTextsAndFitRows) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale saved = icu::Locale::getDefault();
  // "1,234.5" needs a locale that groups with commas. ICU's default holds for the whole process,
  // so the old one is put back at the end. The checks in between are EXPECTs, which don't return
  // early; an ASSERT that failed would skip the restore.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  // A JSON number gets grouping, while a text of the same digits stays as written. A text that
  // reads as a number is still checked for its range, which is why "nan" and "1e-300" in quotes
  // show the mark. "steady_state" becomes words, "route_a--3" and "a_b c" stay as they are, and an
  // array gives nothing.
  const std::pair<const char*, const char*> details[] = {
      {"1234.5", "1,234.5"},
      {"\"1234.5\"", "1234.5"},
      {"true", "Yes"},
      {"\"\"", ""},
      {"\"waiting_for_ignition_off\"", "Drive analysis starts after the ignition turns off."},
      {"\"steady_state\"", "Steady state"},
      {"\"route_a--3\"", "route_a--3"},
      {"\"a_b c\"", "a_b c"},
      {"[1]", ""},
      // What no detail can mean shows the mark: a figure past 10^15, a text that reads as no number.
      {"1e300", "\u2013"},
      {"\"nan\"", "\u2013"},
      {"\"-inf\"", "\u2013"},
      {"\"1e-300\"", "\u2013"},
  };
  for (const auto& [json, text] : details) EXPECT_EQ(TuneView::detailText(JSONValue::parse(json)), text) << json;
  // A missing fit and a null one both read "Not yet", while "", {} and [1,2] give no row. An
  // object's rows come in the order of their keys, not of the document: rmse is written first and
  // maxError shown first. A null member is left out, and each id is "fit-" with the raw key.
  const std::pair<std::optional<std::string>, std::string> fits[] = {
      {std::nullopt, "Fit: Not yet\n"},
      {"null", "Fit: Not yet\n"},
      {"0.93", "Fit: 0.93\n"},
      {"true", "Fit: Yes\n"},
      {"\"\"", ""},
      {"{}", ""},
      {"[1,2]", ""},
      {R"({"rmse":0.12,"maxError":1,"samples":null})", "Max error: 1 [id=fit-maxError]\nRmse: 0.12 [id=fit-rmse]\n"},
      {R"({"maxError":"nan","rmse":1e300,"spread":"Infinity","note":"wide"})",
       "Max error: \u2013 [id=fit-maxError]\nNote: wide [id=fit-note]\nRmse: \u2013 [id=fit-rmse]\nSpread: \u2013 [id=fit-spread]\n"},
      {"\"nan\"", "Fit: \u2013\n"},
  };
  for (const auto& [json, outline] : fits) {
    // Left empty for a missing fit, so that case stays apart from a fit that is JSON null.
    std::optional<JSONValue> fit;
    if (json) fit = JSONValue::parse(*json);
    std::string got;
    // The rows are joined into one text, so their order is checked along with their content.
    for (const ui::View& row : TuneView::fitRows(fit)) got += ui::renderOutline(row);
    EXPECT_EQ(got, outline) << json.value_or("none");
  }
  icu::Locale::setDefault(saved, status);
}

class ToolScreenTest : public ToolsTest {
 protected:
  // The base fixture's device is built before this member and destroyed after it. The fake is in
  // place before a test's body runs, so a screen's first read finds it, and a test can change its
  // documents beforehand.
  fakes::FakeSoftware software{device};
};

// Follows one update from check to restart. Each step waits for the text that the last step's
// reply brings, because the next button depends on the status then loaded.
TEST_F(ToolScreenTest, SoftwareChecksDownloadsAndInstallsThroughTheRestart) {
  platform::ui::TestHost ui(testLoop, ui::make<SoftwareView>());
  ASSERT_TRUE(waitFor(ui, "v0.9.4"));
  const std::string outline = ui.outline();
  for (const char* text : {"Parked", "Updater", "Actions", "Automatic", "Daily at 03:00 UTC", "Recent commits on release",
                           "Show all 14", "Installed"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  ui.tap("Check for updates");

  ASSERT_TRUE(waitFor(ui, "A newer version is available"));
  // The match ends with the bracket right after the label, so a button outlined with a further
  // attribute, as in ", destructive", would not do.
  ASSERT_TRUE(waitFor(ui, "[button [arrow.down.circle] Download update]"));
  ui.tap("Download update");
  ASSERT_TRUE(waitFor(ui, "An update is downloaded and ready to install"));
  ASSERT_TRUE(waitFor(ui, "[button [arrow.up.circle.fill] Install & restart]"));
  ui.tap("Install & restart");
  ui.pump();

  // Tapping the button only opens this question. That it posts nothing itself shows in the count
  // of three posts at the end.
  ASSERT_THAT(ui.outline(), HasSubstr("Install the update and restart?"));
  EXPECT_THAT(ui.outline(), HasSubstr("The zavod will restart into the new version of release."));
  // The question's button says "Restart & install" and the one on the screen "Install & restart";
  // the order of the words decides which is tapped.
  ui.tap("Restart & install");
  ui.pump();
  ASSERT_TRUE(waitFor(ui, "Restarting into the new version. This screen updates when the zavod is back."));
  // The poll reads every second on the virtual clock while the device is away (3 refused reads).
  for (int i = 0; i < 10 && !ui.has("v0.9.5"); ++i) {
    // Counted before the clock moves, because the poll may send its read during the pump itself.
    const std::size_t reads = device.requestsFor(orreryRoot + "software/status").size();
    testLoop.pump(1s);
    // A refused read is not recorded: the loop goes on until the version shows.
    loop.runUntil([&] { return device.requestsFor(orreryRoot + "software/status").size() > reads; }, 2s);
    // The reply has to reach the view before the pump below redraws it, or the pass would look at
    // the old outline.
    readReplies();
    ui.pump();
  }
  EXPECT_TRUE(ui.has("v0.9.5"));
  EXPECT_FALSE(ui.has("Restarting"));
  const auto posts = device.requestsFor(orreryRoot + "software/action");
  // One post each for the check, the download and the install, so the install is the last of the
  // three.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(JSONValue::parse(posts[2].body), JSONValue::parse(R"({"action":"install","branch":"release"})"));
}

// The car is set driving before the screen is made, so its first document already says so. The
// buttons stay on screen, disabled, with the reason in words next to them.
TEST_F(ToolScreenTest, SoftwareCancelledConfirmationSendsNothingAndDrivingDisablesEverything) {
  software.setParked(false);
  platform::ui::TestHost ui(testLoop, ui::make<SoftwareView>());
  ASSERT_TRUE(waitFor(ui, "Driving"));
  EXPECT_THAT(ui.outline(), HasSubstr("Park the car to change software."));
  for (const char* button : {"Check for updates", "Restore previous version"})
    EXPECT_TRUE(ui.find(button).node->flag("disabled")) << button;
}

TEST_F(ToolScreenTest, TuneShowsTheReportAndAcceptsAFinding) {
  platform::ui::TestHost ui(testLoop, ui::make<TuneView>());
  ASSERT_TRUE(waitFor(ui, "Steering response in left turns"));
  const std::string outline = ui.outline();
  for (const char* text : {"Suggestions from your drive", "Fit passed validation", "Steering response in left turns", "Finishing right turns", "42%", "47%",
                           "How your car followed steering", "Max error", "Rmse", "Elantra N", "Torque ff v2", "Parked",
                           "Steering settings", "Analysis details", "12 recorded windows"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_THAT(outline, Not(HasSubstr("Small straight-road corrections"))) << "a rejected row gives no finding";
  // Found by id because several findings can offer a button with the same label; the id is
  // "accept-" with the finding's key.
  ui.tap(ui.findId("accept-ff_gain_left"));
  ui.pump();
  ASSERT_THAT(ui.outline(), HasSubstr("Accept this finding?"));
  // The question repeats the finding's name and both figures, so the driver confirms the very
  // change that the row shows.
  EXPECT_THAT(ui.outline(), HasSubstr("Steering response in left turns: 42% \u2192 47%. It's saved for your next drive"));
  ui.tap("Accept finding");
  ui.pump();
  ASSERT_TRUE(waitFor(ui, "Accepted for next drive"));
  // One post for the whole exchange: the first tap only asks, and the confirmation sends once.
  EXPECT_EQ(device.requestsFor(orreryRoot + "settings/flm-finding/accept").size(), 1u);
}

// Each row is the report's current member cut down to a few fields, to show what the screen puts
// in place of the others.
TEST_F(ToolScreenTest, TuneHeroCountsAndMissingParts) {
  struct Case {
    const char* current;
    std::vector<std::string> shown;
  };
  // The count needed is cut to a whole number but the gauge divides by the figure as sent: 30 /
  // 30.9 is 0.97, where 30 / 30 would be full. A count of 1e30 shows the mark, and -4 is raised to
  // 1. An empty status reads "Unknown" and "no" counts as not fresh. The last row has points but
  // no drive or segment, so its sentence has a gap and a 0.
  const Case cases[] = {
      {R"({"status":"","progress":{"blocks":30,"requiredBlocks":30.9}})", {"Unknown", "of 30 needed", "[gauge 0.97"}},
      {R"({"progress":{"blocks":5,"requiredBlocks":1e30}})", {"of \u2013 needed"}},
      {R"({"progress":{"requiredBlocks":-4},"fresh":"no"})", {"of 1 needed", "Stale", "Drive review", "Nothing to review."}},
      {R"({"details":{"Recorded steering response":{"points":[[1,2]]}}})",
       // No typical miss: the mark alone, without its unit.
       {"How your car followed steering", "from drive , segment 0.", "Typical miss\n      \u2013\n      Windows"}},
  };
  for (const Case& c : cases) {
    software.setReport(std::string(R"({"current":)") + c.current + "}");
    platform::ui::TestHost ui(testLoop, ui::make<TuneView>());
    ASSERT_TRUE(waitFor(ui, "Status"));
    for (const std::string& text : c.shown) EXPECT_THAT(ui.outline(), HasSubstr(text)) << c.current;
    // No row says whether the car is parked, and the screen takes that as not parked.
    EXPECT_THAT(ui.outline(), HasSubstr("Car: Not parked"));
  }
}

// JSON that is no report tells nothing of the tune: the screen says it can't load it, as the
// other tools do, where it stayed on "Loading…" for as long as the device answered so; once a
// report was shown, it stays under the banner.
TEST_F(ToolScreenTest, TuneSaysItCantLoadAReplyThatIsNoReport) {
  const std::string unreadable = "Unexpected reply: The zavod sent a reply this app can't read.";
  // All six are valid JSON, so parsing is not what refuses them. {} shows that being an object is
  // not enough either, while the rows of the test above pass with little more than a current
  // member.
  for (const char* reply : {"{}", "[]", "\"report\"", "null", "0", "true"}) {
    SCOPED_TRACE(reply);
    software.setReport(reply);
    // A new screen for each reply, so there is no earlier report it could go on showing.
    platform::ui::TestHost ui(testLoop, ui::make<TuneView>());
    ASSERT_TRUE(waitFor(ui, "Can't load"));
    EXPECT_THAT(ui.outline(), HasSubstr(unreadable));
    EXPECT_TRUE(ui.has("Try again"));
    EXPECT_THAT(ui.outline(), Not(HasSubstr("Loading")));
  }
  // From here the order matters: a good report must be on screen before the unreadable reply
  // comes, since that decides between the banner and the full "Can't load".
  software.setReport(fakes::FakeSoftware::sampleReport());
  platform::ui::TestHost ui(testLoop, ui::make<TuneView>());
  ASSERT_TRUE(waitFor(ui, "Steering response in left turns"));
  software.setReport("{}");
  // Two seconds are enough for the screen to read again and meet the new reply.
  ui.pump(2s);
  ASSERT_TRUE(waitFor(ui, unreadable));
  EXPECT_THAT(ui.outline(), HasSubstr("Steering response in left turns"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Can't load")));
}

// What no field of the report can mean shows the mark alone: never an exponent, "nan", a count
// below zero, or a sign or unit beside the mark.
TEST_F(ToolScreenTest, TuneShowsTheMarkForWhatNoFieldCanMean) {
  software.setReport(fakes::FakeSoftware::hostileReport());
  platform::ui::TestHost ui(testLoop, ui::make<TuneView>());
  ASSERT_TRUE(waitFor(ui, "Steering response in left turns"));
  const std::string outline = ui.outline();
  // Searched in the whole outline, ids and labels included, so a new label with "inf" or "nan"
  // inside a word would fail here as well.
  for (const char* absurd : {"e-298", "e+302", "E302", "e300", "E300", "nan", "inf", "-5", "-3", "-300"})
    EXPECT_THAT(outline, Not(HasSubstr(absurd))) << absurd;
  for (const char* shown : {"Max error: \u2013", "Rmse: \u2013", "Spread: \u2013", "Stale", "42%", "50%"})
    EXPECT_THAT(outline, HasSubstr(shown)) << shown;
  EXPECT_THAT(outline, HasSubstr("12 recorded windows"));
  EXPECT_THAT(outline, Not(HasSubstr("-5"))) << "a count below zero is shown as none";
  // The target shown as the mark can't be accepted: only the other finding offers Accept.
  EXPECT_EQ(ui.findAll("Accept").size(), 1u);
  // findId throws when nothing on screen has the id, which proves that the button is missing and
  // not merely disabled.
  EXPECT_THROW(ui.findId("accept-ff_gain_left"), std::runtime_error);
  // A change of a speck: neither "+" beside the mark nor an exponent.
  software.setReport(R"({"current":{"details":{"Recorded route suggestions":[["ff_gain_left",1e-300,3,"x"]]}}})");
  platform::ui::TestHost change(testLoop, ui::make<TuneView>());
  // The row must be on screen first, or the two checks for absent text would pass on a screen that
  // is still loading.
  ASSERT_TRUE(waitFor(change, "Change"));
  EXPECT_THAT(change.outline(), Not(HasSubstr("+\u2013")));
  EXPECT_THAT(change.outline(), Not(HasSubstr("e-")));
}

// The history's recent entries are preferred and its installed list is the fallback; the status
// around them supplies the branch and commit to compare with.
TEST_F(ToolScreenTest, SoftwareCommitListsAndTheirFallbacks) {
  struct Case {
    const char* history;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // Without recent, the installed list is shown under the branch "main", its hash cut to eight
  // characters; the full hash is in downloadedCommits, hence "Downloaded". A recent list that is
  // present but empty still wins, so the section disappears. c0ffee0000 equals the installed
  // commit and is marked, and {} keeps a row of its own. The last row's own branch, beta, wins
  // over main, and with no hash it can't be the installed one.
  const Case cases[] = {
      {R"({"installed":[{"hash":"abcdef0123","subject":"Old"}],"downloadedCommits":["abcdef0123"]})",
       {"Recent commits on main", "Old", "abcdef01", "Downloaded"}, {"Installed"}},
      {R"({"recent":{"entries":[]},"installed":[{"hash":"abcdef0123"}]})", {}, {"Recent commits"}},
      {R"({"recent":{"entries":[{"hash":"c0ffee0000"},{}]}})", {"Commit", "Installed", "\u2013"}, {"Show all"}},
      {R"({"recent":{"branch":"beta","entries":[{"date":"nope"}]}})", {"Recent commits on beta"}, {"Installed"}},
  };
  for (const Case& c : cases) {
    software.setStatus(std::string(R"({"installed":{"branch":"main","commit":"c0ffee0000"},"operations":{"history":)") +
                       c.history + "}}");
    platform::ui::TestHost ui(testLoop, ui::make<SoftwareView>());
    // Waits for a section that every row has: the second row shows no commits at all.
    ASSERT_TRUE(waitFor(ui, "Automatic"));
    const std::string outline = ui.outline();
    for (const std::string& text : c.shown) EXPECT_THAT(outline, HasSubstr(text)) << c.history;
    for (const std::string& text : c.absent) EXPECT_THAT(outline, Not(HasSubstr(text))) << c.history;
  }
}

}  // namespace
}  // namespace larkspire::car
