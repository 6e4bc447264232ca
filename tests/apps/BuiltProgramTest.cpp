// A build runs for whoever can read it: the programs find ONNX Runtime beside themselves, not in
// the builder's cache. The app's folder, copied where another user can read it, starts for that
// user; and every program the build makes starts with the builder's cache out of its sight.
#include "support/OtherUsers.h"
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

// Readable (and, for folders and programs, usable) by everyone, as a build folder is.
void openToEveryone(const fs::path& root) {
  const auto widen = [](const fs::path& p) {
    if (fs::is_symlink(p)) return;
    const bool enter = fs::is_directory(p) || (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                           (enter ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none));
  };
  widen(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) widen(entry.path());
}

TEST(BuiltProgram, TheAppsFolderCopiedWhereAnotherUserCanReadItStartsForThatUser) {
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  const fs::path programs = fs::path(LARKSPIRE_CAR_EXE).parent_path();
  testing_support::TempFolder copy("larkspire-built-copy");
  // The program with what lies beside it: the runtime library and the app's bundle.
  const fs::path folder = copy / "apps";
  fs::create_directory(folder);
  for (const auto& entry : fs::directory_iterator(programs)) {
    const std::string name = entry.path().filename();
    if (name == "larkspire-car" || name.starts_with("libonnxruntime.so") || name.ends_with(".bundle"))
      fs::copy(entry.path(), folder / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  openToEveryone(copy.path());
  const fs::path home = copy / "home";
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
