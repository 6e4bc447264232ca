// The app model and the host over the real embedded server with the fake backend (which reads
// a model file's spec as the real backends do): launching once, the status snapshot, scene
// phases, imports, the frame field and the status row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "TorvaneUI/ModelsScreen.h"
#include "fakes/TorvaneFakeBackend.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "platform/ui/IdleTimer.h"
#include "platform/ui/Outline.h"
#include "platform/Files.h"
#include "support/OtherUsers.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using torvane::ui::StatusState;
namespace ui = platform::ui;

// Fixture for the host tests. It builds a TorvaneHost from in-memory defaults, an empty interface
// table and a settable device reading, but doesn't launch it, so a test can check the state before
// the start and call launch() itself. Members are destroyed in reverse order, so the host goes
// before the defaults, the folder and the loop it uses.
class HostTest : public ::testing::Test {
 protected:
  // The store addresses go into the defaults before the host is built over the same defaults, so
  // the first catalogue request already finds them.
  HostTest() {
    // Every store address on loopback, where nothing answers.
    PhoneSettings(*defaults).setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
    AppModelOptions options;
    // A plain pointer: the fixture keeps ownership, so the defaults must outlive the host.
    options.defaults = defaults.get();
    options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
    options.watchInterfaces = false;
    options.server.zavodDial = {"127.0.0.1", 9};  // never the cable's default address
    // Reads the field at each call, so a test assigns to the reading and then calls refresh() or
    // pollMemory() to have it noticed.
    options.device = [this] { return reading; };
    options.server.backend = [](const PhoneSettings&) {
      auto backend = std::make_shared<torvane::server::testing::FakeBackend>();
      // Lets the import test get reasons that depend on what a model file holds, such as missing
      // driving metadata.
      backend->readsModels = true;
      return backend;
    };
    options.server.cacheDirectory = folder / "cache";
    options.server.listenHost = "127.0.0.1";
    host = std::make_unique<TorvaneHost>(std::move(options));
  }
  // Stops the server, then turns the loop until its threads have ended, and only then destroys the
  // host. Some tests never launch and one has already terminated the host, so terminate() has to
  // work in both states. The wait of 0 ms only asks and returns, which leaves the loop free to run
  // whatever the stopping server posts.
  ~HostTest() override {
    host->terminate();
    EXPECT_TRUE(loop.runUntil([&] { return host->waitForServer(0ms); })) << "no thread of a stopped server is left";
    host.reset();
    // Work still queued on the loop runs now, while the defaults, the folder and the reading
    // exist.
    loop.runUntilIdle();
  }

  // Declared first and so destroyed last: the host's teardown still needs a loop to run on.
  platform::MainLoop loop;
  testing_support::TempFolder folder{"torvane-host"};
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  DeviceMonitor::Reading reading;
  std::unique_ptr<TorvaneHost> host;
};

// Follows one host through a double launch and the scene phases. The idle timer is held only while
// the server serves, the phase is active and the keep-screen-on setting is on; each of the last
// two is taken away in turn here.
TEST_F(HostTest, LaunchesOnceAndFollowsTheScene) {
  platform::LogCapture capture;
  EXPECT_FALSE(host->frameField()) << "not launched";
  host->launch();
  host->launch();
  AppModel& app = host->app();
  EXPECT_EQ(app.server().runState(), torvane::ServerRunState::serving());
  const auto text = capture.text();
  std::size_t starts = 0;
  // Counts each occurrence by searching again one character past the last hit. A second launch
  // that started the server again would log the line twice and give 2.
  for (auto at = text.find("serving, not listening"); at != std::string::npos; at = text.find("serving, not listening", at + 1)) ++starts;
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(app.localNetwork().state(), LocalNetworkAccess::State::granted);
  // The catalogue request reaches no store and comes back as a catalogue with an error.
  ASSERT_TRUE(loop.runUntil([&] { return app.models().catalog() && app.models().catalog()->error; }, 20s));
  EXPECT_TRUE(app.status().catalogUnavailable);

  // The background phase changes two answers, the need for the foreground and the idle timer, but
  // must not stop the server.
  host->scenePhaseChanged(ui::ScenePhase::background);
  EXPECT_TRUE(app.status().needsForeground);
  EXPECT_FALSE(host->idleTimerDisabled());
  EXPECT_EQ(app.server().runState(), torvane::ServerRunState::serving()) << "a hidden window keeps serving";
  host->scenePhaseChanged(ui::ScenePhase::active);
  EXPECT_FALSE(app.status().needsForeground);
  EXPECT_TRUE(host->idleTimerDisabled()) << "keep-screen-on while serving and active";
  // Inactive is a phase of its own and releases the timer just as background does.
  host->scenePhaseChanged(ui::ScenePhase::inactive);
  EXPECT_FALSE(host->idleTimerDisabled());
  // Turned off while the phase is inactive, so the return to active shows that the setting alone
  // is enough to leave the timer free.
  app.settings().setKeepScreenOn(false);
  host->scenePhaseChanged(ui::ScenePhase::active);
  EXPECT_FALSE(host->idleTimerDisabled());
}

