// Sharing the phone's location: permission, the upload loop against the fake device on the
// virtual clock, the status texts, and the body of one upload.
#include "LarkspireCar/Location/PhoneLocationShare.h"
#include "LarkspireCar/Drive/LiveController.h"

#include "LarkspireCar/Drive/DriveTestSupport.h"
#include "platform/Json.h"
#include "platform/location/LocationSources.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using platform::location::Authorization;
using platform::location::Location;
using Kind = PhoneLocationShare::State::Kind;

Location fixWith(double accuracy) {
  Location fix;
  fix.coordinate = {47.3769, 8.5417};
  fix.horizontalAccuracy = accuracy;
  return fix;
}

class PhoneLocationShareTest : public testing::DriveFixture {
 protected:
  PhoneLocationShareTest() { configure(live.connection(), device); }
  ~PhoneLocationShareTest() override {
    // The upload loop is cancelled with the share; let it end so no coroutine stays suspended.
    share.reset();
    loop.runUntilIdle();
  }

  std::vector<fakes::RecordedRequest> uploads() const {
    return device.requestsFor("/v1/orrery/api/companion/location");
  }
  bool waitForUploads(std::size_t count) {
    return loop.runUntil([&] { return uploads().size() >= count; });
  }
  // Runs the loop until the share's status reads `text`.
  bool waitForStatus(const std::string& text) {
    return loop.runUntil([&] { return share->statusText() == text; });
  }
  void grant() { manager.setAuthorization(Authorization::authorizedWhenInUse); }
  // Permitted and switched on; the first upload went out.
  void startSharing() {
    grant();
    share->setEnabled(true);
    clock.advance(900ms);
    ASSERT_TRUE(waitForUploads(1));
  }
  // The next pass, 900 ms after the last upload ended. The pause starts once the loop has read
  // the upload's reply: when the device has written it, the loop reads it without waiting.
  void next() {
    const auto before = uploads().size();
    ASSERT_TRUE(loop.runUntil([&] { return device.server().allAnswered(); }));
    loop.runUntilIdle();
    clock.advance(900ms);
    ASSERT_TRUE(waitForUploads(before + 1));
  }

  LiveController live{*defaults};
  std::shared_ptr<platform::location::RecordedTrack> track = std::make_shared<platform::location::RecordedTrack>(
      std::vector<platform::location::RecordedTrack::Point>{{0s, fixWith(4.9)}, {1s, fixWith(6)}});
  platform::location::LocationManager manager{track};
  std::unique_ptr<PhoneLocationShare> share = std::make_unique<PhoneLocationShare>(live, manager, *defaults);
};

// A switch the defaults refuse (their folder is a plain file: every write fails, for root
// too) changes nothing, and says it was not kept.
TEST_F(PhoneLocationShareTest, ASwitchThatCannotBeKeptChangesNothingAndSaysSo) {
  testing_support::TempFolder folder;
  { std::ofstream(folder / "file") << "not a folder"; }
  auto refusing = platform::UserDefaults::file(folder / "file" / "defaults.json");
  share.reset();
  share = std::make_unique<PhoneLocationShare>(live, manager, *refusing);
  grant();
  EXPECT_EQ(share->setEnabled(true), "The Share phone location setting could not be saved.");
  EXPECT_FALSE(share->enabled()) << "the switch flips back";
  EXPECT_EQ(share->statusText(), "Off");
  clock.advance(900ms);
  EXPECT_EQ(PhoneLocationShare(live, manager, *refusing).enabled(), false) << "the next start finds it off";
  // Kept on, then refused off: it stays on.
  std::filesystem::create_directories(folder / "kept");
  auto keeping = platform::UserDefaults::file(folder / "kept" / "defaults.json");
  share.reset();
  share = std::make_unique<PhoneLocationShare>(live, manager, *keeping);
  ASSERT_EQ(share->setEnabled(true), std::nullopt);
  std::filesystem::remove_all(folder / "kept");
  { std::ofstream(folder / "kept") << "not a folder"; }
  EXPECT_EQ(share->setEnabled(false), "The Share phone location setting could not be saved.");
  EXPECT_TRUE(share->enabled());
  EXPECT_NE(share->statusText(), "Off");
}

