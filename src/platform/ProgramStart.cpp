#include "platform/ProgramStart.h"

#include "platform/Files.h"
#include "platform/Logger.h"

#include <fcntl.h>
#include <signal.h>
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

[[noreturn]] void fail(const char* what, const std::string& folder, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + folder);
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

std::vector<int> terminationSignals() {
  std::vector<int> signals;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    signals.push_back(signal);
  }
  return signals;
}

InstanceLock::InstanceLock(const fs::path& folder, std::string note) : note_(folder / note) {
  ensurePrivateFolder(folder);
  // A descriptor of its own (flock holds per descriptor), never inherited: a program this one
  // starts must not hold the lock past its end.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) fail("Could not open", shownPath(folder), errno);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK) fail("Could not lock", shownPath(folder), error);
    std::string text;
    try {
      text = readFile(note_);
    } catch (const std::exception&) {
      // The holder has not written its note yet, or it went: it runs all the same.
    }
    other_ = parseHolder(text);
    // A note an earlier run left, read before the holder wrote its own: it is still starting.
    if (other_->pid > 0 && processHasEnded(other_->pid)) other_ = Holder{};
    return;
  }
  write(std::to_string(::getpid()) + "\n");
}

std::unique_ptr<InstanceLock> InstanceLock::forProgram(std::string_view program, Folder where) {
  const std::string name(program);
  std::unique_ptr<InstanceLock> lock;
  fs::path folder;
  try {
    folder = appFolder(AppFolder::configuration);
    if (where == Folder::ofItsOwn) folder /= name;
    lock = std::make_unique<InstanceLock>(folder, name + ".instance");
  } catch (const PrivateFolderError& e) {
    say(stderr, "{}: {}\n", name, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    say(stderr,
        "{}: can't make sure it runs only once for this user, as its folder {} can't be locked ({}). Check that the "
        "folder is yours and can be written, or set XDG_CONFIG_HOME to a folder of your own, and start it again.\n",
        name, shownPath(folder), e.what());
    return nullptr;
  }
  if (const auto& other = lock->other()) {
    const std::string who = other->pid > 0 ? " (process " + std::to_string(other->pid) + ")" : "";
    if (other->address.empty())
      say(stderr, "{}: already running for this user{} and still starting; it prints its address when it serves\n",
          name, who);
    else
      say(stderr, "{}: already running for this user{}; its page is at\n{}\n", name, who, other->address);
    say(stderr, "{}: to start it with other options, end that one first\n", name);
    return nullptr;
  }
  // Earlier versions locked a file of this name, which a person could remove while they ran.
  ::unlink((appFolder(AppFolder::configuration) / (name + ".lock")).c_str());
  return lock;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::announce(std::string_view address) {
  if (fd_ < 0) return;
  write(std::to_string(::getpid()) + "\n" + std::string(address) + "\n");
}

// Replaced whole: a second start reading meanwhile sees the note before or after, never a mix.
void InstanceLock::write(std::string_view content) {
  try {
    writeFileAtomically(note_, content, 0600);
  } catch (const std::exception& e) {
    Logger("io.tarnwick.larkspire", "start").warning("Could not note this instance in {}: {}", shownPath(note_), e.what());
  }
}

}  // namespace platform
