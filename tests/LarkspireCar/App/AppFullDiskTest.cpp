// larkspire-car on a full disk: it starts, serves a page and ends in order, whether the disk
// filled up after a run that kept its settings or before the first run; no write it tried
// leaves a temporary file behind.
#include "support/AppProcess.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using testing_support::AppPage;
using testing_support::AppProcess;
using testing_support::FullDisk;

std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

// Starts the app, opens a page on it and ends it with SIGTERM.
void runOnce(const FullDisk& disk) {
  AppProcess app(LARKSPIRE_CAR_EXE, disk.folder());  // throws when the app ends before serving
  AppPage page(app.port(), app.token());
  EXPECT_TRUE(page.resync(20s)) << "the page got no window";
  const auto ended = app.terminate(2s);
  ASSERT_TRUE(ended) << "the app did not end within 2 s";
  EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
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

}  // namespace
}  // namespace larkspire::car
