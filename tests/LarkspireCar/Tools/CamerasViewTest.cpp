// The Cameras tool through the test host over the fake device: a snapshot per camera with its
// body and timeout, the refusals and replies that are no picture, and the last still of each
// camera kept while others are chosen.
#include "LarkspireCar/Tools/CamerasView.h"

#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSentry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// Exercises the snapshot screen from tap to picture or banner. A tap posts the chosen camera's
// name, the fake sentry answers with a scripted, held or default reply, and the tests read the
// result from the screen's outline. `loop` is run until requests and replies have arrived, while
// pumping `testLoop` moves the screen's time on towards its timeouts. Stills are kept per camera,
// but the failure banner belongs to the screen and goes when the choice changes.
TEST(CamerasView, RefusalTextsComeFromAStringErrorMemberOnly) {
  // An empty string and no value are different answers: {"error":""} gives "", while a number, a
  // null, an array or a text that is not JSON gives nullopt. The last body holds the byte 0xFF,
  // which is not valid UTF-8, so it gives no text at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"error":"Sentry owns the cameras."})", "Sentry owns the cameras."},
      {R"({"error":""})", ""},
      {R"({"error":5})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"("error")", std::nullopt},
      {"busy", std::nullopt},
      {"", std::nullopt},
      {"{\"error\":\"\xff\"}", std::nullopt},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(CamerasView::message(body), text) << body;
}

class CamerasScreenTest : public ToolsTest {
 protected:
  // Pumps the screen before each look, since the outline only shows a reply once the screen has
  // been redrawn. It returns false when the loop gives up, so callers wrap it in ASSERT_TRUE.
  bool waitFor(ui::TestHost& ui, std::string_view part) {
    return loop.runUntil([&] {
      ui.pump();
      return ui.outline().find(part) != std::string::npos;
    });
  }
  // Parses each body, so the comparison is between JSON values and not their spelling.
  std::vector<JSONValue> bodies() const {
    std::vector<JSONValue> out;
    for (const auto& r : device.requestsFor(orreryRoot + "cameras/snapshot")) out.push_back(JSONValue::parse(r.body));
    return out;
  }
  fakes::FakeSentry sentry{device};
};

TEST_F(CamerasScreenTest, EachCameraIsAskedForByNameAndKeepsItsOwnStill) {
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
  std::string outline = ui.outline();
  for (const char* text : {"Cameras [navigation title]", "Wide road", "No snapshot yet", "[camera.viewfinder]",
                           "Snapshots work while the car is parked.", "Blind spot camera (PiP)", "V-ASM spot monitoring",
                           "Sentry events", "Camera settings"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_THAT(outline, Not(HasSubstr("[share")));
  EXPECT_TRUE(device.requestsFor(orreryRoot + "cameras/snapshot").empty()) << "nothing is taken unasked";

  // Each still is held back until the screen's waiting state has been seen.
  fakes::Reply held = fakes::Reply::text(200, fakes::sampleJpeg(96, 54, 0x3f7fd0), "image/jpeg");
  // The gate keeps the reply back until open() is called; without it the picture could arrive
  // before the waiting text was looked at.
  held.gate = fakes::ReplyGate::make();
  sentry.setSnapshotReply("wide", held);
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "Waking the wide road camera\u2026"));
  EXPECT_THAT(ui.outline(), HasSubstr("Capturing\u2026, disabled]"));
  held.gate->open();
  ASSERT_TRUE(waitFor(ui, "[image 96x54 image/jpeg]"));
  outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("[share Wide road snapshot]"));
  EXPECT_THAT(outline, HasSubstr("Taken "));
  EXPECT_THAT(outline, HasSubstr(". Snapshots work while the car is parked."));

  // Another camera shows its own state; the road camera's still is stored under it even when
  // the choice changes while it comes.
  ui.pick("Camera", "Road");
  EXPECT_THAT(ui.outline(), HasSubstr("No snapshot yet"));
  // A fresh reply with a gate of its own: the first gate is already open. The different size,
  // 64x48 against 96x54, tells the two stills apart later.
  held = fakes::Reply::text(200, fakes::sampleJpeg(64, 48, 0x3fa060), "image/jpeg");
  held.gate = fakes::ReplyGate::make();
  sentry.setSnapshotReply("narrow", held);
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "Waking the road camera\u2026"));
  ui.pick("Camera", "Cabin");
  // The waiting text names the camera now chosen, although the request under way is for the road
  // camera.
  EXPECT_THAT(ui.outline(), HasSubstr("Waking the cabin camera\u2026"));
  held.gate->open();
  // The button has its usual title again once the request is over, so this also waits for the road
  // still to be stored. Cabin must still be empty then.
  ASSERT_TRUE(waitFor(ui, "Take snapshot"));
  EXPECT_THAT(ui.outline(), HasSubstr("No snapshot yet"));
  ui.pick("Camera", "Road");
  EXPECT_THAT(ui.outline(), HasSubstr("[image 64x48 image/jpeg]"));
  ui.pick("Camera", "Wide road");
  EXPECT_THAT(ui.outline(), HasSubstr("[image 96x54 image/jpeg]"));

  ui.pick("Camera", "Cabin");
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "[share Cabin snapshot]"));
  // Three taps, three requests in order: choosing a camera sent nothing.
  EXPECT_EQ(bodies(), (std::vector<JSONValue>{JSONValue::parse(R"({"camera":"wide"})"), JSONValue::parse(R"({"camera":"narrow"})"),
                                              JSONValue::parse(R"({"camera":"cabin"})")}));
}