TEST_F(PhoneLocationShareTest, SwitchingOnAsksForPermissionThenSharesWithTheAccuracy) {
  EXPECT_EQ(share->statusText(), "Off");
  share->setEnabled(true);
  EXPECT_EQ(defaults->boolean("phoneLocationShare"), true);
  EXPECT_EQ(share->statusText(), "Waiting for location permission");
  loop.runUntilIdle();  // the person answers; sharing starts
  EXPECT_EQ(share->state().kind, Kind::sharing);
  EXPECT_TRUE(manager.isUpdating());
  EXPECT_TRUE(manager.allowsBackgroundLocationUpdates);
  EXPECT_EQ(manager.activityType, platform::location::ActivityType::automotiveNavigation);
  EXPECT_EQ(share->statusText(), "Starting\u2026");
  clock.advance(900ms);  // the first fix came at once; the next pass sends it
  ASSERT_TRUE(waitForStatus("Sharing \u00b7 \u00b14 m"));
  auto body = platform::json::parse(uploads()[0].body);
  EXPECT_EQ(body["latitude"], 47.3769);
  EXPECT_EQ(body["horizontalAccuracy"], 4.9);
  EXPECT_EQ(uploads()[0].header("Content-Type"), "application/json");
}

TEST_F(PhoneLocationShareTest, UploadsFollow900MillisecondsAfterEachAndStaleFixesAreSkipped) {
  startSharing();
  ASSERT_TRUE(waitForStatus("Sharing \u00b7 \u00b14 m"));
  next();
  EXPECT_EQ(platform::json::parse(uploads()[1].body)["horizontalAccuracy"], 6);  // the track's second fix
  next();  // the same fix again: no de-duplication
  EXPECT_EQ(platform::json::parse(uploads()[2].body)["horizontalAccuracy"], 6);
  // The track has ended: its last fix (from 1 s) goes stale after 3 s and nothing more is sent.
  clock.advance(900ms);
  loop.runFor(50ms);
  clock.advance(10s);
  loop.runFor(50ms);
  EXPECT_EQ(uploads().size(), 3u);
}

TEST_F(PhoneLocationShareTest, WithoutAddressOrTokenNothingIsSent) {
  live.connection().configure("", 8781, "");
  grant();
  share->setEnabled(true);
  clock.advance(5s);
  loop.runFor(50ms);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(share->statusText(), "Starting\u2026");
}

TEST_F(PhoneLocationShareTest, AFailedUploadShowsItsTextUntilTheNextAcceptedOne) {
  device.script("POST", "/v1/orrery/api/companion/location", fakes::Reply::text(503, R"({"error":"Busy"})"));
  startSharing();
  ASSERT_TRUE(waitForStatus("Busy"));
  EXPECT_EQ(share->state().kind, Kind::failing);
  device.script("POST", "/v1/orrery/api/companion/location", fakes::Reply::text(200, "not json"));
  next();
  ASSERT_TRUE(loop.runUntil([&] { return share->statusText().starts_with("Unexpected reply: "); }));
  device.script("POST", "/v1/orrery/api/companion/location", fakes::Reply::text(200, "{}"));
  next();
  ASSERT_TRUE(waitForStatus("Sharing \u00b7 \u00b16 m"));
}

TEST_F(PhoneLocationShareTest, SwitchingOffDuringAnUploadLeavesItOffWhateverTheUploadDid) {
  fakes::Reply late = fakes::Reply::text(500, R"({"error":"late"})");
  late.delay = 200ms;
  device.script("POST", "/v1/orrery/api/companion/location", late);
  startSharing();
  share->setEnabled(false);
  EXPECT_EQ(share->statusText(), "Off");
  EXPECT_FALSE(manager.isUpdating());
  loop.runFor(400ms);
  EXPECT_EQ(share->statusText(), "Off");
  EXPECT_EQ(defaults->boolean("phoneLocationShare"), false);
}

