#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "support/KeptAside.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>

namespace {

namespace fs = std::filesystem;
using platform::UserDefaults;
using testing_support::TempFolder;

TEST(UserDefaults, TypedValuesRoundTripThroughTheFile) {
  TempFolder folder;
  fs::path path = folder / "larkspire" / "defaults.json";
  {
    auto defaults = UserDefaults::file(path);
    defaults->set("flag", true);
    defaults->set("count", 42);
    defaults->set("ratio", 0.25);
    defaults->set("name", "Zoë/1");
    defaults->setData("blob", {0, 1, 255});
    defaults->setStringArray("list", {"a", "b"});
    defaults->setJson("doc", R"({"b":1,"a":[true,null]})");
    defaults->set("gone", 1);
    defaults->remove("gone");
  }
  auto reread = UserDefaults::file(path);
  EXPECT_EQ(reread->boolean("flag"), true);
  EXPECT_EQ(reread->integer("count"), 42);
  EXPECT_EQ(reread->number("ratio"), 0.25);
  EXPECT_EQ(reread->string("name"), "Zoë/1");
  EXPECT_EQ(reread->data("blob"), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(reread->stringArray("list"), (std::vector<std::string>{"a", "b"}));
  // The file is written with sorted keys, so documents come back sorted.
  EXPECT_EQ(reread->json("doc"), R"({"a":[true,null],"b":1})");
  EXPECT_FALSE(reread->contains("gone"));
  EXPECT_TRUE(reread->contains("blob"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// How a value stored under one type reads under the others.
TEST(UserDefaults, CrossTypeReadingTable) {
  struct Case {
    const char* stored;  // JSON of the stored value
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
    std::optional<std::string> string;
  };
  const Case cases[] = {
      {"true", true, 1, 1.0, "1"},
      {"false", false, 0, 0.0, "0"},
      {"12", true, 12, 12.0, "12"},
      {"0", false, 0, 0.0, "0"},
      {"-1.5", true, -1, -1.5, "-1.5"},
      {"1e300", true, std::nullopt, 1e300, "1e+300"},
      {"\"12\"", true, 12, 12.0, "12"},
      {"\" 7 \"", true, 7, 7.0, " 7 "},
      {"\"+3\"", true, 3, 3.0, "+3"},
      {"\"1.5\"", true, 1, 1.5, "1.5"},
      {"\"0\"", false, 0, 0.0, "0"},
      {"\"YES\"", true, 1, 1.0, "YES"},
      {"\"true\"", true, 1, 1.0, "true"},
      {"\"no\"", false, 0, 0.0, "no"},
      {"\"abc\"", std::nullopt, std::nullopt, std::nullopt, "abc"},
      {"\"12abc\"", std::nullopt, std::nullopt, std::nullopt, "12abc"},
      {"\"\"", std::nullopt, std::nullopt, std::nullopt, ""},
      {"\"nan\"", std::nullopt, std::nullopt, std::nullopt, "nan"},
      {"[\"a\"]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\":1}", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  auto defaults = UserDefaults::inMemory();
  for (const auto& c : cases) {
    defaults->setJson("k", c.stored);
    EXPECT_EQ(defaults->boolean("k"), c.boolean) << c.stored;
    EXPECT_EQ(defaults->integer("k"), c.integer) << c.stored;
    EXPECT_EQ(defaults->number("k"), c.number) << c.stored;
    EXPECT_EQ(defaults->string("k"), c.string) << c.stored;
    EXPECT_EQ(defaults->data("k"), std::nullopt) << c.stored;
  }
  EXPECT_EQ(defaults->stringArray("k"), std::nullopt);
  defaults->setJson("k", R"(["a", 1])");
  EXPECT_EQ(defaults->stringArray("k"), std::nullopt);
  // Data never reads as a string, nor a string as data.
  defaults->setData("k", {'h', 'i'});
  EXPECT_EQ(defaults->string("k"), std::nullopt);
  EXPECT_EQ(defaults->json("k"), std::nullopt);
  defaults->set("k", "aGk=");
  EXPECT_EQ(defaults->data("k"), std::nullopt);
  EXPECT_EQ(defaults->boolean("absent"), std::nullopt);
}

TEST(UserDefaults, RefusesWhatJsonCannotHold) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_THROW(defaults->setJson("k", "{"), std::invalid_argument);
  EXPECT_THROW(defaults->set("k", std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_FALSE(defaults->contains("k"));
}

TEST(UserDefaults, FailedWriteThrowsAndKeepsTheOldValueAndFile) {
  TempFolder folder;
  fs::path path = folder / "defaults.json";
  auto defaults = UserDefaults::file(path);
  defaults->set("name", "old");
  // Something that cannot be replaced by a file now stands at the path.
  fs::path saved = folder / "saved.json";
  fs::rename(path, saved);
  fs::create_directories(path / "inside");
  EXPECT_THROW(defaults->set("name", "new"), std::runtime_error);
  EXPECT_THROW(defaults->remove("name"), std::runtime_error);
  EXPECT_EQ(defaults->string("name"), "old");
  EXPECT_EQ((std::set<std::string>{"defaults.json", "saved.json"}),
            [&] {
              std::set<std::string> names;
              for (const auto& e : fs::directory_iterator(folder.path())) names.insert(e.path().filename());
              return names;
            }());
}

// A file that holds no settings, or can't be read, starts the settings anew, and is never
// written over: before anything is, it is kept aside with its bytes as they were, and the log
// says where.
TEST(UserDefaults, AFileThatCantBeReadIsKeptAsideAndTheSettingsStartAnew) {
  const struct {
    const char* what;
    std::string bytes;
    bool unreadable = false;  // mode 000, which keeps only a user other than root from reading
  } cases[] = {
      {"not JSON", "{not json"},
      {"a stray comma", "{\"values\":{\"keepScreenOn\":false,}}\n"},
      {"a list", "[1,2]"},
      {"values that are no object", R"({"values":[]})"},
      {"data that is no text", R"({"data":{"k":1}})"},
      {"empty", ""},
      {"binary bytes", std::string("\0\xff\x1b[2J", 7)},
      {"a file the user can't read", R"({"values":{"k":2}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unreadable && ::geteuid() == 0) {
      std::cout << "skipped: " << c.what << " (root reads any file)\n";
      continue;
    }
    TempFolder folder;
    const fs::path path = folder / "defaults.json";
    platform::writeFileAtomically(path, c.bytes);
    if (c.unreadable) fs::permissions(path, fs::perms::none);
    platform::LogCapture capture;
    auto defaults = UserDefaults::file(path);
    EXPECT_FALSE(defaults->contains("k"));
    const auto kept = testing_support::keptAside(path);
    ASSERT_EQ(kept.size(), 1u) << "the file was not kept aside";
    EXPECT_EQ(kept.begin()->second, c.bytes) << "its bytes changed";
    EXPECT_NE(capture.text().find("The settings file " + path.string() + " can't be read ("), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("so it is kept as " + kept.begin()->first.string()), std::string::npos)
        << capture.text();
    defaults->set("k", 1);
    EXPECT_EQ(UserDefaults::file(path)->integer("k"), 1);
    EXPECT_EQ(testing_support::keptAside(path), kept) << "what was kept aside changed";
  }
}

// A file that can't be read nor kept aside (a folder or a pipe in its place, or its folder
// read-only) is not taken for empty settings: opening it fails at once with what to do, and it
// stays as it was. A pipe with no writer held the opening for as long as none came.
TEST(UserDefaults, AFileThatCantBeReadNorKeptAsideEndsTheOpeningAndStaysAsItWas) {
  TempFolder folder;
  const fs::path path = folder / "defaults.json";
  const struct {
    const char* what;
    std::function<void()> make;
    fs::file_type stays;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(path / "inside"); }, fs::file_type::directory},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    c.make();
    auto opening = std::async(std::launch::async, [&] { UserDefaults::file(path); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the opening still waited after 10 s";
      // A writer that comes and goes lets a waiting open through.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      continue;
    }
    try {
      opening.get();
      ADD_FAILURE() << c.what << " in the settings' place opened as empty settings";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("The settings file " + path.string() + " can't be read"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("start the app again"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::symlink_status(path).type(), c.stays);
  }

  if (::geteuid() != 0) GTEST_SKIP() << "a read-only folder of the test's own needs root to mount";
  const fs::path mounted = folder / "read-only";
  fs::create_directory(mounted);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file system of this process's own, made read-only once the damaged file is on it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      ::_exit(77);
    const std::string damaged = "{\"values\":{\"k\":1,}}";
    if (!(std::ofstream(mounted / "defaults.json") << damaged)) ::_exit(77);
    // Once the file is closed: a file open for writing keeps the file system writable.
    if (::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) ::_exit(77);
    try {
      UserDefaults::file(mounted / "defaults.json");
      ::_exit(1);
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      if (what.find("can't be read") == std::string::npos || what.find("nor kept aside") == std::string::npos ||
          what.find("start the app again") == std::string::npos)
        ::_exit(2);
    }
    ::_exit(platform::readFile(mounted / "defaults.json") == damaged ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this system mounts no file system of a test's own";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it opened as empty settings; 2: the sentence says not what to do; 3: the "
                                       "file changed";
}

TEST(UserDefaults, StandardCanBeReplaced) {
  auto memory = UserDefaults::inMemory();
  UserDefaults::setStandard(memory.get());
  UserDefaults::standard().set("x", 5);
  EXPECT_EQ(memory->integer("x"), 5);
  UserDefaults::setStandard(nullptr);
}

}  // namespace
