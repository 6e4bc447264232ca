#include "platform/Files.h"
#include "support/OtherUsers.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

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
