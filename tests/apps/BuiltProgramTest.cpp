// A build runs for whoever can read it: the programs find ONNX Runtime beside themselves, not in
// the builder's cache. The app's folder, copied where another user can read it, starts for that
// user; and every program the build makes starts with the builder's cache out of its sight.
#include "support/OtherUsers.h"
#include "support/ProgramCopy.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs `argv` in a child made ready by `prepare` (in the child, before exec; a false return
// ends the child with status 125), its standard output and error together.
testing_support::ProcessResult runIn(std::function<bool()> prepare, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment) {
  return testing_support::runProcess(
      argv, {.environment = environment, .withStandardError = true, .prepare = std::move(prepare)});
}

TEST(BuiltProgram, TheAppsFolderCopiedWhereAnotherUserCanReadItStartsForThatUser) {
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  // The program with what lies beside it: the runtime library and the app's bundle.
  const testing_support::ProgramCopy copy(fs::path(LARKSPIRE_CAR_EXE).parent_path());
  const fs::path folder = copy.folder();
  const fs::path home = copy.base() / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), testing_support::otherUser, testing_support::otherUser), 0);

  const auto asOtherUser = [] { return testing_support::becomeUser(testing_support::otherUser); };
  const std::vector<std::string> environment{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LARKSPIRE_LOOPBACK_ONLY=1"};
  const auto version = runIn(asOtherUser, {(folder / "larkspire-car").string(), "--version"}, environment);
  ASSERT_NE(version.exitCode, 125) << "the child could not become user " << testing_support::otherUser;
  EXPECT_EQ(version.exitCode, 0) << version.output;
  EXPECT_EQ(version.output.rfind("larkspire-car ", 0), 0u) << version.output;
  // Its bundle is found beside it too: the window's outline.
  const auto dump = runIn(asOtherUser, {(folder / "larkspire-car").string(), "--dump"}, environment);
  EXPECT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("Drive"), std::string::npos) << dump.output;
}

TEST(BuiltProgram, EveryProgramStartsWithTheBuildersRuntimeCacheOutOfSight) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding a folder (a mount namespace of the test's own) needs root";
  std::vector<std::pair<std::string, std::string>> built;
  {
    std::ifstream in(LARKSPIRE_BINARY_DIR "/programs.txt");
    std::string name, path;
    while (in >> name >> path) built.emplace_back(name, path);
  }
  ASSERT_FALSE(built.empty());
  // In the child: an empty file system over the folder the build took the runtime from, seen by
  // the child alone.
  const auto cacheOutOfSight = [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", LARKSPIRE_ONNXRUNTIME_LIB_DIR, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
  };
  const auto probe = runIn(cacheOutOfSight, {"/bin/ls", "-A", LARKSPIRE_ONNXRUNTIME_LIB_DIR}, {"PATH=/usr/bin:/bin"});
  if (probe.exitCode == 125) GTEST_SKIP() << "no mount namespace here (" << probe.output << ")";
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  ASSERT_EQ(probe.output, "") << "the cache is still in sight";
  for (const auto& [name, path] : built) {
    SCOPED_TRACE(name);
    const auto help = runIn(cacheOutOfSight, {path, "--help"}, {"PATH=/usr/bin:/bin", "LARKSPIRE_LOOPBACK_ONLY=1"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_NE(help.output.find("Usage: " + name), std::string::npos) << help.output;
  }
}

}  // namespace
