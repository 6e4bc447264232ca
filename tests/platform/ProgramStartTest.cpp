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
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <string>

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

// A note an ended run left is not the holder's: read before the holder wrote its own, it tells an
// instance still starting.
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
  EXPECT_EQ(second.other()->pid, 0);
  EXPECT_EQ(second.other()->address, "");
  ::close(held);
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
