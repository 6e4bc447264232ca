// The widget process's view of the app: the car data in the shared keychain group and the Live
// Activities the app publishes, read in this process and by the real dovrin-widgets program.
#include "LarkspireShared/ElantraActivity.h"
#include "LarkspireShared/SharedStore.h"
#include "Widgets/WidgetData.h"
#include "Widgets/WidgetsView.h"
#include "platform/Files.h"
#include "platform/Keychain.h"
#include "platform/activity/ActivityManager.h"
#include "platform/activity/WidgetCenter.h"
#include "platform/ui/TestHost.h"
#include "support/KeptAside.h"
#include "support/OtherUsers.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace dovrin::widgets {
namespace {

using larkspire::shared::ElantraActivityAttributes;
using larkspire::shared::ElantraConfig;
using larkspire::shared::ElantraSnapshot;
using larkspire::shared::SharedStore;
using platform::Date;
using platform::activity::ActivityManager;
using testing::HasSubstr;
using testing::Not;
namespace ui = platform::ui;
namespace fs = std::filesystem;

constexpr const char* secret = "do-not-show-this-token";

// A home of its own: the keychain under XDG_DATA_HOME, the runtime folder under
// XDG_RUNTIME_DIR, as the two processes find them.
class WidgetsTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
    keychain = platform::Keychain::files(folder.path() / "data" / "larkspire" / "keychain");
    platform::Keychain::setStandard(keychain.get());
  }
  void TearDown() override { platform::Keychain::setStandard(nullptr); }

  // What the app does after a status read and a remote start.
  void appWritesTheCar(std::string engine) {
    SharedStore::saveConfig(ElantraConfig("http://Car.Example:8000/api/", secret));
    SharedStore::saveSnapshot(ElantraSnapshot(std::nullopt, 5, "NORMAL", "Locked", std::move(engine), "on", "78",
                                              "12408", "64", "0", "37.77", "-122.41", Date::now()));
    platform::activity::WidgetCenter::reloadAllTimelines();
  }
  std::string startActivity(ActivityManager& manager, std::string status) {
    ElantraActivityAttributes::ContentState state(true, true, true, "78", "64", std::move(status),
                                                  Date{Date::now().sinceReferenceDate + 600});
    return manager.request("ElantraActivityAttributes", ElantraActivityAttributes("Remote Start", Date::now()).toJsonText(),
                           {state.toJsonText(), Date{Date::now().sinceReferenceDate + 900}, 0});
  }

  testing_support::TempFolder folder;
  std::unique_ptr<platform::Keychain> keychain;
};

TEST_F(WidgetsTest, TheWidgetsFollowTheAppsReloadsAndActivities) {
  ui::TestLoop loop;
  ActivityManager app;
  app.publishTo(ActivityManager::publishedFile());
  WidgetData data;
  ui::TestHost host(loop, ui::make<WidgetsView>(data));
  EXPECT_THAT(host.outline(), HasSubstr("Set up the car server"));
  EXPECT_THAT(host.outline(), HasSubstr("No Live Activities"));
  data.follow();

  appWritesTheCar("running");
  const auto id = startActivity(app, "Remote Start active");
  host.pump(std::chrono::seconds(1));
  std::string outline = host.outline();
  EXPECT_EQ(data.reloads(), 1);
  EXPECT_THAT(outline, HasSubstr("car.example"));
  EXPECT_THAT(outline, HasSubstr("Engine Running"));
  EXPECT_THAT(outline, HasSubstr("78%"));
  EXPECT_THAT(outline, HasSubstr("Remote Start active"));
  EXPECT_THAT(outline, Not(HasSubstr(secret)));

  // Without a reload request the widgets keep their timeline; an ended activity says so.
  SharedStore::saveSnapshot(ElantraSnapshot(std::nullopt, 500, {}, "Unlocked", "off", {}, {}, {}, {}, {}, {}, {},
                                            Date::now()));
  app.end(id, std::nullopt, platform::activity::DismissalPolicy::after(Date{Date::now().sinceReferenceDate + 30}));
  host.pump(std::chrono::seconds(1));
  outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Engine Running"));
  EXPECT_THAT(outline, HasSubstr("Ended"));
  platform::activity::WidgetCenter::reloadAllTimelines();
  host.pump(std::chrono::seconds(1));
  EXPECT_THAT(host.outline(), HasSubstr("Parked \u00B7 Asleep"));
  EXPECT_EQ(data.reloads(), 2);
}

