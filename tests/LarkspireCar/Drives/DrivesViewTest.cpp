// The Drives tab's screens through the test host, over the stores fed by the fake device's
// recordings: the list's empty, loading, error and partial-history states, the rows, the drive
// screen's sections, rename, preserve and delete with their messages, the segment screen, and
// every symbol drawn in the browser.
#include "LarkspireCar/Drives/DriveDetailView.h"
#include "LarkspireCar/Drives/DrivesView.h"
#include "LarkspireCar/Drives/SegmentDetailView.h"

#include "DrivesTest.h"
#include "platform/OpenURL.h"
#include "platform/Task.h"
#include "platform/ui/Screen.h"
#include "platform/web/HtmlRenderer.h"

#include <gmock/gmock.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <functional>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::jsonReply;
using testing::recordings;
using fakes::Reply;

// Builds the tree afresh on every render, as the app's tab does.
class Showing : public ui::Screen {
 public:
  explicit Showing(std::function<ui::View()> make) : make_(std::move(make)) {}
  ui::View body() override { return make_(); }

 private:
  std::function<ui::View()> make_;
};

class DrivesViewTest : public testing::DrivesTest {
 protected:
  DrivesViewTest() : savedLocale_(icu::Locale::getDefault()), savedZone_(icu::TimeZone::createDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
  ~DrivesViewTest() override {
    host.reset();
    loop.runUntilIdle(20ms);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    icu::TimeZone::setDefault(*savedZone_);
  }

  ui::TestHost& showList() {
    host = std::make_unique<ui::TestHost>(
        testLoop, ui::NavigationStack(ui::make<Showing>(std::function<ui::View()>([this] { return ui::View(DrivesView(drives)); }))));
    return *host;
  }
  // Pumps in real time until the outline holds `text`.
  std::string until(const std::string& text) {
    std::string outline;
    EXPECT_TRUE(loop.runUntil([&] {
      outline = host->outline();
      return outline.find(text) != std::string::npos;
    })) << outline;
    return outline;
  }

  // Whether the page shows `text` (the toast lies in an overlay, outside the outline).
  bool shows(const std::string& text) {
    host->pump();
    return platform::web::renderHtml(host->host().window()).find(text) != std::string::npos;
  }

  std::unique_ptr<ui::TestHost> host;

 private:
  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

TEST_F(DrivesViewTest, TheListsEmptyStatesFollowTheStore) {
  Reply slow = jsonReply(R"({"routes":[]})");
  slow.delay = 300ms;
  device.script("GET", recordings + "local", slow);
  auto& ui = showList();
  EXPECT_THAT(ui.outline(), HasSubstr("Loading drives\u2026"));
  std::string outline = until("No drives yet");
  EXPECT_THAT(outline, HasSubstr("Drives recorded on the zavod appear here."));

  connection.clear();
  await(drives.load());
  outline = until("Set the zavod address and token on the Drive tab.");
  EXPECT_THAT(outline, HasSubstr("Try again"));
  EXPECT_THAT(outline, Not(HasSubstr("Loading drives")));

  // A save starts afresh: the failure goes at once and the list loads by itself.
  connection.configure(device.address(), device.port(), "device-token");
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Set the zavod address")));
  until("No drives yet");

  // A failure stays while the retry runs, then gives way to the empty state.
  device.script("GET", recordings + "local", jsonReply(R"({"error":"Recordings are busy."})", 503));
  await(drives.load());
  until("Recordings are busy.");
  device.script("GET", recordings + "local", slow);
  ui.tap("Try again");
  EXPECT_THAT(ui.outline(), HasSubstr("Recordings are busy."));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Loading drives")));
  until("No drives yet");

  device.script("GET", recordings + "local", jsonReply(R"({"routes":[],"partialHistory":true})"));
  await(drives.load());
  EXPECT_TRUE(drives.partialHistory());
  EXPECT_THAT(ui.outline(), Not(HasSubstr("still scanning")));  // no note without drives
}

TEST_F(DrivesViewTest, LoadingThenRowsWithTheNoteAboveThem) {
  fake.loadSample();
  fake.setListFlags(R"({"scanIncomplete":true})");
  showList();
  until("Coast road");
  // The statistics come by a request of their own, which may end after the list's.
  std::string outline = until("12.4 km");
  auto note = outline.find("The zavod is still scanning recordings");
  auto row = outline.find("Coast road");
  ASSERT_NE(note, std::string::npos);
  EXPECT_LT(note, row);
  // The covered drive has its statistics; the others their segment estimate.
  EXPECT_THAT(outline, HasSubstr("12.4 km"));
  EXPECT_THAT(outline, HasSubstr("80% engaged"));
  EXPECT_THAT(outline, HasSubstr("\u2248 2 min \u00b7 2 segments"));
  EXPECT_THAT(outline, HasSubstr("\u2248 3 min \u00b7 3 segments"));
  EXPECT_THAT(outline, HasSubstr("Coast road\n        [star.fill]"));
  EXPECT_THAT(outline, HasSubstr("Engagement, distance and model come from Orrery's drive stats"));
  // Newest first.
  EXPECT_LT(outline.find("Dec 16"), outline.find("Coast road"));
}

TEST(DriveRowText, SegmentEstimates) {
  struct Case {
    std::optional<std::int64_t> count;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{1, "\u2248 1 min \u00b7 1 segment"},
                                         {90, "\u2248 1 h 30 min \u00b7 90 segments"},
                                         {0, "\u2248 0 s \u00b7 0 segments"},
                                         {std::nullopt, "route-7"}}) {
    DriveRow row{DrivesAPI::Route{.routeId = "route-7", .segmentCount = c.count}, std::nullopt, true};
    EXPECT_EQ(row.segmentText(), c.text);
  }
}

TEST_F(DrivesViewTest, ADriveIsRenamedPreservedAndOpensItsSegments) {
  fake.loadSample();
  auto& ui = showList();
  until("Coast road");
  ui.tap(ui.findId("2026-12-16--08-00"));
  std::string outline = until("3:00 \u2013 4:00 into the drive");
  EXPECT_THAT(outline, HasSubstr("Segments (4)"));
  EXPECT_THAT(outline, HasSubstr("2026-12-16--08-00"));
  EXPECT_THAT(outline, HasSubstr("Preview video: 36 MB \u00b7 full cameras: 2.4 GB"));
  EXPECT_THAT(outline, HasSubstr("Open in zavod connect"));
  EXPECT_LT(outline.find("Segment 0"), outline.find("Segment 3"));

  ui.tap("Name");
  ui.type(ui.findRole(ui::Kind::textField), "  Morning run \n");
  ui.tap("Save");
  EXPECT_TRUE(loop.runUntil([&] { return shows("Renamed"); }));
  EXPECT_THAT(until("Morning run"), HasSubstr("Morning run"));
  EXPECT_EQ(drives.route("2026-12-16--08-00")->displayName, "Morning run");
  // The controls wait until the rename's reloads are back.
  EXPECT_TRUE(loop.runUntil([&] { return drives.busy().empty(); }));

  ui.tap(ui.find("Preserve"));
  EXPECT_TRUE(loop.runUntil([&] { return drives.toast() == "Preserved"; }));
  EXPECT_TRUE(loop.runUntil([&] { return drives.busy().empty(); }));
  EXPECT_EQ(drives.details().at("2026-12-16--08-00").preserved, true);
  EXPECT_THAT(ui.outline(), HasSubstr("Stop preserving"));

  platform::URLOpener::shared().clear();
  ui.tap("Open in zavod connect");
  ASSERT_EQ(platform::URLOpener::shared().requests().size(), 1u);
  EXPECT_EQ(platform::URLOpener::shared().requests()[0].url, "https://connect.example/2026-12-16--08-00");

  ui.tap("Segment 1");
  outline = until("Gaps in gps");
  EXPECT_THAT(outline, HasSubstr("Some samples were missing, so these are estimates."));
  EXPECT_THAT(outline, HasSubstr("Play preview video (\u2248 9 MB)"));
  EXPECT_THAT(outline, HasSubstr("Road, Preview"));
  EXPECT_THAT(outline, HasSubstr("qlog"));
  // Every symbol of these screens has a drawing.
  EXPECT_THAT(platform::web::renderHtml(ui.host().window()), Not(HasSubstr("sym-word")));
}

// Save is there only for a name; a name refused (by the store's bounds or by the zavod) shows
// its error, and then the rename alert again with the name as it was typed, to mend.
TEST_F(DrivesViewTest, ARefusedNameComesBackToTheRenameAlertAsTyped) {
  fake.loadSample();
  auto& ui = showList();
  until("Coast road");
  ui.tap(ui.findId("2026-12-16--08-00"));
  until("Segments (4)");
  ui.tap("Name");
  ui.type(ui.findRole(ui::Kind::textField), "");
  EXPECT_TRUE(ui.host().disabled(ui.find("Save").uid));
  EXPECT_THROW(ui.tap("Save"), std::runtime_error);

  struct Case {
    const char* what;
    std::string typed;
    std::optional<std::string> refusal;  // the zavod's reply, where it refuses
    std::string error;
  };
  const Case cases[] = {
      {"spaces only, refused by the store", "   ", std::nullopt, "Choose a name of 1\u2013128 bytes."},
      {"refused by the zavod", "Night run", R"({"error":"The car must be parked."})", "The car must be parked."},
  };
  for (const Case& c : cases) {
    if (c.refusal) device.script("POST", recordings + "action", jsonReply(*c.refusal, 409));
    ui.type(ui.findRole(ui::Kind::textField), c.typed);
    ui.tap("Save");
    EXPECT_THAT(until("Couldn't do that"), HasSubstr(c.error)) << c.what;
    EXPECT_THAT(ui.outline(), Not(HasSubstr("Rename drive"))) << c.what;
    ui.tap("OK");
    EXPECT_THAT(ui.outline(), HasSubstr("Rename drive")) << c.what;
    EXPECT_THAT(ui.outline(), HasSubstr("[field Name: \"" + c.typed + "\"]")) << c.what;
  }
  ui.tap("Cancel");
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Rename drive")));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Couldn't do that")));
}

