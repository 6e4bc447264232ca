#include "platform/ProgramStart.h"

#include "platform/Files.h"
#include "platform/Logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + file.string());
}

// "PID\nADDRESS\n", as write() leaves it; either line may be missing (a holder that has only
// just taken the lock).
InstanceLock::Holder parseHolder(std::string_view text) {
  InstanceLock::Holder holder;
  const auto newline = text.find('\n');
  const std::string_view pidLine = text.substr(0, newline);
  long pid = 0;
  if (const auto [end, error] = std::from_chars(pidLine.data(), pidLine.data() + pidLine.size(), pid);
      error == std::errc() && end == pidLine.data() + pidLine.size() && pid > 0)
    holder.pid = pid;
  if (newline != std::string_view::npos) {
    std::string_view rest = text.substr(newline + 1);
    holder.address = std::string(rest.substr(0, rest.find('\n')));
  }
  return holder;
}

}  // namespace

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the ones below it are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

InstanceLock::InstanceLock(const fs::path& file) {
  ensurePrivateFolder(file.parent_path());
  // Never inherited: a program this one starts must not hold the lock past its end.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) fail("Could not open", file, errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(file.string() + " is not a file of this user's");
  }
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == EWOULDBLOCK) {
      std::string text;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0 && text.size() < 16384)
        text.append(buffer, static_cast<std::size_t>(n));
      other_ = parseHolder(text);
    }
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK) fail("Could not lock", file, error);
    return;
  }
  // What an earlier run wrote goes first: a second start reading meanwhile sees an instance
  // that is starting, never a mix of the two.
  if (::ftruncate(fd_, 0) != 0) Logger("io.tarnwick.larkspire", "start").warning("Could not clear {}", file.string());
  write(std::to_string(::getpid()) + "\n");
}

std::unique_ptr<InstanceLock> InstanceLock::forProgram(std::string_view program) {
  const std::string name(program);
  std::unique_ptr<InstanceLock> lock;
  try {
    lock.reset(new InstanceLock(appFolder(AppFolder::configuration) / (name + ".lock")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot tell whether it already runs (%s); starting all the same\n", name.c_str(), e.what());
    return std::unique_ptr<InstanceLock>(new InstanceLock());
  }
  if (const auto& other = lock->other()) {
    const std::string who = other->pid > 0 ? " (process " + std::to_string(other->pid) + ")" : "";
    if (other->address.empty())
      std::fprintf(stderr, "%s: already running for this user%s and still starting; it prints its address when it serves\n",
                   name.c_str(), who.c_str());
    else
      std::fprintf(stderr, "%s: already running for this user%s; its page is at\n%s\n", name.c_str(), who.c_str(),
                   other->address.c_str());
    std::fprintf(stderr, "%s: to start it with other options, end that one first\n", name.c_str());
    return nullptr;
  }
  return lock;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::announce(std::string_view address) {
  if (fd_ < 0) return;
  write(std::to_string(::getpid()) + "\n" + std::string(address) + "\n");
}

// The content only ever grows from what it was (the id, then the id and the address), so one
// write at the start leaves a whole text at every moment.
void InstanceLock::write(std::string_view content) {
  const ssize_t n = ::pwrite(fd_, content.data(), content.size(), 0);
  if (n != static_cast<ssize_t>(content.size())) {
    const std::error_code ec(n < 0 ? errno : ENOSPC, std::generic_category());
    Logger("io.tarnwick.larkspire", "start").warning("Could not note this instance in its lock file: {}", ec.message());
  }
}

}  // namespace platform
