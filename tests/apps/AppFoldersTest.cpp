// The two programs with a folder of theirs that another user made first, or that leads into one
// of theirs, or that another user could move: each stops before reading or writing anything in
// it, and says which folder and what to do; without a home of the user's own, larkspire-car
// stops too. A folder swapped for another once it passed its check changes nothing the programs
// read or write; one instance stays one when its folder is emptied; and a start that can't make
// its folders ends with one line saying what to fix.
#include "support/OtherUsers.h"
#include "support/ProgramCopy.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::asOtherUser;
using testing_support::becomeInNewUserNamespace;
using testing_support::TempFolder;

constexpr const char* theirToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

struct Ran {
  std::optional<int> exitCode;  // none when it was still running once it said where it serves
  std::string output;           // standard output and error
};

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

// The folders a swap plants in: "larkspire" in `home` exchanged, once the program held it, for a
// folder of the neighbour's (or for a link to it), which holds a web token, a widgets token and
// settings of theirs.
enum class Swap { exchange, link };

// The neighbour's folder beside the program's, with what they planted in it; another user's when
// the test can make one.
bool plantBeside(const fs::path& home) {
  const auto make = [&] {
    const fs::path folder = home / "their-folder";
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    std::ofstream(folder / "web-token") << theirToken << "\n";
    std::ofstream(folder / "widgets-token") << theirToken << "\n";
    std::ofstream(folder / "defaults.json") << R"({"values":{"torvane.developerMode":true,"planted":true}})" << "\n";
    return true;
  };
  return testing_support::canActAsOtherUser() ? asOtherUser(make).value_or(false) : make();
}

// Swaps `home`/larkspire as `how` says: the program's folder goes to "ours", the neighbour's (or
// a link to it) takes its name.
bool swap(const fs::path& home, Swap how) {
  const fs::path name = home / "larkspire";
  const fs::path theirs = home / "their-folder";
  if (::rename(name.c_str(), (home / "ours").c_str()) != 0) return false;
  return how == Swap::link ? ::symlink(theirs.c_str(), name.c_str()) == 0 : ::rename(theirs.c_str(), name.c_str()) == 0;
}

// Runs `arguments` paused once its folders are held (the injected pause between the check and
// the first use), makes `during` happen meanwhile, then lets it go on until it serves.
Ran runSwappedWhilePaused(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                          const fs::path& pipe, const std::function<bool()>& during) {
  if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("no pipe for the pause");
  environment.push_back("LARKSPIRE_TEST_PAUSE_AFTER_FOLDERS=" + pipe.string());
  Ran ran;
  std::thread program([&] { ran = run(arguments, environment); });
  // Opening the pipe waits for the program to open its end: it is then in the pause.
  const int paused = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  const bool done = paused >= 0 && during();
  if (paused >= 0) ::close(paused);
  program.join();
  if (!done) ADD_FAILURE() << "the swap could not be made";
  return ran;
}

TEST(AppFolders, AFolderSwappedOnceItsCheckPassedReachesNothingOfTheNeighboursAndGetsNothingOfTheirs) {
  struct Case {
    const char* program;
    const std::vector<std::string>& arguments;
    const char* home;
  };
  const Case cases[] = {
      {"larkspire-car", larkspireCar, "config"}, {"larkspire-car", larkspireCar, "data"},
      {"larkspire-car", larkspireCar, "cache"},  {"larkspire-car", larkspireCar, "run"},
      {"dovrin-widgets", dovrinWidgets, "config"}, {"dovrin-widgets", dovrinWidgets, "run"},
  };
  for (const Case& c : cases) {
    for (Swap how : {Swap::exchange, Swap::link}) {
      SCOPED_TRACE(std::string(c.program) + " in " + c.home + (how == Swap::link ? ", a link" : ", their folder"));
      SharedHomes homes;
      const fs::path home = homes.base / c.home;
      ASSERT_TRUE(plantBeside(home));
      const fs::path theirs = home / "their-folder";
      const auto before = namesIn(theirs);

      const Ran ran = runSwappedWhilePaused(c.arguments, homes.environment(), homes.base / "pause",
                                            [&] { return swap(home, how); });
      EXPECT_FALSE(ran.exitCode) << "it did not serve: " << ran.output;
      EXPECT_THAT(ran.output, HasSubstr("Open http"));
      EXPECT_THAT(ran.output, Not(HasSubstr(theirToken))) << "it serves the neighbour's token";
      EXPECT_THAT(ran.output, Not(HasSubstr("listening for zavods"))) << "it took the neighbour's settings";
      // Their folder took the program's name, or a link there leads to it.
      EXPECT_EQ(namesIn(how == Swap::exchange ? home / "larkspire" : theirs), before) << "the program wrote in their folder";
      // What it wrote is in its own folder, wherever that went.
      if (std::string(c.home) == "config")
        EXPECT_TRUE(fs::exists(home / "ours" / (std::string(c.program) == "larkspire-car" ? "web-token" : "widgets-token")));
    }
  }
}

