// The two programs with a folder of theirs that another user made first, or that leads into one
// of theirs: each stops before reading or writing anything in it, and says which folder and what
// to do; without a home of the user's own, larkspire-car stops too.
#include "support/OtherUsers.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::asOtherUser;
using testing_support::TempFolder;

constexpr const char* theirToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

struct Ran {
  std::optional<int> exitCode;  // none when it was still running once it said where it serves
  std::string output;           // standard output and error
};

// Makes this process user `uid` of a user namespace of its own, where it is still this user to
// the files outside (so it reads the build's libraries as before) but has no account: false when
// the system allows no user namespace.
bool becomeInNewUserNamespace(uid_t uid) {
  const uid_t outsideUser = ::geteuid();
  const gid_t outsideGroup = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  auto write = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    return static_cast<bool>(out << text << std::flush);
  };
  return write("/proc/self/setgroups", "deny") &&
         write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(outsideUser) + " 1") &&
         write("/proc/self/gid_map", std::to_string(uid) + " " + std::to_string(outsideGroup) + " 1");
}

// Runs `arguments` with `environment` (as user `namespaceUser` of a user namespace of its own
// when given) until it ends, or until it says where it serves, when it is killed. The bound only
// ends a hung test.
Ran run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        std::optional<uid_t> namespaceUser = std::nullopt) {
  testing_support::RunOptions options{.deadline = std::chrono::seconds(60),
                                      .environment = environment,
                                      .withStandardError = true,
                                      .killOncePrinted = "Open http"};
  if (namespaceUser) options.prepare = [user = *namespaceUser] { return becomeInNewUserNamespace(user); };
  const auto ran = testing_support::runProcess(arguments, options);
  Ran result{std::nullopt, ran.output};
  if (!ran.killedOncePrinted && ran.exitCode >= 0) result.exitCode = ran.exitCode;
  return result;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

// A home for the programs whose folders (config, data, cache, run) anyone may write into, as a
// sticky 1777 folder lets them.
struct SharedHomes {
  TempFolder base{"larkspire-app-folders"};
  SharedHomes() {
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const char* home : {"config", "data", "cache", "run"}) {
      fs::create_directories(base / home);
      fs::permissions(base / home, fs::perms::all | fs::perms::sticky_bit);
    }
  }
  std::vector<std::string> environment() const {
    return {"HOME=" + base.path().string(),
            "XDG_CONFIG_HOME=" + (base / "config").string(),
            "XDG_DATA_HOME=" + (base / "data").string(),
            "XDG_CACHE_HOME=" + (base / "cache").string(),
            "XDG_RUNTIME_DIR=" + (base / "run").string(),
            "PATH=/usr/bin:/bin",
            "LARKSPIRE_LOOPBACK_ONLY=1"};
  }
};

// The other user's planting: "larkspire" in `home`, a folder of theirs or a link to one anyone
// may write, holding a web token, a widgets token and settings of theirs (harmless ones: were
// they taken up, the test would not make the program listen anywhere).
bool plant(const fs::path& home, bool link) {
  return asOtherUser([&] {
           const fs::path folder = link ? home / "their-folder" : home / "larkspire";
           const mode_t mode = link ? 0777 : 0755;
           if (::mkdir(folder.c_str(), mode) != 0 || ::chmod(folder.c_str(), mode) != 0) return false;
           std::ofstream(folder / "web-token") << theirToken << "\n";
           std::ofstream(folder / "widgets-token") << theirToken << "\n";
           std::ofstream(folder / "defaults.json")
               << R"({"values":{"planted":true}})" << "\n";
           return !link || ::symlink(folder.c_str(), (home / "larkspire").c_str()) == 0;
         })
      .value_or(false);
}

const std::vector<std::string> larkspireCar{LARKSPIRE_CAR_EXE, "--port", "0", "--cable-address", "127.0.0.2",
                                            "--hotspot-address", "127.0.0.3", "--torvane-cable-dial", "127.0.0.1:9",
                                            "--torvane-index", "http://127.0.0.1:9/index.json",
                                            "--torvane-model-hub", "http://127.0.0.1:9",
                                            "--torvane-code-host", "http://127.0.0.1:9"};
const std::vector<std::string> dovrinWidgets{DOVRIN_WIDGETS_EXE, "--port", "0"};

TEST(AppFolders, AProgramStopsAtAFolderOfItsAnotherUserMadeOrLeadsToAndTouchesNothingInIt) {
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
  struct Case {
    const char* program;
    const std::vector<std::string>& arguments;
    const char* home;
    const char* variable;
  };
  const Case cases[] = {
      {"larkspire-car", larkspireCar, "config", "XDG_CONFIG_HOME"},
      {"larkspire-car", larkspireCar, "data", "XDG_DATA_HOME"},
      {"larkspire-car", larkspireCar, "cache", "XDG_CACHE_HOME"},
      {"larkspire-car", larkspireCar, "run", "XDG_RUNTIME_DIR"},
      {"dovrin-widgets", dovrinWidgets, "config", "XDG_CONFIG_HOME"},
      {"dovrin-widgets", dovrinWidgets, "run", "XDG_RUNTIME_DIR"},
  };
  for (const Case& c : cases) {
    for (bool link : {false, true}) {
      SCOPED_TRACE(std::string(c.program) + " with " + c.variable + (link ? ", a link" : ", their folder"));
      SharedHomes homes;
      const fs::path home = homes.base / c.home;
      ASSERT_TRUE(plant(home, link));
      const fs::path theirs = link ? home / "their-folder" : home / "larkspire";
      const auto before = namesIn(theirs);

      const Ran ran = run(c.arguments, homes.environment());
      EXPECT_EQ(ran.exitCode, 1) << ran.output;
      EXPECT_THAT(ran.output, Not(HasSubstr("Open http")));
      EXPECT_THAT(ran.output, Not(HasSubstr(theirToken)));
      EXPECT_THAT(ran.output, HasSubstr(c.program + std::string(": The folder ") + (home / "larkspire").string()));
      EXPECT_THAT(ran.output, HasSubstr(c.variable));
      EXPECT_THAT(ran.output, HasSubstr("start the app again"));
      EXPECT_EQ(namesIn(theirs), before) << "the program wrote in their folder";
    }
  }
}

// A user the account database does not know, without HOME: in a user namespace of the test's own,
// so that the program still loads the build's libraries.
TEST(AppFolders, WithoutAHomeOfItsUsersOwnTheAppStopsAndSaysSo) {
  const uid_t user = testing_support::accountlessUser();
  const pid_t probe = ::fork();
  if (probe == 0) ::_exit(becomeInNewUserNamespace(user) ? 0 : 1);
  int status = 0;
  ::waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "this system makes no user namespace";
  const char* const shared[] = {"/tmp/.config/larkspire", "/tmp/.local/share/larkspire", "/tmp/.cache/larkspire"};
  std::map<std::string, bool> existed;
  for (const char* folder : shared) existed[folder] = fs::exists(folder);

  const Ran ran = run(larkspireCar, {"PATH=/usr/bin:/bin", "LARKSPIRE_LOOPBACK_ONLY=1"}, user);
  EXPECT_EQ(ran.exitCode, 1) << ran.output;
  EXPECT_THAT(ran.output, Not(HasSubstr("Open http")));
  EXPECT_THAT(ran.output, HasSubstr("larkspire-car: There is no home folder"));
  EXPECT_THAT(ran.output, HasSubstr("Set HOME"));
  for (const char* folder : shared)
    if (!existed[folder]) EXPECT_FALSE(fs::exists(folder)) << folder << " was made";
}

}  // namespace
