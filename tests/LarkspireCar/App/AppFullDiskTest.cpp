// larkspire-car on a full disk: it starts, serves a page and ends in order, whether the disk
// filled up after a run that kept its settings or before the first run, and with its own
// output on that disk; no write it tried leaves a temporary file behind. Settings given at
// start are written only when they change.
#include "support/AppProcess.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using testing_support::AppPage;
using testing_support::AppProcess;
using testing_support::AppLaunch;
using testing_support::FullDisk;
using testing_support::TempFolder;

std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

// Starts the app in `home`, opens a page on it and ends it with SIGTERM.
void runOnce(const TempFolder& home, const AppLaunch& start = {}) {
  AppProcess app(LARKSPIRE_CAR_EXE, home, start);  // throws when the app ends before serving
  AppPage page(app.port(), app.token());
  EXPECT_TRUE(page.resync(20s)) << "the page got no window";
  const auto ended = app.terminate(2s);
  ASSERT_TRUE(ended) << "the app did not end within 2 s";
  EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
}
void runOnce(const FullDisk& disk, const AppLaunch& start = {}) { runOnce(disk.folder(), start); }

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The settings a person gives on the command line, each kept as a setting.
std::vector<std::string> givenSettings(const std::string& routingServer) {
  return {"--routing-server", routingServer, "--geocoder", "http://127.0.0.1:9/search", "--map-tiles",
          "http://127.0.0.1:9/{z}/{x}/{y}.png"};
}

// The file's identity and time of change: a file replaced or written again differs.
struct FileStamp {
  ino_t inode = 0;
  struct timespec changed {};
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};
FileStamp stampOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim};
}

TEST(AppFullDisk, TheAppStartsAndServesOnADiskThatFilledUpAfterARun) {
  FullDisk disk(8 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  ASSERT_NO_FATAL_FAILURE(runOnce(disk));  // with room: the settings and the page's token are kept
  disk.fill();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run on the full disk" : "second run");
    ASSERT_NO_FATAL_FAILURE(runOnce(disk));
  }
  EXPECT_EQ(temporaryFiles(disk.path()), std::vector<std::string>{});
}

TEST(AppFullDisk, TheFirstRunStartsOnADiskWithNoRoom) {
  FullDisk disk(1 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  disk.fill();
  ASSERT_NO_FATAL_FAILURE(runOnce(disk));
  EXPECT_EQ(temporaryFiles(disk.path()), std::vector<std::string>{});
}

TEST(AppFullDisk, SettingsGivenAtStartAreWrittenOnlyWhenTheyChange) {
  TempFolder home("larkspire-app-settings");
  const auto errors = home / "errors.log";
  const auto defaults = home / "config" / "larkspire" / "defaults.json";
  ASSERT_NO_FATAL_FAILURE(runOnce(home, {.arguments = givenSettings("http://127.0.0.1:9/route")}));
  const auto kept = stampOf(defaults);
  ASSERT_NE(kept.inode, 0u) << "the settings were not kept";
  const auto keptText = contents(defaults);
  ASSERT_NO_FATAL_FAILURE(
      runOnce(home, {.arguments = givenSettings("http://127.0.0.1:9/route"), .errorOutput = errors}));
  EXPECT_TRUE(stampOf(defaults) == kept) << "the same settings were written again";
  ASSERT_NO_FATAL_FAILURE(
      runOnce(home, {.arguments = givenSettings("http://127.0.0.1:9/other"), .errorOutput = errors}));
  EXPECT_NE(contents(defaults), keptText) << "a changed setting was not kept";
  EXPECT_EQ(contents(errors).find("It holds until the app ends."), std::string::npos) << contents(errors);
}

TEST(AppFullDisk, SettingsAlreadyKeptRaiseNoWarningOnAFullDisk) {
  FullDisk disk(8 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  TempFolder elsewhere("larkspire-app-errors");
  ASSERT_NO_FATAL_FAILURE(runOnce(disk, {.arguments = givenSettings("http://127.0.0.1:9/route")}));
  disk.fill();
  ASSERT_NO_FATAL_FAILURE(runOnce(disk, {.arguments = givenSettings("http://127.0.0.1:9/route"),
                                         .errorOutput = elsewhere / "errors.log"}));
  EXPECT_EQ(contents(elsewhere / "errors.log").find("It holds until the app ends."), std::string::npos)
      << contents(elsewhere / "errors.log");
  // A changed one is told as not kept, and holds for the run.
  ASSERT_NO_FATAL_FAILURE(runOnce(disk, {.arguments = givenSettings("http://127.0.0.1:9/other"),
                                         .errorOutput = elsewhere / "errors.log"}));
  EXPECT_NE(contents(elsewhere / "errors.log").find("the routing server's address. It holds until the app ends."),
            std::string::npos)
      << contents(elsewhere / "errors.log");
}

// The app's own standard error is a file on the full disk (a desktop's error log, nohup.out):
// the warnings it cannot write are lost, and the app starts all the same.
TEST(AppFullDisk, TheAppStartsWithItsOwnOutputOnTheFullDisk) {
  FullDisk disk(8 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  ASSERT_NO_FATAL_FAILURE(runOnce(disk));
  // Made empty before the disk fills, so its first line finds no room (a file written to before
  // may have room left in its last page).
  const auto errors = disk / "larkspire.log";
  std::ofstream(errors).flush();
  disk.fill();
  // Every setting given now differs from the kept one, so each has a warning to write.
  ASSERT_NO_FATAL_FAILURE(runOnce(disk, {.arguments = givenSettings("http://127.0.0.1:9/other"),
                                         .errorOutput = errors}));
  EXPECT_EQ(temporaryFiles(disk.path()), std::vector<std::string>{});
}

TEST(AppFullDisk, TheWidgetsStartWithTheirOwnOutputOnTheFullDisk) {
  FullDisk disk(1 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  const auto errors = disk / "widgets.log";
  std::ofstream(errors).flush();
  disk.fill();  // the widgets' token cannot be kept: they serve with one for the run
  AppProcess widgets(DOVRIN_WIDGETS_EXE, disk.folder(),
                     {.appPeers = false, .errorOutput = errors});
  const auto ended = widgets.terminate(2s);
  ASSERT_TRUE(ended) << "the widgets did not end within 2 s";
  EXPECT_EQ(ended->status, 0);
}

}  // namespace
}  // namespace larkspire::car
