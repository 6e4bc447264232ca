#include "platform/Files.h"

#include "platform/Logger.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A std::system_error keeps the cause, so a caller can tell a full disk from other failures.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless the write got through.
class TemporaryFile {
 public:
  TemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Could not close", path_, errno);
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

// $HOME when it is an absolute path, else the account's home; never a shared folder.
fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // The reentrant lookup: the folders are looked for on any thread.
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  throw PrivateFolderError(
      {}, "There is no home folder to keep the app's files in: HOME is not set and this user (" +
              std::to_string(::getuid()) +
              ") has no home in the account database. Set HOME to a folder of your own (or XDG_CONFIG_HOME, "
              "XDG_DATA_HOME and XDG_CACHE_HOME), and start the app again.");
}

// $NAME when it is an absolute path (the XDG rule), else $HOME/fallback.
fs::path xdgFolder(const char* name, const char* fallback) {
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallback;
}

// The path without "." and ".." steps and without a trailing "/", to compare folders by.
fs::path normalFolder(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Whether `folder` is `root` or lies under it (both normal).
bool within(const fs::path& folder, const fs::path& root) {
  auto [r, f] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  return r == root.end();
}

// The environment variable that moves the app's folder of a kind.
const char* variableOf(AppFolder kind) {
  switch (kind) {
    case AppFolder::configuration: return "XDG_CONFIG_HOME";
    case AppFolder::data: return "XDG_DATA_HOME";
    case AppFolder::cache: return "XDG_CACHE_HOME";
    case AppFolder::runtime: return "XDG_RUNTIME_DIR";
  }
  return "";
}

constexpr AppFolder kAppFolders[] = {AppFolder::configuration, AppFolder::data, AppFolder::cache, AppFolder::runtime};

// The outermost of the app's folders that holds `folder` (normal), if any, with the way to move
// that folder elsewhere.
struct Holder {
  fs::path root;
  std::string elsewhere;  // ", or set XDG_… to a folder of your own"
};
std::optional<Holder> appFolderHolding(const fs::path& folder) {
  std::optional<Holder> holder;
  for (AppFolder kind : kAppFolders) {
    fs::path root;
    try {
      root = normalFolder(appFolder(kind));
    } catch (const PrivateFolderError&) {
      continue;  // no home: no folder of that kind to hold it
    }
    if (!within(folder, root)) continue;
    if (holder && std::distance(holder->root.begin(), holder->root.end()) <= std::distance(root.begin(), root.end()))
      continue;
    holder = Holder{root, std::string(", or set ") + variableOf(kind) + " to a folder of your own"};
  }
  return holder;
}

// Checks one folder that exists (see ensurePrivateFolder); `elsewhere` is how to move it, for one
// of the app's folders themselves; `tighten` makes one others can only read 0700. False when it
// does not exist.
bool checkFolder(const fs::path& folder, const std::string& elsewhere, bool tighten) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    fail("Could not inspect", folder, errno);
  }
  const std::string named = "The folder " + folder.string();
  // The app's own folder is checked at every start; a folder elsewhere or below at its use.
  const std::string again = elsewhere.empty() ? ", and try again." : elsewhere + ", and start the app again.";
  if (S_ISLNK(info.st_mode)) {
    throw PrivateFolderError(folder, named + " is a link, which could lead the app's files into a folder another user "
                                             "controls, so the app does not use it. Remove the link (the app makes a "
                                             "folder of its own there)" + again);
  }
  if (!S_ISDIR(info.st_mode))
    throw PrivateFolderError(folder, named + " is not a folder, so the app can't keep its files there. Move it aside" + again);
  if (info.st_uid != ::getuid()) {
    throw PrivateFolderError(folder, named + " belongs to another user (" + std::to_string(info.st_uid) +
                                         "), who could read or change what the app keeps there, so the app does not "
                                         "use it. Have it moved aside (its owner or an administrator can)" + again);
  }
  // The user's own group (as a umask of 002 leaves it) counts as the user.
  const bool othersWrite = (info.st_mode & 0002) != 0 || ((info.st_mode & 0020) != 0 && info.st_gid != ::getgid());
  if (othersWrite) {
    throw PrivateFolderError(folder, named + " can be written by other users, who could have put files in it, so the app "
                                             "does not use it. Check what it holds and make it yours alone (chmod 700 '" +
                                             folder.string() + "')" + again);
  }
  if (tighten && (info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail("Could not protect", folder, errno);
  return true;
}

// Makes `folder` (0700) or checks the one there.
void makeOrCheckFolder(const fs::path& folder, const std::string& elsewhere) {
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno != EEXIST) fail("Could not create", folder, errno);
  checkFolder(folder, elsewhere, true);
}