// Checks the shared timer itself, where the test above asks the host. No step turns the loop, so
// every change of phase, setting or run state has to reach the timer within the call that makes
// it.
TEST_F(HostTest, KeepScreenOnHoldsTheIdleTimerAsItsConditionsChange) {
  auto& timer = ui::IdleTimer::shared();
  AppModel& app = host->app();
  // The phase comes before the launch, so serving is the last condition to be met and launch()
  // itself must take the timer.
  host->scenePhaseChanged(ui::ScenePhase::active);
  EXPECT_FALSE(timer.disabled()) << "not serving yet";
  host->launch();
  EXPECT_TRUE(timer.disabled()) << "serving, shown, keep-screen-on: at once, not at the next phase";
  app.settings().setKeepScreenOn(false);
  EXPECT_FALSE(timer.disabled()) << "the switch turned off";
  app.settings().setKeepScreenOn(true);
  EXPECT_TRUE(timer.disabled()) << "and on again";
  app.server().stop();
  EXPECT_FALSE(timer.disabled()) << "a stopped server keeps nothing on";
  app.server().start();
  EXPECT_TRUE(timer.disabled());
  host->scenePhaseChanged(ui::ScenePhase::background);
  EXPECT_FALSE(timer.disabled()) << "no page shows the app";
  host->scenePhaseChanged(ui::ScenePhase::active);
  EXPECT_TRUE(timer.disabled());
  // The phase is still active and the setting still on here, so it is the end of the app that has
  // to release the timer. The destructor terminates once more.
  host->terminate();
  EXPECT_FALSE(timer.disabled()) << "the app's end keeps nothing on";
}

// Reads the snapshot without a launch, so its values come from the objects the app model owns and
// not from a running server.
TEST_F(HostTest, StatusSnapshotFromTheOwnedObjects) {
  AppModel& app = host->app();
  auto status = app.status();
  EXPECT_EQ(status.runState, torvane::ServerRunState::stopped());
  EXPECT_EQ(status.deviceName, "computer");
  EXPECT_FALSE(status.cableAddress);

  torvane::InventoryEvent inventory;
  // 64 characters, the length of a SHA-256 in hex, used as the key that ties the model to its
  // artifact.
  const std::string orphan(64, 'c');
  // The entry carries a path but nothing to name the model by, which leads to the fallback name
  // "Uploaded Model" below.
  inventory.models.push_back({orphan, 10, "/m/c.onnx", std::nullopt, std::nullopt, std::nullopt});
  inventory.artifacts.push_back({});
  inventory.artifacts.back().sha256 = orphan;
  // The artifact has the model's hash and is marked current; with it in the inventory the snapshot
  // reports a prepared model.
  inventory.artifacts.back().current = true;
  app.models().apply({inventory});
  EXPECT_EQ(app.modelName(orphan), "Uploaded Model");
  // No hash gives no name at all, not the fallback name.
  EXPECT_FALSE(app.modelName(std::nullopt));
  EXPECT_TRUE(app.status().hasPreparedModel);
}

// Plays the thermal levels serious, critical, fair, critical. The first two log a line each; the
// return to critical after fair adds none, so four refreshes leave two warnings.
TEST_F(HostTest, DeviceWarningsBecomeLogLinesAfterCreation) {
  AppModel& app = host->app();
  reading.thermal = torvane::ui::ThermalLevel::serious;
  app.device().refresh();
  reading.thermal = torvane::ui::ThermalLevel::critical;
  app.device().refresh();
  reading.thermal = torvane::ui::ThermalLevel::fair;
  app.device().refresh();
  reading.thermal = torvane::ui::ThermalLevel::critical;
  app.device().refresh();
  std::vector<std::string> warnings;
  for (const auto& line : app.server().logs().lines()) {
    // Keeps the text after "app: ", which is 5 characters long, so the time at the start of the
    // line doesn't matter.
    if (line.find(" WARNING app: ") != std::string::npos) warnings.push_back(line.substr(line.find("app: ") + 5));
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the computer is hot; the system slows the chip to cool it, and frames may miss 50 ms",
                          "the computer is critical; the system slows the chip to cool it, and frames may miss 50 ms"}));
  reading.memoryPressure = true;
  reading.availableMemory = 2'000'000'000;
  app.device().pollMemory();
  app.device().pollMemory();
  // Skips 13 characters: a time such as 22:23:27.123 takes 12 and the space after it one.
  EXPECT_EQ(app.server().logs().lines().back().substr(13),
            "WARNING app: the system reports memory pressure; a model being prepared may not fit");
  EXPECT_EQ(app.device().health().availableMemory, 2'000'000'000);
}

