#include "platform/ProgramStart.h"

#include "platform/Files.h"
#include "platform/Logger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::string& folder, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + folder);
}

// What a holder's note says: "PID\n" once it holds the locks, "PID\nADDRESS\n" once it serves.
struct Note {
  long pid = 0;
  std::optional<std::string> address;
};

constexpr std::size_t kNoteBytes = 512;

// An address as announce() is given one: http, printable ASCII without spaces, not too long.
bool isPageAddress(std::string_view text) {
  return text.size() <= 256 && text.starts_with("http://") &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The note `name` in `folder` (a descriptor), when it is a file of this user's (not a link, a
// folder or a device), short, and in the form write() leaves; none otherwise.
std::optional<Note> readNote(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char buffer[kNoteBytes + 1];
  ssize_t length = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
    while ((length = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  if (length < 0 || static_cast<std::size_t>(length) > kNoteBytes) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(length));
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  Note note;
  const auto [end, error] = std::from_chars(text.data(), text.data() + newline, note.pid);
  if (error != std::errc() || end != text.data() + newline || note.pid <= 0) return std::nullopt;
  const std::string_view rest = text.substr(newline + 1);
  if (rest.empty()) return note;
  if (rest.back() != '\n' || !isPageAddress(rest.substr(0, rest.size() - 1))) return std::nullopt;
  note.address = std::string(rest.substr(0, rest.size() - 1));
  return note;
}

// The process that holds the flock on the file `info` describes, as /proc/locks tells; 0 when it
// can't be told (no /proc/locks, or a holder this process can't see).
long lockHolder(const struct stat& info) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue;  // one waiting for the lock
    std::istringstream fields(line);
    std::string number, kind, advice, access, file;
    long pid = 0;
    if (!(fields >> number >> kind >> advice >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &deviceMajor, &deviceMinor, &inode) != 3) continue;
    if (pid > 0 && deviceMajor == major(info.st_dev) && deviceMinor == minor(info.st_dev) && inode == info.st_ino)
      return pid;
  }
  return 0;
}

// Whether process `pid` has the file `info` describes open.
bool holdsOpen(long pid, const struct stat& info) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat seen {};
    if (::stat(it->path().c_str(), &seen) == 0 && seen.st_dev == info.st_dev && seen.st_ino == info.st_ino) return true;
  }
  return false;
}

// Who holds the lock on `folder` (open as `fd`): the lock's holder, and what its note `note`
// says when it is that holder's (or, when the lock can't tell its holder, when the process it
// names is another that has the folder open). A note another run left, or anyone else's bytes,
// tells nothing.
InstanceLock::Holder whoHolds(int fd, const fs::path& folder, const std::string& note) {
  InstanceLock::Holder holder{.folder = shownPath(folder)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return holder;
  holder.pid = lockHolder(info);
  const auto written = readNote(fd, note);
  const auto believed = [&] {
    if (holder.pid > 0) return written->pid == holder.pid;
    return written->pid != ::getpid() && holdsOpen(written->pid, info);
  };
  if (!written || !believed()) return holder;
  holder.pid = written->pid;
  holder.address = written->address.value_or("");
  holder.starting = !written->address;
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

InstanceLock::InstanceLock(const std::vector<fs::path>& folders, std::string note) {
  struct Opened {
    fs::path folder;
    int fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<Opened> opened;
  const auto closeAll = [&opened] {
    for (const Opened& o : opened) ::close(o.fd);
    opened.clear();
  };
  try {
    for (const fs::path& folder : folders) {
      ensurePrivateFolder(folder);
      // A descriptor of its own (flock holds per open file), never inherited: a program this one
      // starts must not hold the lock past its end.
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) fail("Could not open", shownPath(folder), errno);
      struct stat info {};
      if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("Could not inspect", shownPath(folder), error);
      }
      if (std::any_of(opened.begin(), opened.end(),
                      [&](const Opened& o) { return o.device == info.st_dev && o.inode == info.st_ino; })) {
        ::close(fd);
        continue;
      }
      opened.push_back({folder, fd, info.st_dev, info.st_ino});
    }
  } catch (...) {
    closeAll();
    throw;
  }
  // The same order in every instance, whichever kind each folder is to it: of two starts that
  // share folders, the one that locks the first shared folder gets all it needs.
  std::sort(opened.begin(), opened.end(),
            [](const Opened& a, const Opened& b) { return std::tie(a.device, a.inode) < std::tie(b.device, b.inode); });
  for (const Opened& o : opened) {
    int locked = 0;
    while ((locked = ::flock(o.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) continue;
    const int error = errno;
    if (error == EWOULDBLOCK) other_ = whoHolds(o.fd, o.folder, note);
    const fs::path refused = o.folder;
    closeAll();
    if (error == EWOULDBLOCK) return;
    fail("Could not lock", shownPath(refused), error);
  }
  for (const Opened& o : opened) {
    fds_.push_back(o.fd);
    notes_.push_back(o.folder / note);
  }
  write(std::to_string(::getpid()) + "\n");
}

std::unique_ptr<InstanceLock> InstanceLock::forProgram(std::string_view program, Folder where) {
  const std::string name(program);
  std::unique_ptr<InstanceLock> lock;
  try {
    std::vector<fs::path> folders;
    if (where == Folder::configuration) {
      for (AppFolder kind : {AppFolder::configuration, AppFolder::data, AppFolder::cache, AppFolder::runtime})
        folders.push_back(appFolder(kind));
    } else {
      folders = {appFolder(AppFolder::configuration) / name, appFolder(AppFolder::runtime) / name};
    }
    lock = std::make_unique<InstanceLock>(folders, name + ".instance");
  } catch (const PrivateFolderError& e) {
    say(stderr, "{}: {}\n", name, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    say(stderr,
        "{}: can't make sure it runs only once for this user, as its folders can't be locked ({}). Check that the "
        "folders are yours and can be written, or set XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and "
        "XDG_RUNTIME_DIR to folders of your own, and start it again.\n",
        name, e.what());
    return nullptr;
  }
  if (const auto& other = lock->other()) {
    const std::string who = (other->pid > 0 ? " (process " + std::to_string(other->pid) + ")" : std::string()) +
                            " and holding the folder " + other->folder.string();
    if (!other->address.empty())
      say(stderr, "{}: already running for this user{}; its page is at\n{}\n", name, who, other->address);
    else if (other->starting)
      say(stderr, "{}: already running for this user{}, and still starting; it prints its address when it serves\n",
          name, who);
    else
      say(stderr, "{}: already running for this user{}; {} can't be told\n", name, who,
          other->pid > 0 ? "where its page is" : "which process it is and where its page is");
    say(stderr, "{}: to start it with other options, end that one first\n", name);
    return nullptr;
  }
  // Earlier versions locked a file of this name, which a person could remove while they ran.
  ::unlink((appFolder(AppFolder::configuration) / (name + ".lock")).c_str());
  return lock;
}

InstanceLock::~InstanceLock() {
  for (int fd : fds_) ::close(fd);
}

void InstanceLock::announce(std::string_view address) {
  if (fds_.empty()) return;
  write(std::to_string(::getpid()) + "\n" + std::string(address) + "\n");
}

// Replaced whole: a second start reading meanwhile sees a note before or after, never a mix.
void InstanceLock::write(std::string_view content) {
  for (const fs::path& note : notes_) {
    try {
      writeFileAtomically(note, content, 0600);
    } catch (const std::exception& e) {
      Logger("io.tarnwick.larkspire", "start").warning("Could not note this instance in {}: {}", shownPath(note), e.what());
    }
  }
}

}  // namespace platform