TEST_F(WidgetsTest, AnAppStartKeepsTheActivitiesAnEarlierRunLeftOnScreen) {
  ui::TestLoop loop;
  const Date start = Date::now();
  std::string running, ending;
  {
    ActivityManager earlier;
    earlier.publishTo(ActivityManager::publishedFile());
    running = startActivity(earlier, "still running");
    ending = startActivity(earlier, "ended, leaving in 30 s");
    const auto gone = startActivity(earlier, "ended, already gone");
    earlier.end(ending, std::nullopt, platform::activity::DismissalPolicy::after(Date{start.sinceReferenceDate + 30}));
    earlier.end(gone, std::nullopt, platform::activity::DismissalPolicy::immediate());
  }
  // The app runs again: what was still on screen is listed again, ids and content as they were.
  ActivityManager now;
  now.publishTo(ActivityManager::publishedFile());
  auto listed = now.activities(ElantraActivityAttributes::kind);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, running);
  EXPECT_EQ(listed[0].state, platform::activity::ActivityState::active);
  EXPECT_EQ(ElantraActivityAttributes::ContentState::fromJsonText(listed[0].content.state).statusText, "still running");
  EXPECT_EQ(listed[1].id, ending);
  EXPECT_EQ(ActivityManager::readPublished(ActivityManager::publishedFile()).size(), 2u);
  // A new activity gets an id of its own, and the ended one still leaves at its time.
  const auto fresh = startActivity(now, "new");
  EXPECT_NE(fresh, running);
  EXPECT_NE(fresh, ending);
  loop.pump(std::chrono::seconds(31));
  EXPECT_FALSE(now.activity(ending).has_value());
  EXPECT_TRUE(now.activity(running).has_value());

  // A damaged file reads as no activities, and a start over it lists none but keeps the file
  // aside, its bytes as they were, before it publishes its own.
  platform::writeFileAtomically(ActivityManager::publishedFile(), "[{\"id\":");
  EXPECT_TRUE(ActivityManager::readPublished(ActivityManager::publishedFile()).empty());
  ActivityManager afterDamage;
  afterDamage.publishTo(ActivityManager::publishedFile());
  EXPECT_TRUE(afterDamage.activities().empty());
  EXPECT_EQ(testing_support::keptBytes(ActivityManager::publishedFile()), std::vector<std::string>{"[{\"id\":"});
  EXPECT_TRUE(ActivityManager::readPublished(folder.path() / "missing.json").empty());
}

// The runtime folder as a link another user put there, to a folder of theirs anyone may write:
// what they left in it is never read (no activity of theirs restored, no reload of theirs seen),
// and nothing of the app's is written through it.
TEST_F(WidgetsTest, ARuntimeFolderThatLeadsIntoAnotherUsersIsNeitherReadNorWritten) {
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
  ui::TestLoop loop;
  std::string published;
  {
    ActivityManager elsewhere;
    elsewhere.publishTo(folder.path() / "theirs.json");
    startActivity(elsewhere, "Their activity");
    published = platform::readFile(folder.path() / "theirs.json");
  }
  const fs::path run = folder.path() / "run";
  fs::create_directories(run);
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(run, fs::perms::all | fs::perms::sticky_bit);
  const fs::path theirs = run / "their-folder";
  ASSERT_EQ(testing_support::asOtherUser([&] {
              return ::mkdir(theirs.c_str(), 0777) == 0 && ::chmod(theirs.c_str(), 0777) == 0 &&
                     static_cast<bool>(std::ofstream(theirs / "live-activities.json") << published) &&
                     static_cast<bool>(std::ofstream(theirs / "widget-timelines") << "their-mark") &&
                     ::symlink(theirs.c_str(), (run / "larkspire").c_str()) == 0;
            }),
            true);

  ActivityManager app;
  app.publishTo(ActivityManager::publishedFile());
  EXPECT_TRUE(app.activities().empty()) << "their activity was taken over";
  startActivity(app, "Remote Start active");
  platform::activity::WidgetCenter::reloadAllTimelines();
  EXPECT_EQ(platform::activity::WidgetCenter::reloadMark(), "");
  WidgetData data;
  ui::TestHost host(loop, ui::make<WidgetsView>(data));
  EXPECT_THAT(host.outline(), HasSubstr("No Live Activities"));
  EXPECT_EQ(platform::readFile(theirs / "live-activities.json"), published);
  EXPECT_EQ(platform::readFile(theirs / "widget-timelines"), "their-mark");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(theirs)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"live-activities.json", "widget-timelines"})) << "the app wrote in their folder";
}