// A picked file is listed only when the server can prepare it: a 20-byte text file, an empty
// .onnx file and a model without the driving metadata end in "Couldn't Add File" with the reason
// and leave nothing behind, while a driving model is copied into the cache and listed under its
// name, without the date it ends in.
TEST_F(HostTest, AnImportedFileIsListedOnlyWhenTheServerCanPrepareIt) {
  namespace fs = std::filesystem;
  // Imports are carried out by the server, so it must be serving before a file is staged.
  host->launch();
  AppModel& app = host->app();
  const fs::path picked = folder / "picked";
  fs::create_directories(picked);
  // The name ends in .onnx, so only the content can give the file away.
  std::ofstream(picked / "notes.onnx") << "twenty bytes of text";
  std::ofstream(picked / "empty.onnx").close();
  // The date in the name is there to be dropped: the list is expected to show "My Model". A script
  // that fails ends the test here, before an import could fail for the wrong reason.
  ASSERT_EQ(testing_support::runProcess({"/usr/bin/python3", TORVANE_DRIVING_MODEL_SCRIPT, "--small",
                                         (picked / "My Model (June 1, 2025).onnx").string()})
                .exitCode,
            0);
  ASSERT_EQ(testing_support::runProcess({"/usr/bin/python3", TORVANE_DRIVING_MODEL_SCRIPT, "--small", "--no-metadata",
                                         (picked / "plain.onnx").string()})
                .exitCode,
            0);

  struct Case {
    const char* file;
    const char* reason;  // empty: listed
  };
  // The cases share one app, so the events of earlier files stay among its imports and each case
  // has to look for its own file.
  for (const Case& c : {Case{"notes.onnx", "This file isn't an ONNX model the server can read."},
                        Case{"empty.onnx", "The file is empty."},
                        Case{"plain.onnx", "This isn't a driving model: its metadata has no output_slices."},
                        Case{"My Model (June 1, 2025).onnx", ""}}) {
    SCOPED_TRACE(c.file);
    // A screen of its own each time, as a person dismisses the alert before the next pick.
    torvane::ui::ModelsScreen screen({&app.models(), [](const std::string&) {}, folder / "staging", "computer"});
    screen.stageImport(picked / c.file);
    // Finds the finished import of this case's file. The staged copy's name ends in a dash and the
    // picked name, as in "-notes.onnx", and events still under way are passed over. It is asked
    // anew at each use, so no pointer into the list is kept while the loop turns.
    auto ended = [&]() -> const torvane::ImportEvent* {
      for (const auto& event : app.models().imports()) {
        if (event.path.ends_with(std::string("-") + c.file) && (event.state == "done" || event.state == "failed")) return &event;
      }
      return nullptr;
    };
    ASSERT_TRUE(loop.runUntil([&] { return ended() != nullptr; }, 30s));
    screen.importsChanged(app.models().imports());  // as the screen's observer does
    EXPECT_TRUE(screen.stagedImports().empty()) << "the staged copy is removed when its import ends";
    EXPECT_TRUE(fs::exists(picked / c.file)) << "the picked file is left alone";
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(ended()->state, "done");
      EXPECT_FALSE(screen.importError());
      // The row may come after the import's "done" event, so the list is waited for separately.
      ASSERT_TRUE(loop.runUntil(
          [&] {
            const auto& rows = app.models().rows();
            return std::any_of(rows.begin(), rows.end(), [](const torvane::ModelRow& row) {
              return row.isLocal && torvane::ui::ModelsScreen::shownName(row) == "My Model";
            });
          },
          10s))
          << "the model is listed";
    } else {
      EXPECT_EQ(ended()->state, "failed");
      EXPECT_EQ(screen.importError(), c.reason);
    }
  }
  // Only the driving model reached the cache.
  std::size_t cached = 0;
  // The comparison adds 1 for a .onnx file and 0 for anything else, so other files beside the
  // model don't count.
  for (const auto& entry : fs::directory_iterator(folder / "cache" / "models")) cached += entry.path().extension() == ".onnx";
  EXPECT_EQ(cached, 1u);
}