// As another user: the runtime folder another user's (as `su` without "-" keeps root's), a home
// that does not exist or is the system's root, a configuration home of root's. Each start ends
// with one line that names the folder and says what to set; neither program serves.
TEST(AppFolders, AStartThatCannotMakeItsFoldersEndsWithOneLineSayingWhatToFix) {
  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  const testing_support::ProgramCopy programs(fs::path(LARKSPIRE_CAR_EXE).parent_path());
  const fs::path base = programs.base().path();
  const fs::path rootsRun = base / "run-of-root";
  fs::create_directory(rootsRun);
  fs::permissions(rootsRun, fs::perms::owner_all);
  const fs::path home = base / "home";
  fs::create_directories(home / ".config");  // root's, as a ~/.config made with sudo is
  ASSERT_EQ(::chown(home.c_str(), testing_support::otherUser, testing_support::otherUser), 0);
  fs::create_directory(base / "their-run");
  ASSERT_EQ(::chown((base / "their-run").c_str(), testing_support::otherUser, testing_support::otherUser), 0);
  struct Case {
    const char* program;
    std::vector<std::string> environment;
    const char* named;  // the folder the line names
    const char* fix;    // what it says to set
  };
  const std::string theirRun = "XDG_RUNTIME_DIR=" + (base / "their-run").string();
  const Case cases[] = {
      {"larkspire-car", {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "own").string(), "XDG_RUNTIME_DIR=" + rootsRun.string()},
       "run-of-root/larkspire", "XDG_RUNTIME_DIR"},
      {"dovrin-widgets", {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "own").string(), "XDG_RUNTIME_DIR=" + rootsRun.string()},
       "run-of-root/larkspire", "XDG_RUNTIME_DIR"},
      {"larkspire-car", {"HOME=/nonexistent", theirRun}, "/nonexistent/.config/larkspire", "HOME"},
      {"larkspire-car", {"HOME=/", theirRun}, "/.config/larkspire", "HOME"},
      {"larkspire-car", {"HOME=" + home.string(), theirRun}, "home/.config/larkspire", "HOME"},
      {"dovrin-widgets", {"HOME=" + home.string(), theirRun}, "home/.config/larkspire", "HOME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + c.environment.front());
    std::vector<std::string> environment = c.environment;
    environment.insert(environment.end(), {"PATH=/usr/bin:/bin", "LARKSPIRE_LOOPBACK_ONLY=1"});
    std::vector<std::string> arguments = std::string(c.program) == "larkspire-car" ? larkspireCar : dovrinWidgets;
    arguments[0] = programs.program(c.program).string();
    testing_support::RunOptions options{.deadline = std::chrono::seconds(60),
                                        .environment = environment,
                                        .withStandardError = true,
                                        .prepare = [] { return testing_support::becomeUser(testing_support::otherUser); },
                                        .killOncePrinted = "Open http"};
    const auto ran = testing_support::runProcess(arguments, options);
    ASSERT_NE(ran.exitCode, 125) << "the child could not become user " << testing_support::otherUser;
    EXPECT_EQ(ran.exitCode, 1) << ran.output;
    EXPECT_THAT(ran.output, Not(HasSubstr("Open http")));
    EXPECT_THAT(ran.output, Not(HasSubstr("starting all the same")));
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << "not one line: " << ran.output;
    EXPECT_THAT(ran.output, HasSubstr(c.program + std::string(": ")));
    EXPECT_THAT(ran.output, HasSubstr(c.named));
    EXPECT_THAT(ran.output, HasSubstr("Set " + std::string(c.fix)));
    EXPECT_THAT(ran.output, HasSubstr("start the app again"));
  }
  EXPECT_FALSE(fs::exists("/nonexistent")) << "a folder was made outside any home";
}

// What a person reads first is where the page is: the log's lines of the start come after it.
// A HOME that is no full path is said as such.
TEST(AppFolders, TheStartSaysWhereThePageIsFirstAndARelativeHomeAsSuch) {
  SharedHomes homes;
  const Ran ran = run(larkspireCar, homes.environment());
  ASSERT_THAT(ran.output, HasSubstr("Open http"));
  EXPECT_THAT(ran.output.substr(0, ran.output.find("Open http")), Not(HasSubstr("INFO "))) << ran.output;

  const Ran relative = run(larkspireCar, {"HOME=tmp", "PATH=/usr/bin:/bin", "LARKSPIRE_LOOPBACK_ONLY=1"});
  EXPECT_EQ(relative.exitCode, 1) << relative.output;
  EXPECT_THAT(relative.output, HasSubstr("larkspire-car: HOME is \"tmp\", which is not a full path"));
  EXPECT_THAT(relative.output, Not(HasSubstr("HOME is not set")));
}

}  // namespace
