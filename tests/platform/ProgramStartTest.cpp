// What a program does as it starts: closed standard streams put on /dev/null before anything
// takes their places, and one instance per user's folders (a lock on a folder that a second
// opening finds held, with what the holder noted, and that goes with its holder).
#include "platform/ProgramStart.h"
#include "platform/Files.h"
#include "support/OtherUsers.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Whether descriptor `fd` is open on /dev/null.
bool onDevNull(int fd) {
  struct stat seen {}, null {};
  return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
         seen.st_rdev == null.st_rdev;
}

TEST(ProgramStart, EachClosedStandardStreamIsOpenedOnDevNullBeforeAnythingElseTakesIt) {
  const struct {
    const char* what;
    std::initializer_list<int> closed;
  } cases[] = {{"stdin", {0}}, {"stdout", {1}}, {"stderr", {2}}, {"stdout and stderr", {1, 2}}, {"all three", {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // What each descriptor is before: the test's own streams.
      bool wasNull[3];
      for (int fd = 0; fd <= 2; ++fd) wasNull[fd] = onDevNull(fd);
      for (int fd : c.closed) ::close(fd);
      openMissingStandardStreams();
      // The first file opened afterwards takes none of the three.
      const int next = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
      if (next <= 2) ::_exit(10);
      for (int fd = 0; fd <= 2; ++fd) {
        const bool closed = std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
        if (closed ? !onDevNull(fd) : onDevNull(fd) != wasNull[fd]) ::_exit(11 + fd);
      }
      if ((::fcntl(0, F_GETFL) & O_ACCMODE) == O_WRONLY || (::fcntl(1, F_GETFL) & O_ACCMODE) == O_RDONLY) ::_exit(14);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a later file took a standard descriptor; 11-13: descriptor "
                                         "(status - 11) is not what it should be; 14: a wrong direction";
  }
}

TEST(ProgramStart, ASecondOpeningFindsTheLockHeldWithTheHoldersIdAndAddressAndTakesItOnceItGoes) {
  testing_support::TempFolder home("instance-lock");
  const fs::path folder = home / "config" / "larkspire";
  const fs::path note = folder / "app.instance";
  {
    InstanceLock first(folder, "app.instance");
    EXPECT_FALSE(first.other()) << "the first takes it";
    EXPECT_EQ(fs::status(note).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    {
      InstanceLock second(folder, "app.instance");
      ASSERT_TRUE(second.other()) << "a second finds it held";
      EXPECT_EQ(second.other()->pid, ::getpid());
      EXPECT_EQ(second.other()->address, "") << "the first does not serve yet";
    }
    first.announce("http://127.0.0.1:8790/?t=abc");
    InstanceLock third(folder, "app.instance");
    ASSERT_TRUE(third.other());
    EXPECT_EQ(third.other()->pid, ::getpid());
    EXPECT_EQ(third.other()->address, "http://127.0.0.1:8790/?t=abc");
    third.announce("http://127.0.0.1:1/?t=not-the-holder");
  }
  // The holder is gone (so is its lock): the next one takes it, and what the last run wrote is
  // not shown as a running instance's.
  InstanceLock next(folder, "app.instance");
  EXPECT_FALSE(next.other());
  InstanceLock peek(folder, "app.instance");
  ASSERT_TRUE(peek.other());
  EXPECT_EQ(peek.other()->address, "");
}

TEST(ProgramStart, TheLockGoesWithItsProcessHoweverItEnds) {
  testing_support::TempFolder home("instance-lock-kill");
  const fs::path folder = home / "larkspire";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    InstanceLock lock(folder, "app.instance");
    lock.announce("http://127.0.0.1:2/?t=x");
    ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  {
    InstanceLock second(folder, "app.instance");
    ASSERT_TRUE(second.other());
    EXPECT_EQ(second.other()->pid, holder);
    EXPECT_EQ(second.other()->address, "http://127.0.0.1:2/?t=x");
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  InstanceLock after(folder, "app.instance");
  EXPECT_FALSE(after.other()) << "a killed holder leaves no lock behind";
}

// The lock is the folder's, not a file's: removing everything in the folder, as a person
// removing a "stale" lock file would, lets no second instance in.
TEST(ProgramStart, NothingRemovedFromTheFolderLetsASecondInstanceIn) {
  testing_support::TempFolder home("instance-lock-removed");
  const fs::path folder = home / "larkspire";
  InstanceLock first(folder, "app.instance");
  first.announce("http://127.0.0.1:3/?t=y");
  ASSERT_FALSE(first.other());
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  InstanceLock second(folder, "app.instance");
  ASSERT_TRUE(second.other()) << "a second instance took the lock";
  EXPECT_EQ(second.other()->address, "") << "the holder's note went, and its address with it";
}

// A note an ended run left is not the holder's: read before the holder wrote its own, it tells
// nothing; the lock itself tells who holds it.
TEST(ProgramStart, ANoteAnEndedRunLeftTellsNoHolder) {
  testing_support::TempFolder home("instance-lock-stale");
  const fs::path folder = home / "larkspire";
  ensurePrivateFolder(folder);
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0) << "stands for a holder that has not written its note yet";
  writeFileAtomically(folder / "app.instance",
                      std::to_string(testing_support::endedProcess()) + "\nhttp://127.0.0.1:4/?t=old\n");
  InstanceLock second(folder, "app.instance");
  ASSERT_TRUE(second.other());
  EXPECT_EQ(second.other()->pid, ::getpid()) << "the lock's holder";
  EXPECT_EQ(second.other()->address, "");
  EXPECT_FALSE(second.other()->starting);
  ::close(held);
}

// A holder in a process of its own, serving at `address`, until it goes.
class HolderProcess {
 public:
  HolderProcess(const std::vector<fs::path>& folders, const std::string& address) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      InstanceLock lock(folders, "app.instance");
      if (lock.other()) ::_exit(3);
      lock.announce(address);
      char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      while (::read(release_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte = 0;
    const bool holds = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!holds) throw std::runtime_error("the holder did not take the locks");
  }
  ~HolderProcess() {
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

// Whatever stands where the holder's note was, a second start is told the holder's process by
// the lock itself, and where its page is only from a note of the holder's own in the form the
// holder writes: never from a note of another run, another process, or bytes that are no note.
TEST(ProgramStart, WhatANoteCanTellOfItsHolderIsTakenOnlyFromTheHoldersOwn) {
  testing_support::TempFolder home("instance-lock-notes");
  const fs::path folder = home / "larkspire";
  const std::string address = "http://127.0.0.1:8790/?t=0123abcd";
  HolderProcess holder({folder}, address);
  const fs::path note = folder / "app.instance";
  const std::string holders = std::to_string(holder.pid()) + "\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* address;  // what the second start is told
    bool starting;
    bool asUserOnly;  // only a user other than root can be kept from reading a file
  };
  const auto write = [&](const std::string& bytes) { return [&, bytes] { writeFileAtomically(note, bytes); }; };
  const Case cases[] = {
      {"the holder's note", write(holders + address + "\n"), "http://127.0.0.1:8790/?t=0123abcd", false, false},
      {"the holder's note before it serves", write(holders), "", true, false},
      {"no note", [&] {}, "", false, false},
      {"another process's note (pid 1)", write("1\nhttp://127.0.0.1:1/?t=theirs\n"), "", false, false},
      {"the note of an ended run", write(std::to_string(testing_support::endedProcess()) + "\n" + address + "\n"), "",
       false, false},
      {"the holder's id and bytes that are no address",
       write(holders + "\x1b[2J\x1b]0;owned\x07http://127.0.0.1:1/\n"), "", false, false},
      {"the holder's id and an address of another form", write(holders + "file:///etc/shadow\n"), "", false, false},
      {"the holder's id and a third line", write(holders + address + "\nmore\n"), "", false, false},
      {"binary bytes", write(std::string("\0\xff\xfe\x1b[31m", 8)), "", false, false},
      {"a megabyte", write(holders + address + "\n" + std::string(1 << 20, 'x')), "", false, false},
      {"a folder", [&] { fs::create_directory(note); }, "", false, false},
      {"a link to the holder's note elsewhere",
       [&] {
         writeFileAtomically(home / "elsewhere", holders + address + "\n");
         fs::create_symlink(home / "elsewhere", note);
       },
       "", false, false},
      {"a link to /etc/shadow", [&] { fs::create_symlink("/etc/shadow", note); }, "", false, false},
      {"a pipe", [&] { ::mkfifo(note.c_str(), 0600); }, "", false, false},
      {"the holder's note, unreadable",
       [&] {
         writeFileAtomically(note, holders + address + "\n");
         fs::permissions(note, fs::perms::none);
       },
       "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asUserOnly && ::geteuid() == 0) {
      std::cout << "skipped: " << c.what << " (root reads any file)\n";
      continue;
    }
    fs::remove_all(note);
    c.make();
    InstanceLock second(folder, "app.instance");
    ASSERT_TRUE(second.other()) << "a second start took the lock";
    EXPECT_EQ(second.other()->pid, holder.pid()) << "the lock tells its holder";
    EXPECT_EQ(second.other()->folder, folder);
    EXPECT_EQ(second.other()->address, c.address);
    EXPECT_EQ(second.other()->starting, c.starting);
  }
}

// Locks on several folders: a second instance that shares any one of them, in whatever place of
// its list, is refused, told which folder the first holds, and holds none once refused.
TEST(ProgramStart, EveryFolderIsLockedAndASecondThatSharesAnyIsToldWhichItHolds) {
  testing_support::TempFolder home("instance-lock-folders");
  const fs::path config = home / "config", data = home / "data", cache = home / "cache";
  HolderProcess holder({config, data, cache}, "http://127.0.0.1:8790/?t=ab");
  for (const std::vector<fs::path>& second : {std::vector<fs::path>{home / "config.other", data, home / "cache.other"},
                                              std::vector<fs::path>{home / "config.other", home / "data.other", cache},
                                              std::vector<fs::path>{cache, home / "x", config}}) {
    SCOPED_TRACE(second.front().string() + ", " + second[1].string() + ", " + second[2].string());
    InstanceLock lock(second, "app.instance");
    ASSERT_TRUE(lock.other()) << "a folder the first holds was taken";
    EXPECT_EQ(lock.other()->pid, holder.pid());
    EXPECT_EQ(lock.other()->address, "http://127.0.0.1:8790/?t=ab");
    EXPECT_TRUE(lock.other()->folder == data || lock.other()->folder == cache || lock.other()->folder == config)
        << lock.other()->folder;
    // It held none when it went: the folders only it named are free.
    InstanceLock after({home / "config.other", home / "data.other", home / "cache.other", home / "x"}, "app.instance");
    EXPECT_FALSE(after.other());
  }
  // One folder named twice is one lock.
  InstanceLock twice({home / "y", home / "y"}, "app.instance");
  EXPECT_FALSE(twice.other());
}

TEST(ProgramStart, ALockOnAFolderOthersCanWriteOrOnALinkIsRefused) {
  testing_support::TempFolder home("instance-lock-shared");
  const fs::path folder = home / "shared";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  EXPECT_THROW(InstanceLock(folder, "app.instance"), PrivateFolderError);
  EXPECT_FALSE(fs::exists(folder / "app.instance"));
  fs::create_directory(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", home / "link");
  EXPECT_THROW(InstanceLock(home / "link", "app.instance"), PrivateFolderError);
  EXPECT_FALSE(fs::exists(home / "elsewhere" / "app.instance"));
}

}  // namespace
}  // namespace platform
