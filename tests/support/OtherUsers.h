#pragma once
// Another user and an ended process, for the tests of what the app's files let others do and of
// what a killed process leaves: a child that runs as "nobody" or as a user without an account
// (only when the tests run as root, as CI does), or in a user namespace of its own, and the id of
// a process that has ended.
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// The user a test acts as to try the app's files from outside.
inline constexpr uid_t otherUser = 65534;

// Whether this process can act as another user (it runs as root).
inline bool canActAsOtherUser() { return ::geteuid() == 0; }

// Makes this process user (and group) `uid`, with no other groups: for a child, as it can't be
// undone. False when it could not.
inline bool becomeUser(uid_t uid) { return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0; }

// Runs `attempt` in a child process as user (and group) `uid` and gives its result (true: it
// succeeded); nullopt when the child could not become that user.
inline std::optional<bool> asUser(uid_t uid, const std::function<bool()>& attempt) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (!becomeUser(uid)) ::_exit(2);
    ::_exit(attempt() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// The same as otherUser.
inline std::optional<bool> asOtherUser(const std::function<bool()>& attempt) { return asUser(otherUser, attempt); }

// A user id the account database does not know (no name, no home), for what the app does
// without a home.
inline uid_t accountlessUser() {
  uid_t uid = 64000;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// Makes this process user `uid` of a user namespace of its own, where it is still this user to
// the files outside (so it reads the build's libraries as before) but has no account and none of
// the system's privileges: false when the system allows no user namespace. For a child.
inline bool becomeInNewUserNamespace(uid_t uid) {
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

// The primary group the account database gives `uid`; none when it knows no such user.
inline std::optional<gid_t> primaryGroupOf(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) return std::nullopt;
  return entry->pw_gid;
}

// A group id the account database gives no one: no group of that number, and no user's
// primary group.
inline gid_t memberlessGroup() {
  const auto anyonesPrimary = [](gid_t gid) {
    ::setpwent();
    bool found = false;
    while (const passwd* entry = ::getpwent())
      if (entry->pw_gid == gid) found = true;
    ::endpwent();
    return found;
  };
  gid_t gid = 64000;
  while (::getgrgid(gid) != nullptr || anyonesPrimary(gid)) ++gid;
  return gid;
}

// The id of a child process that has ended (and been reaped).
inline pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace testing_support