// Runs the check on `folder` and, when one of the app's folders holds it, on every folder from
// that one down; `make`: missing ones are made, else the check ends at the first missing one.
void checkFolders(const fs::path& folder, bool make) {
  const fs::path normal = normalFolder(folder);
  const std::optional<Holder> holder = appFolderHolding(normal);
  if (!holder) {
    if (!make) return;
    const fs::path parent = folder.parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) throw std::system_error(ec, "Could not create " + parent.string());
    makeOrCheckFolder(folder, "");
    return;
  }
  // Above the app's folder: the homes, made as the system would.
  if (make && holder->root.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(holder->root.parent_path(), ec);
    if (ec) throw std::system_error(ec, "Could not create " + holder->root.parent_path().string());
  }
  fs::path step = holder->root;
  auto below = normal.begin();
  std::advance(below, std::distance(holder->root.begin(), holder->root.end()));
  for (bool first = true;; first = false) {
    const std::string elsewhere = first ? holder->elsewhere : "";
    if (make)
      makeOrCheckFolder(step, elsewhere);
    else if (!checkFolder(step, elsewhere, false))
      return;
    if (below == normal.end()) return;
    step /= *below++;
  }
}

}  // namespace

fs::path temporarySibling(const fs::path& path) {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long salt = std::random_device{}();
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(salt % 100000) + "-" + std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (path.filename().empty()) throw std::runtime_error("Not a file path: " + path.string());
  const fs::path parent = path.parent_path();
  if (!parent.empty() && appFolderHolding(normalFolder(parent))) {
    ensurePrivateFolder(parent);
  } else if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw std::system_error(ec, "Could not create " + parent.string());
  }
  const fs::path temporary = temporarySibling(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("Could not create", temporary, errno);
  TemporaryFile file(temporary, fd);
  // The requested mode exactly, whatever the umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("Could not set the mode of", temporary, errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not write", temporary, errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("Could not flush", temporary, errno);
  file.close();
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Could not replace", path, errno);
  file.keep();
  // Make the rename itself durable; a failure here leaves the new file in place, so it is not
  // reported.
  syncFolder(parent.empty() ? fs::path(".") : parent);
}

bool syncFolder(const fs::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

void syncFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("Could not open", file, errno);
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) fail("Could not flush", file, error);
}

void renameDurably(const fs::path& source, const fs::path& destination) {
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Could not move " + source.string());
  }
  const fs::path folder = destination.parent_path();
  syncFolder(folder.empty() ? fs::path(".") : folder);
  if (source.parent_path() != folder) syncFolder(source.parent_path().empty() ? fs::path(".") : source.parent_path());
}

bool processHasEnded(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return false;
  // EPERM: the number now belongs to another user's process, so the writer is gone.
  return errno == ESRCH || errno == EPERM;
}

std::optional<long> processIdIn(std::string_view text) {
  long pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '-') return std::nullopt;
  return pid;
}

namespace {

// The writer's process id in a name temporarySibling made: ".<name>.tmp-<pid>-…".
std::optional<long> temporaryWriter(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  const std::size_t at = name.rfind(marker);
  if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at == 0) return std::nullopt;
  return processIdIn(name.substr(at + marker.size()));
}

}  // namespace

std::size_t sweepTemporarySiblings(const fs::path& folder, int depth) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth > 0) removed += sweepTemporarySiblings(it->path(), depth - 1);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    auto writer = temporaryWriter(it->path().filename().string());
    if (writer && processHasEnded(*writer) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0077) == 0;
}

void ensurePrivateFolder(const fs::path& folder) { checkFolders(folder, true); }

std::string readFile(const fs::path& path) {
  if (path.has_parent_path()) checkFolders(path.parent_path(), false);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("Could not open", path, errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fail("Could not read", path, error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void prepareAppFolders() {
  static const Logger log("io.tarnwick.larkspire", "files");
  ::umask(077);
  for (AppFolder kind : kAppFolders) {
    const fs::path folder = appFolder(kind);
    try {
      ensurePrivateFolder(folder);
    } catch (const PrivateFolderError&) {
      throw;
    } catch (const std::exception& e) {
      log.error("The app's folder can't be made: {}", e.what());
      continue;
    }
    // Deep enough for the keychain's items and the model cache's registry and artifacts.
    if (std::size_t swept = sweepTemporarySiblings(folder, 4)) {
      log.info("Removed {} temporary file{} that interrupted writes left in {}", swept, swept == 1 ? "" : "s", folder.string());
    }
  }
}

fs::path appFolder(AppFolder kind) {
  switch (kind) {
    case AppFolder::configuration: return configHome() / "larkspire";
    case AppFolder::data: return dataHome() / "larkspire";
    case AppFolder::cache: return cacheHome() / "larkspire";
    case AppFolder::runtime:
      if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return fs::path(runtime) / "larkspire";
      return cacheHome() / "larkspire" / "run";
  }
  throw std::invalid_argument("not one of the app's folders");
}

fs::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
fs::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform
