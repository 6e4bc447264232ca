#include "platform/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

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