TEST_F(DrivesViewTest, ADeletedDriveLeavesAndAFailedActionIsShown) {
  fake.loadSample();
  auto& ui = showList();
  until("Coast road");
  ui.tap(ui.findId("2026-12-14--17-30"));
  until("Segments (2)");
  device.script("POST", recordings + "action", jsonReply(R"({"error":"The car must be parked."})", 409));
  ui.tap("Delete Drive");
  EXPECT_THAT(ui.outline(), HasSubstr("All 2 segments of this drive"));
  ui.tap(ui.findAll("Delete Drive").back());
  until("Couldn't do that");
  EXPECT_THAT(ui.outline(), HasSubstr("The car must be parked."));
  ui.tap("OK");
  EXPECT_EQ(drives.actionError(), std::nullopt);

  fakes::FakeDrives again(device);  // its routes take the place of the refusing one
  again.loadSample();
  ui.tap("Delete Drive");
  ui.tap(ui.findAll("Delete Drive").back());
  EXPECT_TRUE(loop.runUntil([&] { return drives.route("2026-12-14--17-30") == nullptr; }));
  // Back on the list, without the drive, with the message.
  EXPECT_TRUE(loop.runUntil([&] { return ui.outline().find("Segments (") == std::string::npos; })) << ui.outline();
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Coast road")));
  EXPECT_TRUE(loop.runUntil([&] { return shows("Drive deleted"); }));
}