TEST_F(CamerasScreenTest, RefusalsAndRepliesThatAreNoPicture) {
  struct Case {
    fakes::Reply reply;
    std::string banner;
  };
  // A string under "error" wins over the sentence for the status, so 409 gives "Turn the car off"
  // only when the body has no such string. For a 200 the content type decides: JSON is quoted in
  // the banner, or called "no image" when it can't be read, and a type that can't be shown is "not
  // an image", SVG included.
  const Case cases[] = {
      {fakes::Reply::text(409, "busy"), "Turn the car off before taking a snapshot."},
      {fakes::Reply::text(403, ""), "Park the car before taking a snapshot."},
      {testing::json(R"({"error":"Sentry owns the cameras."})", 409), "Sentry owns the cameras."},
      {testing::json(R"({"error":"Shift to park first."})", 403), "Shift to park first."},
      {fakes::Reply::text(500, ""), "The zavod answered 500."},
      {testing::json(R"({"error":"Camera daemon crashed."})", 500), "Camera daemon crashed."},
      {testing::json(R"({"status":"asleep"})"), "Unexpected reply: {\"status\":\"asleep\"}"},
      {fakes::Reply::text(200, "\xff\xfe", "application/json; charset=utf-8"), "Unexpected reply: no image"},
      {fakes::Reply::text(200, "<html>hello</html>", "text/html"), "Unexpected reply: not an image"},
      {fakes::Reply::text(200, "<svg/>", "image/svg+xml"), "Unexpected reply: not an image"},
  };
  for (const Case& c : cases) {
    sentry.setSnapshotReply("wide", c.reply);
    // A new screen for each case, so neither a banner nor a still carries over from the one
    // before.
    ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
    ui.tap(ui.findId("take-snapshot"));
    ASSERT_TRUE(waitFor(ui, "Take snapshot")) << c.banner;
    EXPECT_THAT(ui.outline(), HasSubstr("[exclamationmark.triangle.fill] " + c.banner)) << c.reply.body;
    EXPECT_THAT(ui.outline(), HasSubstr("No snapshot yet"));
  }
  // An empty "error" string is what is shown: a banner without words.
  sentry.setSnapshotReply("wide", testing::json(R"({"error":""})", 409));
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "Take snapshot"));
  // The empty string counts as an error text, so the sentence for 409 does not take its place.
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Turn the car off")));
}

TEST_F(CamerasScreenTest, AFailureKeepsTheLastStillAndChoosingAnotherCameraClearsIt) {
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "[share Wide road snapshot]"));
  sentry.setSnapshotReply("wide", testing::json(R"({"error":"The camera is asleep."})", 409));
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "The camera is asleep."));
  // The 480x270 still came from the fake's default reply to the first tap; the refusal adds a
  // banner and leaves the still and its time in place.
  EXPECT_THAT(ui.outline(), HasSubstr("[image 480x270 image/jpeg]"));
  EXPECT_THAT(ui.outline(), HasSubstr("Taken "));
  ui.pick("Camera", "Cabin");
  EXPECT_THAT(ui.outline(), Not(HasSubstr("The camera is asleep.")));
  // Coming back restores the still but not the banner: failures are not stored per camera.
  ui.pick("Camera", "Wide road");
  EXPECT_THAT(ui.outline(), Not(HasSubstr("The camera is asleep.")));
  EXPECT_THAT(ui.outline(), HasSubstr("[image 480x270 image/jpeg]"));
}

TEST_F(CamerasScreenTest, EachCameraWaitsItsOwnTime) {
  struct Case {
    const char* option;
    const char* camera;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {{"Road", "narrow", 13500ms}, {"Wide road", "wide", 20500ms}, {"Cabin", "cabin", 26000ms}};
  for (const Case& c : cases) {
    // The reply never comes, so the screen's own timeout has to end the wait.
    sentry.setSnapshotReply(c.camera, fakes::Reply::hold());
    ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
    ui.pick("Camera", c.option);
    // The device keeps its requests across the cases, so the count is compared with the one before
    // this tap.
    const std::size_t before = device.requestsFor(orreryRoot + "cameras/snapshot").size();
    ui.tap(ui.findId("take-snapshot"));
    ASSERT_TRUE(loop.runUntil([&] { return device.requestsFor(orreryRoot + "cameras/snapshot").size() > before; }));
    loop.runUntilIdle(50ms);
    // Looks half a second before the timeout and half a second after it: for Road, still capturing
    // at 13 s and failed at 14 s.
    testLoop.pump(c.timeout - 500ms);
    EXPECT_THAT(ui.outline(), HasSubstr("Capturing\u2026")) << c.camera;
    testLoop.pump(1s);
    ASSERT_TRUE(waitFor(ui, "Take snapshot")) << c.camera;
    EXPECT_THAT(ui.outline(), HasSubstr("Can't reach the zavod: ")) << c.camera;
  }
}

TEST_F(CamerasScreenTest, WithoutADeviceATapSaysWhereToSetOne) {
  // Takes away the device the fixture had set up, before the screen is made.
  ToolsAPI::use(nullptr);
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<CamerasView>()));
  ui.tap(ui.findId("take-snapshot"));
  ASSERT_TRUE(waitFor(ui, "Set the zavod address and token on the Drive tab."));
  EXPECT_THAT(ui.outline(), HasSubstr("Take snapshot"));
  // The button must be usable again after the message, not left in its capturing state.
  EXPECT_THAT(ui.outline(), Not(HasSubstr("disabled]")));
}

}  // namespace
}  // namespace larkspire::car