// The import staging folder is the app's own: in a cache home anyone may write into, no other
// user can make it first (which kept every "Add Model File" from working) or reach into it.
TEST(TorvaneHostStaging, NoOtherUserCanMakeTheImportStagingFolderFirst) {
  namespace fs = std::filesystem;
  // Switching to another user takes root, so an ordinary run skips the test.
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  testing_support::TempFolder home{"torvane-staging"};
  // Mode 0705: the other user must be able to pass through the home, or its mkdir would fail there
  // and prove nothing about the staging folder.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(home / "cache");
  // Mode 1777, as /tmp usually has: anyone may create entries, and the sticky bit keeps users from
  // removing each other's.
  fs::permissions(home / "cache", fs::perms::all | fs::perms::sticky_bit);
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // The app's own folder has to exist and be private first; its permissions are what keeps the
  // other user from making anything inside it.
  platform::ensurePrivateFolder(platform::appFolder(platform::AppFolder::cache));
  const fs::path staging = TorvaneHost::importStaging();
  EXPECT_EQ(staging.parent_path(), platform::appFolder(platform::AppFolder::cache)) << "not in the app's own folder";
  const auto made = testing_support::asOtherUser([&] { return ::mkdir(staging.c_str(), 0777) == 0; });
  // Clears the other user's folder away, so the steps after the failed check still start without
  // one.
  if (made == true) fs::remove(staging);
  EXPECT_EQ(made, false) << staging << " was made by another user";
  platform::ensurePrivateFolder(staging);
  EXPECT_TRUE(platform::isPrivateFolder(staging));
  // A variable that was unset is unset again and not left empty. The checks since it was changed
  // are all EXPECT, which carry on after a failure, so this restoring is reached.
  if (saved)
    ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

// A status with everything in place for showing a rate: engine ready, link connected, recent
// statistics with 3 slow frames, and a model name. The tests below take one part away at a time.
StatusState servingStatus(double fps) {
  StatusState status;
  status.engine.state = torvane::EngineState::ready;
  status.engine.sha256 = std::string(64, 'a');
  status.link.state = torvane::LinkState::connected;
  torvane::StatsEvent stats;
  stats.fps = fps;
  stats.slow = 3;
  status.recent = stats;
  status.modelName = "North Star";
  return status;
}

// The field is a JSON member without outer braces, ready to be put into a larger object. The rate
// is rounded to one decimal, so 19.96 becomes 20.0. NaN and infinity can't be written in JSON, so
// they give no field at all.
TEST(FrameFieldTest, OnlyWhileFramesAreServedAtAFiniteRate) {
  EXPECT_EQ(frameFieldOf(servingStatus(19.96)), R"("torvane":{"active":true,"fps":20.0,"slow":3})");
  EXPECT_FALSE(frameFieldOf(servingStatus(std::nan(""))));
  EXPECT_FALSE(frameFieldOf(servingStatus(INFINITY)));
  // The rate is finite here, so the link alone decides.
  auto waiting = servingStatus(20);
  waiting.link.state = torvane::LinkState::waiting;
  EXPECT_FALSE(frameFieldOf(waiting));
  EXPECT_FALSE(frameFieldOf(StatusState()));
}

// Goes down the row's choices: the rate while there are recent statistics, the model's name
// without them, and neither once the name is gone too.
TEST(StatusRowTest, ShowsTheRateTheModelOrOnlyTheHeadline) {
  const auto serving = ui::renderOutline(torvaneStatusRow(servingStatus(19.96)));
  EXPECT_NE(serving.find("Torvane · Connected"), std::string::npos) << serving;
  EXPECT_NE(serving.find("20.0 fps · 3 slow"), std::string::npos) << serving;

  auto idle = servingStatus(20);
  // Without recent statistics there is no rate to show, and the name takes its place.
  idle.recent.reset();
  const auto named = ui::renderOutline(torvaneStatusRow(idle));
  EXPECT_NE(named.find("North Star"), std::string::npos) << named;
  EXPECT_EQ(named.find("fps"), std::string::npos);

  idle.modelName.reset();
  const auto bare = ui::renderOutline(torvaneStatusRow(idle));
  EXPECT_EQ(bare.find("North Star"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::car
