#include "platform/Files.h"
#include "platform/Keychain.h"
#include "support/OtherUsers.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(Files, AtomicWriteReplacesAndCreatesFolders) {
  TempFolder folder;
  fs::path path = folder / "a" / "b" / "file.json";
  platform::writeFileAtomically(path, "first");
  platform::writeFileAtomically(path, std::string("second\0x", 8), 0600);
  EXPECT_EQ(platform::readFile(path), std::string("second\0x", 8));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(namesIn(path.parent_path()), std::set<std::string>{"file.json"});
}

TEST(Files, ModeIsExactWhateverTheUmask) {
  TempFolder folder;
  mode_t old = ::umask(0077);
  platform::writeFileAtomically(folder / "shared", "x", 0644);
  ::umask(old);
  EXPECT_EQ(modeOf(folder / "shared"), 0644u);
}

TEST(Files, FailedWriteLeavesTheOldContentAndNoTemporaryFile) {
  TempFolder folder;
  // A folder in the way: the rename fails after the temporary file was written.
  fs::create_directories(folder / "target" / "inside");
  EXPECT_THROW(platform::writeFileAtomically(folder / "target", "new"), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(folder / "target" / "inside"));
  EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"target"});

  // A parent that is a file: nothing can be created.
  platform::writeFileAtomically(folder / "plain", "old");
  EXPECT_THROW(platform::writeFileAtomically(folder / "plain" / "child", "new"), std::runtime_error);
  EXPECT_EQ(platform::readFile(folder / "plain"), "old");
}

TEST(Files, ReadMissingFileThrowsWithThePath) {
  TempFolder folder;
  try {
    platform::readFile(folder / "nothing");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("nothing"), std::string::npos);
  }
}