// What a kill mid-write left in the runtime folder (the Live Activities' list) is swept at the
// start; a running writer's file stays.
TEST_F(WidgetsTest, TheStartSweepsWhatAKilledWriteLeftInTheRuntimeFolder) {
  setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
  const auto runtime = ActivityManager::publishedFile().parent_path();
  platform::prepareAppFolders();
  const std::string left = ".live-activities.json.tmp-" + std::to_string(testing_support::endedProcess()) + "-1-2";
  const std::string writing = ".live-activities.json.tmp-" + std::to_string(::getpid()) + "-1-2";
  for (const auto& name : {left, writing}) std::ofstream(runtime / name) << "[";
  platform::prepareAppFolders();
  EXPECT_FALSE(std::filesystem::exists(runtime / left));
  EXPECT_TRUE(std::filesystem::exists(runtime / writing)) << "a running writer's file stays";
}

TEST_F(WidgetsTest, HowLongAgoTheCarWasSeenCountsOnWithoutTheApp) {
  ui::TestLoop loop;
  SharedStore::saveConfig(ElantraConfig("http://car.example:8000/", secret));
  SharedStore::saveSnapshot(ElantraSnapshot(Date::now().since1970() - 30, std::nullopt, {}, "Locked", "off", {}, {},
                                            {}, {}, {}, {}, {}, Date::now()));
  ActivityManager app;
  app.publishTo(ActivityManager::publishedFile());
  startActivity(app, "Remote Start active");  // stale 900 s after its start
  WidgetData data;
  ui::TestHost host(loop, ui::make<WidgetsView>(data));
  data.follow();
  EXPECT_THAT(host.outline(), HasSubstr("Awake \u00B7 30s ago"));
  host.pump(std::chrono::seconds(5));
  EXPECT_THAT(host.outline(), HasSubstr("Awake \u00B7 35s ago"));
  host.pump(std::chrono::seconds(60));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Asleep \u00B7 1m ago"));
  EXPECT_THAT(outline, HasSubstr("Parked \u00B7 Asleep"));
  EXPECT_THAT(outline, Not(HasSubstr("Stale")));
  host.pump(std::chrono::seconds(900));
  outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Asleep \u00B7 16m ago"));
  EXPECT_THAT(outline, HasSubstr("Stale"));
  EXPECT_EQ(data.reloads(), 0);  // the app saved nothing meanwhile
}

TEST_F(WidgetsTest, TheWidgetProcessShowsWhatTheAppWrote) {
  appWritesTheCar("running");
  ActivityManager app;
  app.publishTo(ActivityManager::publishedFile());
  startActivity(app, "Engine running");
  const auto result = testing_support::runProcess({DOVRIN_WIDGETS, "--dump"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Dovrin Widgets"));
  EXPECT_THAT(result.output, HasSubstr("car.example"));
  EXPECT_THAT(result.output, HasSubstr("Engine Running"));
  EXPECT_THAT(result.output, HasSubstr("Locked"));
  EXPECT_THAT(result.output, HasSubstr("Remote Start"));
  EXPECT_THAT(result.output, HasSubstr("Engine running"));
  EXPECT_THAT(result.output, Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace dovrin::widgets