TEST_F(PhoneLocationShareTest, OffAndOnAgainShowsTheLastAccuracyUntilANewUpload) {
  startSharing();
  ASSERT_TRUE(waitForStatus("Sharing \u00b7 \u00b14 m"));
  share->setEnabled(false);
  device.script("POST", "/v1/orrery/api/companion/location", fakes::Reply::text(503, "x"));
  share->setEnabled(true);
  EXPECT_EQ(share->statusText(), "Sharing \u00b7 \u00b14 m");
}

// Started without a position source: the switch says how to give the app one here.
TEST_F(PhoneLocationShareTest, WithoutAPositionSourceTheStatusSaysHowToGiveOne) {
  platform::location::LocationManager none{nullptr};
  PhoneLocationShare sourceless(live, none, *defaults);
  sourceless.setEnabled(true);
  loop.runUntilIdle();
  EXPECT_EQ(sourceless.state().kind, Kind::denied);
  EXPECT_EQ(sourceless.statusText(), PhoneLocationShare::noPositionText);
  EXPECT_NE(sourceless.statusText().find("--gpsd"), std::string::npos);
  EXPECT_NE(sourceless.statusText().find("--location-replay"), std::string::npos);
  sourceless.setEnabled(false);
}

TEST_F(PhoneLocationShareTest, ARefusedPermissionIsShownAndAGrantLaterStartsSharing) {
  manager.setAuthorization(Authorization::denied);
  share->setEnabled(true);
  EXPECT_EQ(share->statusText(), "No position: start the app with --gpsd or --location-replay");
  grant();
  loop.runUntilIdle();
  EXPECT_EQ(share->state().kind, Kind::sharing);
  clock.advance(900ms);
  ASSERT_TRUE(waitForUploads(1));
}

TEST_F(PhoneLocationShareTest, TheSwitchIsRememberedAndSharingResumesAtTheNextStart) {
  grant();
  share->setEnabled(true);
  share.reset();
  PhoneLocationShare again(live, manager, *defaults);
  EXPECT_TRUE(again.enabled());
  EXPECT_EQ(again.state().kind, Kind::sharing);
}

TEST(PhoneLocationUpload, TheBodyAndWhenAFixIsSent) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'797'462'001'500));
  Location fix = fixWith(5);
  fix.timestamp = now - 2000ms;
  auto body = PhoneLocationShare::uploadBody(fix, now);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"latitude":47.3769,"longitude":8.5417,"horizontalAccuracy":5,"ageMs":2000,"timestamp":1797461999500})");

  fix.timestamp = now - 2000500us;
  EXPECT_FALSE(PhoneLocationShare::uploadBody(fix, now));  // 2000.5 ms old
  fix.timestamp = now;
  fix.horizontalAccuracy = -1;
  EXPECT_FALSE(PhoneLocationShare::uploadBody(fix, now));

  fix = fixWith(3);
  fix.timestamp = now + 250ms;  // ahead of the phone's clock
  fix.altitude = 410;
  fix.verticalAccuracy = 0;
  fix.speed = 13.4;
  fix.courseAccuracy = 2;  // each optional key stands on its own value: no course, but its accuracy
  EXPECT_EQ(*PhoneLocationShare::uploadBody(fix, now),
            R"({"latitude":47.3769,"longitude":8.5417,"horizontalAccuracy":3,"ageMs":-250,"timestamp":1797462001750,)"
            R"("altitude":410,"verticalAccuracy":0,"speed":13.4,"bearingAccuracy":2})");
  fix.course = 90;
  fix.speedAccuracy = 0.5;
  EXPECT_THAT(*PhoneLocationShare::uploadBody(fix, now),
              ::testing::HasSubstr(R"("speed":13.4,"speedAccuracy":0.5,"bearing":90,"bearingAccuracy":2})"));
}

}  // namespace
}  // namespace larkspire::car