// A rename or a deletion is for the zavod the person was asked about: answered after another
// zavod was saved, it sends nothing, to the new zavod or to the one before.
TEST_F(DrivesViewTest, AnAnswerGivenAfterAnotherZavodIsSavedSendsNothing) {
  fake.loadSample();
  auto& ui = showList();
  until("Coast road");
  ui.tap(ui.findId("2026-12-14--17-30"));
  until("Segments (2)");
  fakes::FakeDevice other;
  struct Case {
    const char* what;
    std::function<void()> ask, answer;
  };
  const Case cases[] = {
      {"rename",
       [&] {
         ui.tap("Name");
         ui.type(ui.findRole(ui::Kind::textField), "Night run");
       },
       [&] { ui.tap("Save"); }},
      {"delete", [&] { ui.tap("Delete Drive"); }, [&] { ui.tap(ui.findAll("Delete Drive").back()); }},
  };
  for (const Case& c : cases) {
    connection.configure(device.address(), device.port(), "device-token");
    const auto sent = requests("action");
    c.ask();
    connection.configure(other.address(), other.port(), "device-token");
    // What the saves started (the earlier zavod's reads, abandoned) ends before the answer, so
    // that what is left running after it is the answer's.
    ASSERT_TRUE(loop.runUntil([] { return platform::Task::unfinished() == 0; })) << c.what;
    c.answer();
    EXPECT_TRUE(loop.runUntil([] { return platform::Task::unfinished() == 0; })) << c.what << ": the answer's work ended";
    EXPECT_TRUE(other.requests().empty()) << c.what << ": " << other.requests().front().target;
    EXPECT_EQ(requests("action"), sent) << c.what;
    EXPECT_TRUE(drives.busy().empty()) << c.what;
    EXPECT_EQ(drives.actionError(), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace larkspire::car