// Only a regular file is read, and only up to the bound: what else can stand at a file's name
// (a folder, a pipe, a device, a file larger than any the app keeps, directly or through a link)
// fails at once with why, where a pipe held the reader until a writer came and went, and a huge
// file (or a link to one) was read whole into memory.
TEST(Files, OnlyARegularFileOfBoundedSizeIsRead) {
  TempFolder folder;
  const fs::path huge = folder / "huge";
  std::ofstream(huge).close();
  fs::resize_file(huge, platform::maxReadBytes + 1);  // sparse: no disk taken
  fs::create_symlink(huge, folder / "link-to-huge");
  fs::create_directory(folder / "folder");
  fs::create_symlink("/dev/null", folder / "link-to-a-device");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  // The pipe has a writer (this test), so an open for reading goes through and a read waits.
  const int writer = ::open((folder / "pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const struct {
    const char* name;
    std::error_code code;
  } cases[] = {
      {"huge", std::make_error_code(std::errc::file_too_large)},
      {"link-to-huge", std::make_error_code(std::errc::file_too_large)},
      {"folder", std::make_error_code(std::errc::is_a_directory)},
      {"link-to-a-device", platform::notAFile()},
      {"pipe", platform::notAFile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = std::async(std::launch::async, [&] { return platform::readFile(folder / c.name); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read still waited after 10 s";
      ::close(writer);  // its end of the pipe: the read sees the end and returns
      read.wait();
      return;
    }
    try {
      const std::string bytes = read.get();
      ADD_FAILURE() << "read " << bytes.size() << " bytes";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find((folder / c.name).string()), std::string::npos) << e.what();
    }
  }
  ::close(writer);
  platform::writeFileAtomically(folder / "plain", "bytes");
  EXPECT_EQ(platform::readFile(folder / "plain"), "bytes");
}

TEST(Files, PlainFileNames) {
  const std::pair<std::string, bool> cases[] = {
      {"model.onnx", true}, {".hidden", true}, {"a b", true},   {"", false},
      {".", false},         {"..", false},     {"a/b", false},  {"/etc", false},
      {std::string("a\0b", 3), false},         {"...", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(platform::isPlainFileName(name), plain) << name;
}

TEST(Files, TemporarySiblingsAreBesideAndDistinct) {
  fs::path path = "/some/folder/file.bin";
  fs::path a = platform::temporarySibling(path);
  fs::path b = platform::temporarySibling(path);
  EXPECT_EQ(a.parent_path(), path.parent_path());
  EXPECT_NE(a, b);
  EXPECT_NE(a, path);
}

TEST(Files, XdgFoldersFollowTheEnvironment) {
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  std::string savedConfigValue = savedConfig ? savedConfig : "";
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  EXPECT_EQ(platform::configHome(), "/elsewhere/config");
  EXPECT_EQ(platform::dataHome(), "/home/tester/.local/share");
  EXPECT_EQ(platform::cacheHome(), "/home/tester/.cache");
  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig) {
    ::setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace

namespace {

using testing_support::asOtherUser;
using testing_support::canActAsOtherUser;
using testing_support::endedProcess;

TEST(Files, AtomicWritesArePrivateUnlessAskedOtherwise) {
  TempFolder folder;
  mode_t old = ::umask(022);
  platform::writeFileAtomically(folder / "settings.json", "{}");
  ::umask(old);
  EXPECT_EQ(modeOf(folder / "settings.json"), 0600u);
}

TEST(Files, TheSweepRemovesTheTemporaryFilesOfEndedWritersOnly) {
  TempFolder folder;
  const std::string ended = std::to_string(endedProcess());
  const std::string running = std::to_string(::getpid());
  fs::create_directories(folder / "keychain" / "default");
  const std::vector<std::pair<fs::path, bool>> files = {
      {folder / (".defaults.json.tmp-" + ended + "-123-0"), true},
      {folder / "keychain" / "default" / (".abc.item.tmp-" + ended + "-9-4"), true},
      {folder / (".defaults.json.tmp-" + running + "-123-0"), false},  // a write under way
      {folder / "defaults.json", false},
      {folder / ".defaults.json.tmp-x", false},     // not a name a write gives
      {folder / "a" / "b" / "c" / (".deep.tmp-" + ended + "-1-1"), false},  // below the depth
  };
  for (const auto& [file, swept] : files) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  EXPECT_EQ(platform::sweepTemporarySiblings(folder.path(), 0), 1u);
  EXPECT_EQ(platform::sweepTemporarySiblings(folder.path(), 2), 1u);
  for (const auto& [file, swept] : files) EXPECT_EQ(fs::exists(file), !swept) << file;
}

TEST(Files, APrivateFolderIsMadeOrMadePrivateAndAnotherUsersIsRefused) {
  TempFolder folder;
  mode_t old = ::umask(022);
  platform::ensurePrivateFolder(folder / "a" / "b");
  ::umask(old);
  EXPECT_EQ(modeOf(folder / "a" / "b"), 0700u);
  EXPECT_TRUE(platform::isPrivateFolder(folder / "a" / "b"));
  fs::create_directories(folder / "readable");
  fs::permissions(folder / "readable", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(platform::isPrivateFolder(folder / "readable"));
  platform::ensurePrivateFolder(folder / "readable");
  EXPECT_EQ(modeOf(folder / "readable"), 0700u);
  // The user's own group writing (a umask of 002) is the user's; anyone else writing is not.
  fs::create_directories(folder / "grouped");
  ASSERT_EQ(::chown((folder / "grouped").c_str(), ::getuid(), ::getgid()), 0);
  fs::permissions(folder / "grouped", fs::perms::owner_all | fs::perms::group_all);
  platform::ensurePrivateFolder(folder / "grouped");
  EXPECT_EQ(modeOf(folder / "grouped"), 0700u);
  fs::create_directories(folder / "writable");
  fs::permissions(folder / "writable", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
  EXPECT_THROW(platform::ensurePrivateFolder(folder / "writable"), std::runtime_error);

  std::ofstream(folder / "file") << "x";
  EXPECT_THROW(platform::ensurePrivateFolder(folder / "file"), std::runtime_error);
  fs::create_directory_symlink(folder / "a", folder / "link");
  EXPECT_THROW(platform::ensurePrivateFolder(folder / "link"), std::runtime_error);
  EXPECT_FALSE(platform::isPrivateFolder(folder / "link"));

  if (!canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
  fs::create_directories(folder / "theirs");
  ASSERT_EQ(::chown((folder / "theirs").c_str(), testing_support::otherUser, testing_support::otherUser), 0);
  EXPECT_THROW(platform::ensurePrivateFolder(folder / "theirs"), std::runtime_error);
  EXPECT_FALSE(platform::isPrivateFolder(folder / "theirs"));
  fs::create_directories(folder / "their-group");
  ASSERT_EQ(::chown((folder / "their-group").c_str(), ::getuid(), testing_support::otherUser), 0);
  fs::permissions(folder / "their-group", fs::perms::owner_all | fs::perms::group_all);
  EXPECT_THROW(platform::ensurePrivateFolder(folder / "their-group"), std::runtime_error);
}

TEST(Files, AnotherUserCanNeitherReadNorReplaceWhatTheAppWrites) {
  if (!canActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  TempFolder folder;
  fs::permissions(folder.path(), fs::perms::all);  // even in a folder anyone may enter
  mode_t old = ::umask(022);
  platform::ensurePrivateFolder(folder / "larkspire");
  platform::writeFileAtomically(folder / "larkspire" / "defaults.json", "secret");
  platform::writeFileAtomically(folder / "token", "secret");
  ::umask(old);
  for (const fs::path& file : {folder / "larkspire" / "defaults.json", folder / "token"}) {
    EXPECT_EQ(asOtherUser([&] { return std::ifstream(file).good(); }), false) << file;
    EXPECT_EQ(asOtherUser([&] { return std::ofstream(file, std::ios::app).good(); }), false) << file;
  }
  EXPECT_EQ(asOtherUser([&] { return std::ofstream(folder / "larkspire" / "planted").good(); }), false);
}

}  // namespace

namespace {

// The folder environment of a test, put back at its end.
class FolderEnvironment {
 public:
  FolderEnvironment() {
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  ~FolderEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The four homes in `home`: config, data, cache and run.
  void useHomesIn(const fs::path& home) {
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  }
  static void clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct AppFolderCase {
  platform::AppFolder kind;
  const char* home;      // its home in the test's folder
  const char* variable;  // what moves it
};
constexpr AppFolderCase kAppFolderCases[] = {
    {platform::AppFolder::configuration, "config", "XDG_CONFIG_HOME"},
    {platform::AppFolder::data, "data", "XDG_DATA_HOME"},
    {platform::AppFolder::cache, "cache", "XDG_CACHE_HOME"},
    {platform::AppFolder::runtime, "run", "XDG_RUNTIME_DIR"},
};

// How a folder of the app's comes to be one it cannot trust: another user made it first in a
// home anyone may write (a sticky 1777 folder), or put a link there to a folder of theirs that
// anyone may write, or it is one anyone may write.
enum class Planted { theirs, linkToTheirs, writableByAnyone };

// The app's folder `folder` as `how` leaves it, with a file "defaults.json" in it; false when
// that could not be done.
bool plant(const fs::path& folder, Planted how) {
  auto withFile = [](const fs::path& into, mode_t mode) {
    if (::mkdir(into.c_str(), mode) != 0 || ::chmod(into.c_str(), mode) != 0) return false;
    return static_cast<bool>(std::ofstream(into / "defaults.json") << R"({"values":{"developer":true}})");
  };
  switch (how) {
    case Planted::theirs:
      return asOtherUser([&] { return withFile(folder, 0755); }).value_or(false);
    case Planted::linkToTheirs:
      return asOtherUser([&] {
               const fs::path target = folder.parent_path() / "their-folder";
               return withFile(target, 0777) && ::symlink(target.c_str(), folder.c_str()) == 0;
             }).value_or(false);
    case Planted::writableByAnyone:
      return withFile(folder, 0777);
  }
  return false;
}

// A folder of the app's that another user made, or could have written, or that leads into one
// of theirs: the app refuses it by name with what to do, reads nothing in it, writes nothing in
// it and makes nothing inside it.
TEST(Files, AnAppFolderAnotherUserCouldHaveWrittenIsNeitherReadNorWritten) {
  for (const AppFolderCase& c : kAppFolderCases) {
    for (Planted how : {Planted::theirs, Planted::linkToTheirs, Planted::writableByAnyone}) {
      SCOPED_TRACE(std::string(c.variable) + ", case " + std::to_string(static_cast<int>(how)));
      if (how != Planted::writableByAnyone && !canActAsOtherUser()) {
        std::cout << "skipped: another user's folder needs root to make\n";
        continue;
      }
      TempFolder base;
      fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
      FolderEnvironment environment;
      environment.useHomesIn(base.path());
      const fs::path home = base / c.home;
      fs::create_directories(home);
      fs::permissions(home, fs::perms::all | fs::perms::sticky_bit);
      const fs::path folder = home / "larkspire";
      ASSERT_EQ(platform::appFolder(c.kind), folder);
      ASSERT_TRUE(plant(folder, how));

      const mode_t savedMask = ::umask(022);
      try {
        platform::prepareAppFolders();
        ADD_FAILURE() << "the app's folders were prepared";
      } catch (const platform::PrivateFolderError& e) {
        EXPECT_EQ(e.folder(), folder);
        EXPECT_THAT(e.what(), ::testing::HasSubstr(folder.string()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.variable)) << "the way to a folder of one's own";
        EXPECT_THAT(e.what(), ::testing::HasSubstr("start the app again"));
      }
      ::umask(savedMask);
      EXPECT_THROW(platform::readFile(folder / "defaults.json"), platform::PrivateFolderError);
      EXPECT_THROW(platform::writeFileAtomically(folder / "web-token", "ours"), platform::PrivateFolderError);
      EXPECT_THROW(platform::ensurePrivateFolder(folder / "Torvane" / "cache"), platform::PrivateFolderError);
      EXPECT_THROW(platform::Keychain::files(folder / "keychain")->set("zavod.connection", "device", "secret"),
                   platform::KeychainError);
      EXPECT_EQ(namesIn(folder), std::set<std::string>{"defaults.json"}) << "nothing was written in it";
      // The app's other folders are its own.
      for (const AppFolderCase& ours : kAppFolderCases)
        if (ours.kind != c.kind) EXPECT_TRUE(platform::isPrivateFolder(platform::appFolder(ours.kind)) ||
                                             !fs::exists(platform::appFolder(ours.kind)));
    }
  }
}

// Inside the app's own folder, a folder on the way to a file passes the same check: one that
// another user made there (as root could) is neither read from nor made into.
TEST(Files, EveryFolderFromTheAppsFolderDownPassesTheCheck) {
  if (!canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
  TempFolder base;
  FolderEnvironment environment;
  environment.useHomesIn(base.path());
  const fs::path keychain = platform::appFolder(platform::AppFolder::data) / "keychain";
  platform::ensurePrivateFolder(keychain);
  ASSERT_EQ(::chown(keychain.c_str(), testing_support::otherUser, testing_support::otherUser), 0);
  EXPECT_THROW(platform::ensurePrivateFolder(keychain / "default"), platform::PrivateFolderError);
  EXPECT_FALSE(fs::exists(keychain / "default"));
  std::ofstream(keychain / "item") << "theirs";
  EXPECT_THROW(platform::readFile(keychain / "item"), platform::PrivateFolderError);
  EXPECT_THROW(platform::writeFileAtomically(keychain / "default" / "item", "ours"), platform::PrivateFolderError);
  // A missing folder on the way is nothing to read, as a missing file is.
  EXPECT_THROW(platform::readFile(platform::appFolder(platform::AppFolder::data) / "gone" / "item"), std::system_error);
}

// Without a home (no HOME, and an account the system does not know), the app has nowhere of the
// user's own for its files: it says so rather than keep them in the shared temporary folder.
// With the XDG folders set, it needs no home.
TEST(Files, WithoutAHomeTheAppsFoldersAreRefusedNotPutInTheTemporaryFolder) {
  if (!canActAsOtherUser()) GTEST_SKIP() << "a user without an account needs root to become";
  FolderEnvironment environment;
  FolderEnvironment::clear();
  TempFolder base;
  fs::permissions(base.path(), fs::perms::all | fs::perms::sticky_bit);
  const uid_t user = testing_support::accountlessUser();
  const auto refused = testing_support::asUser(user, [] {
    for (const AppFolderCase& c : kAppFolderCases) {
      try {
        platform::appFolder(c.kind);
        return false;
      } catch (const platform::PrivateFolderError& e) {
        if (std::string(e.what()).find("HOME") == std::string::npos || !e.folder().empty()) return false;
      }
    }
    try {
      platform::prepareAppFolders();
      return false;
    } catch (const platform::PrivateFolderError&) {
    }
    return true;
  });
  EXPECT_EQ(refused, true);
  const auto givenFolders = testing_support::asUser(user, [&] {
    FolderEnvironment homes;
    homes.useHomesIn(base.path());
    platform::prepareAppFolders();
    return platform::isPrivateFolder(platform::appFolder(platform::AppFolder::configuration)) &&
           platform::shownPath(platform::appFolder(platform::AppFolder::data)) == (base / "data" / "larkspire").string();
  });
  EXPECT_EQ(givenFolders, true);
}

// What prepareAppFolders() made of the environment as it is: the folders held (and the
// configuration one private), or the folder it refused and why.
struct Prepared {
  bool held = false;
  fs::path refused;
  std::string why;
};
Prepared prepareFolders() {
  try {
    platform::prepareAppFolders();
    return {.held = platform::isPrivateFolder(platform::appFolder(platform::AppFolder::configuration))};
  } catch (const platform::PrivateFolderError& e) {
    return {.refused = e.folder(), .why = e.what()};
  } catch (const std::exception& e) {
    return {.why = e.what()};
  }
}

// The same in a child process of this user whose own group is `group` (and no other), as a
// user of that primary group would start the app.
Prepared prepareFoldersAsGroup(gid_t group) {
  int fds[2];
  if (::pipe(fds) != 0) return {.why = "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0) ::_exit(2);
    const Prepared prepared = prepareFolders();
    const std::string message = std::string(prepared.held ? "1" : "0") + prepared.refused.string() + '\0' + prepared.why;
    const bool sent = ::write(fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto end = message.find('\0');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty() || end == std::string::npos)
    return {.why = "the child could not take group " + std::to_string(group)};
  return {.held = message[0] == '1', .refused = message.substr(1, end - 1), .why = message.substr(end + 1)};
}

// A folder on the way to the app's folder that another user could change (theirs, or one others
// may write that is not sticky, or one whose group has another member, or a link they made) is
// refused by name, with what to do, and nothing is made in it; one of the user's own or root's,
// a sticky one, or one only a group of the user's alone may write, is kept.
TEST(Files, AFolderOnTheWayThatAnotherUserCouldChangeIsRefusedAndOneTheyCannotIsKept) {
  enum class Way {
    yours,
    sticky,
    writableByAll,
    theirs,
    theirsSticky,
    anotherGroupWrites,
    yourGroupWithAnotherMember,
    aGroupOfYoursAlone,
    yourLink,
    theirLink
  };
  const struct {
    const char* what;
    Way way;
    bool refused;
    bool needsRoot;
  } cases[] = {
      {"a folder of yours", Way::yours, false, false},
      {"a sticky folder anyone may write, as /tmp", Way::sticky, false, false},
      {"a folder anyone may write", Way::writableByAll, true, false},
      {"another user's folder", Way::theirs, true, true},
      {"another user's sticky folder", Way::theirsSticky, true, true},
      {"a folder another group may write", Way::anotherGroupWrites, true, true},
      {"a folder your own group may write, with another user in it", Way::yourGroupWithAnotherMember, true, true},
      {"a folder a group of no one but you may write", Way::aGroupOfYoursAlone, false, true},
      {"a link of yours to a folder of yours", Way::yourLink, false, false},
      {"a link another user made in a sticky folder", Way::theirLink, true, true},
  };
  // The other user's primary group has a member other than this user: the other user.
  const std::optional<gid_t> theirGroup = testing_support::primaryGroupOf(testing_support::otherUser);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !canActAsOtherUser()) {
      std::cout << "skipped: " << c.what << " needs root to make\n";
      continue;
    }
    TempFolder base;
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    FolderEnvironment environment;
    environment.useHomesIn(base / "own");
    // The configuration home is "way/config", so `way` is on the way to the app's folder.
    const fs::path way = base / "way";
    fs::create_directory(way);
    const fs::path config = way / "config";
    const auto chownTo = [](const fs::path& path, uid_t user, gid_t group) {
      ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
    };
    fs::path refusedFolder = way;
    switch (c.way) {
      case Way::yours: break;
      case Way::sticky: fs::permissions(way, fs::perms::all | fs::perms::sticky_bit); break;
      case Way::writableByAll: fs::permissions(way, fs::perms::all); break;
      case Way::theirs: chownTo(way, testing_support::otherUser, testing_support::otherUser); break;
      case Way::theirsSticky:
        chownTo(way, testing_support::otherUser, testing_support::otherUser);
        fs::permissions(way, fs::perms::all | fs::perms::sticky_bit);
        break;
      case Way::anotherGroupWrites:
        chownTo(way, ::getuid(), testing_support::otherUser);
        fs::permissions(way, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
        break;
      case Way::yourGroupWithAnotherMember:
        ASSERT_TRUE(theirGroup) << "the account database knows no user " << testing_support::otherUser;
        chownTo(way, ::getuid(), *theirGroup);
        fs::permissions(way, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
        break;
      case Way::aGroupOfYoursAlone:
        chownTo(way, ::getuid(), testing_support::memberlessGroup());
        fs::permissions(way, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
        break;
      case Way::yourLink:
        fs::create_directory(base / "real-config");
        fs::create_directory_symlink(base / "real-config", config);
        break;
      case Way::theirLink:
        fs::permissions(way, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(base / "their-config");
        ASSERT_EQ(asOtherUser([&] { return ::symlink((base / "their-config").c_str(), config.c_str()) == 0; }), true);
        refusedFolder = config;
        break;
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The folder's group is the app's user's own, as the app started by a user of that group.
    const Prepared prepared =
        c.way == Way::yourGroupWithAnotherMember ? prepareFoldersAsGroup(*theirGroup) : prepareFolders();
    if (!c.refused) {
      EXPECT_TRUE(prepared.held) << "the app's folders were not held: " << prepared.why;
    } else {
      EXPECT_FALSE(prepared.held) << "the app's folders were held";
      EXPECT_EQ(prepared.refused, refusedFolder) << prepared.why;
      EXPECT_THAT(prepared.why, ::testing::HasSubstr("The folder " + refusedFolder.string()));
      EXPECT_THAT(prepared.why, ::testing::HasSubstr("XDG_CONFIG_HOME")) << "the way to a folder of one's own";
      EXPECT_THAT(prepared.why, ::testing::HasSubstr("start the app again"));
      EXPECT_FALSE(fs::exists(config / "larkspire")) << "something was made on the way";
      EXPECT_FALSE(fs::exists(base / "their-config" / "larkspire")) << "something was made where a link leads";
    }
  }
}

// Once held, the app's folder is the one its paths reach, whatever happens to its name: moved
// away with another folder put in its place, what the app reads and writes is still its own, and
// nothing of the other folder is read or written. Messages name it as it was opened.
TEST(Files, AHeldFolderMovedAndReplacedIsStillTheOneReadAndWritten) {
  TempFolder base;
  FolderEnvironment environment;
  environment.useHomesIn(base.path());
  platform::prepareAppFolders();
  const fs::path folder = platform::appFolder(platform::AppFolder::configuration);
  platform::writeFileAtomically(folder / "defaults.json", "ours");
  const fs::path name = base / "config" / "larkspire";
  EXPECT_EQ(platform::shownPath(folder / "defaults.json"), (name / "defaults.json").string());

  fs::rename(name, base / "config" / "moved");
  fs::create_directory(name);
  std::ofstream(name / "defaults.json") << "theirs";
  EXPECT_EQ(platform::readFile(folder / "defaults.json"), "ours");
  platform::writeFileAtomically(folder / "web-token", "token");
  platform::ensurePrivateFolder(folder / "inside");
  EXPECT_EQ(namesIn(name), std::set<std::string>{"defaults.json"}) << "the other folder was written";
  EXPECT_EQ(namesIn(base / "config" / "moved"), (std::set<std::string>{"defaults.json", "inside", "web-token"}));
  EXPECT_EQ(platform::readFile(name / "defaults.json"), "theirs");
}

// A HOME that is not a full path is said to be one, not taken for an unset one.
TEST(Files, ARelativeHomeIsSaidToBeNoFullPath) {
  FolderEnvironment environment;
  FolderEnvironment::clear();
  ::setenv("HOME", "tmp", 1);
  try {
    platform::appFolder(platform::AppFolder::configuration);
    ADD_FAILURE() << "a relative home was taken";
  } catch (const platform::PrivateFolderError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("HOME is \"tmp\", which is not a full path"));
  }
}

}  // namespace

namespace {

// A writer killed in the middle of a write: the temporary file it leaves is swept, and the file
// it was replacing is whole.
TEST(Files, WhatAWriterKilledMidWriteLeavesIsSweptAndTheFileIsWhole) {
  TempFolder folder;
  const fs::path file = folder / "defaults.json";
  const std::string first(1 << 20, 'a');
  platform::writeFileAtomically(file, first);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const std::string big(64 << 20, 'b');
    for (;;) platform::writeFileAtomically(file, big);
  }
  ASSERT_GT(writer, 0);
  // Killed once its temporary file is there, mid-write.
  const std::string prefix = ".defaults.json.tmp-" + std::to_string(writer) + "-";
  auto leftover = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (fs::directory_iterator it(folder.path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) return it->path();
    }
    return std::nullopt;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!leftover() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(leftover()) << "the writer was never seen mid-write";

  EXPECT_EQ(platform::sweepTemporarySiblings(folder.path()), 1u);
  EXPECT_FALSE(leftover());
  const std::string kept = platform::readFile(file);
  EXPECT_TRUE(kept == first || kept == std::string(64 << 20, 'b')) << "a file of " << kept.size() << " bytes";
}

}  // namespace
