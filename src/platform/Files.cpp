#include "platform/Files.h"

#include "platform/Logger.h"
#include "platform/SaveFailure.h"
#include "platform/TestPause.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A std::system_error keeps the cause, so a caller can tell a full disk from other failures.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + shownPath(path));
}

// A descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// A temporary file in a folder (a descriptor): closed, and removed unless the write got through.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string name, fs::path shown, int fd)
      : folder_(folder), name_(std::move(name)), shown_(std::move(shown)), fd_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Could not close", shown_, errno);
  }
  void keep() { kept_ = true; }

 private:
  int folder_;
  std::string name_;
  fs::path shown_;
  int fd_;
  bool kept_ = false;
};

// $HOME when it is a full path, else the account's home; never a shared folder.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (home != nullptr && home[0] != '\0') {
    throw PrivateFolderError(
        {}, std::string("HOME is \"") + home +
                "\", which is not a full path (one that starts with /), so the app can't tell where to keep its "
                "files. Set HOME to the full path of a folder of your own (or XDG_CONFIG_HOME, XDG_DATA_HOME and "
                "XDG_CACHE_HOME), and start the app again.");
  }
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

// The steps of `folder` below `root` (which holds it; both normal).
std::vector<std::string> stepsBelow(const fs::path& folder, const fs::path& root) {
  auto below = folder.begin();
  std::advance(below, std::distance(root.begin(), root.end()));
  std::vector<std::string> steps;
  for (; below != folder.end(); ++below) steps.push_back(below->string());
  return steps;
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

// The runtime folder lives in the cache folder ("larkspire/run") when XDG_RUNTIME_DIR is unset.
bool runtimeInCache() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime == nullptr || runtime[0] != '/';
}

// Where the app's folder of a kind is by name, as the environment says (normal).
fs::path namedAppFolder(AppFolder kind) {
  switch (kind) {
    case AppFolder::configuration: return normalFolder(configHome() / "larkspire");
    case AppFolder::data: return normalFolder(dataHome() / "larkspire");
    case AppFolder::cache: return normalFolder(cacheHome() / "larkspire");
    case AppFolder::runtime:
      if (!runtimeInCache()) return normalFolder(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "larkspire");
      return normalFolder(cacheHome() / "larkspire" / "run");
  }
  throw std::invalid_argument("not one of the app's folders");
}

// How to move the app's folder of a kind elsewhere: its variable, or HOME while that is unset.
std::string elsewhereOf(AppFolder kind) {
  const char* value = std::getenv(variableOf(kind));
  const bool given = value != nullptr && value[0] == '/';
  return std::string(", or set ") + (given || kind == AppFolder::runtime ? "" : "HOME (or ") + variableOf(kind) +
         (given || kind == AppFolder::runtime ? "" : ")") + " to a folder of your own";
}

// What prepareAppFolders() holds of one of the app's folders, for the process's life.
struct HeldFolder {
  fs::path named;    // its own path (normal)
  fs::path through;  // "/proc/self/fd/N"
  int fd = -1;
};

struct HeldFolders {
  std::mutex mutex;
  std::optional<HeldFolder> folders[std::size(kAppFolders)];
};
HeldFolders& held() {
  static HeldFolders folders;
  return folders;
}

// The held folder whose path through its descriptor `path` (normal) lies in, if any.
std::optional<HeldFolder> heldHolding(const fs::path& path) {
  std::lock_guard lock(held().mutex);
  for (const auto& folder : held().folders)
    if (folder && within(path, folder->through)) return folder;
  return std::nullopt;
}

// Whether group `gid` has a member other than this user, as the account database says: the
// members it lists and every user whose primary group it is. Root counts as no other (it may
// change any folder anyway); a member the database cannot name, or a database that cannot be
// read, counts as another.
bool groupHasAnotherMember(gid_t gid) {
  const uid_t self = ::getuid();
  const auto another = [self](uid_t uid) { return uid != self && uid != 0; };
  std::vector<char> buffer(1 << 16);
  group entry{};
  group* found = nullptr;
  int error = 0;
  while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 24))
    buffer.resize(buffer.size() * 2);
  if (error != 0) return true;
  std::vector<char> userBuffer(1 << 16);
  passwd user{};
  passwd* known = nullptr;
  for (char** name = found != nullptr ? found->gr_mem : nullptr; name != nullptr && *name != nullptr; ++name) {
    if (::getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(), &known) != 0 || known == nullptr ||
        another(known->pw_uid))
      return true;
  }
  // The walk's place in the database is the process's own.
  static std::mutex walk;
  std::lock_guard lock(walk);
  ::setpwent();
  bool anotherFound = false;
  for (;;) {
    const int step = ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &known);
    if (step == ENOENT) break;
    if (step != 0 || known == nullptr || (known->pw_gid == gid && another(known->pw_uid))) {
      anotherFound = true;
      break;
    }
  }
  ::endpwent();
  return anotherFound;
}

// Any user, or a group with another member (a group of the user's alone, as a umask of 002 with
// a group of one's own leaves it, counts as the user), as OpenSSH's strict modes take it.
bool othersMayWrite(const struct stat& info) {
  return (info.st_mode & 0002) != 0 || ((info.st_mode & 0020) != 0 && groupHasAnotherMember(info.st_gid));
}

// The words that end each refusal: how to move one of the app's own folders elsewhere (its
// `elsewhere`, for the folder itself and the folders on the way to it), else to try again.
std::string again(const std::string& elsewhere) {
  return elsewhere.empty() ? ", and try again." : elsewhere + ", and start the app again.";
}

[[noreturn]] void refuseLink(const fs::path& folder, const std::string& elsewhere) {
  throw PrivateFolderError(folder, "The folder " + folder.string() +
                                       " is a link, which could lead the app's files into a folder another user "
                                       "controls, so the app does not use it. Remove the link (the app makes a "
                                       "folder of its own there)" + again(elsewhere));
}
[[noreturn]] void refuseNotAFolder(const fs::path& folder, const std::string& elsewhere) {
  throw PrivateFolderError(folder, "The folder " + folder.string() +
                                       " is not a folder, so the app can't keep its files there. Move it aside" +
                                       again(elsewhere));
}
[[noreturn]] void refuseOwner(const fs::path& folder, uid_t owner, const std::string& elsewhere) {
  throw PrivateFolderError(folder, "The folder " + folder.string() + " belongs to another user (" +
                                       std::to_string(owner) +
                                       "), who could read or change what the app keeps there, so the app does not "
                                       "use it. Have it moved aside (its owner or an administrator can)" +
                                       again(elsewhere));
}
[[noreturn]] void refuseWritable(const fs::path& folder, const std::string& elsewhere) {
  throw PrivateFolderError(folder, "The folder " + folder.string() +
                                       " can be written by other users, who could have put files in it, so the app "
                                       "does not use it. Check what it holds and make it yours alone (chmod 700 '" +
                                       folder.string() + "')" + again(elsewhere));
}

// A folder on the way to the app's folder `appFolder`: root's or the user's, and writable by no
// one else unless it is sticky (where only an entry's owner may move it), so no other user can
// move the app's folder away or put another in its place.
void checkOnTheWay(const struct stat& info, const fs::path& folder, const fs::path& appFolder,
                   const std::string& elsewhere) {
  const std::string named = "The folder " + folder.string() + ", which holds the app's folder " + appFolder.string();
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    throw PrivateFolderError(folder, named + ", belongs to another user (" + std::to_string(info.st_uid) +
                                         "), who could move the app's folder away or put another in its place, so "
                                         "the app does not use it. Have it moved aside (its owner or an "
                                         "administrator can)" + again(elsewhere));
  }
  if (othersMayWrite(info) && (info.st_mode & S_ISVTX) == 0) {
    throw PrivateFolderError(folder, named + ", can be written by other users, who could move the app's folder "
                                             "away or put another in its place, so the app does not use it. Make it "
                                             "writable by you alone (chmod go-w '" + folder.string() +
                                             "') or sticky, as /tmp is (chmod +t '" + folder.string() + "')" +
                                             again(elsewhere));
  }
}

// Opens `path` (absolute, normal), a folder on the way to the app's folder `appFolder`, from
// "/": each step from the descriptor of the one before, each checked (checkOnTheWay). A link on
// the way is followed only when root or the user made it. `make`: a missing step is made
// (0700); else a missing one throws ENOENT.
Descriptor openOnTheWay(const fs::path& path, bool make, const fs::path& appFolder, const std::string& elsewhere) {
  std::deque<std::string> steps;
  for (const auto& step : path.relative_path()) steps.push_back(step.string());
  fs::path at = "/";
  Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) fail("Could not open", at, errno);
  auto check = [&](const Descriptor& folder) {
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) fail("Could not inspect", at, errno);
    checkOnTheWay(info, at, appFolder, elsewhere);
  };
  check(current);
  int links = 0;
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    if (step.empty() || step == ".") continue;
    const fs::path next = step == ".." ? at.parent_path() : at / step;
    struct stat info {};
    if (step != ".." && ::fstatat(current.get(), step.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !make) fail("Could not open", next, errno);
      if (::mkdirat(current.get(), step.c_str(), 0700) != 0 && errno != EEXIST) fail("Could not create", next, errno);
      steps.push_front(step);
      continue;
    }
    if (step != ".." && S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0 && info.st_uid != ::getuid()) {
        throw PrivateFolderError(next, "The folder " + next.string() + ", on the way to the app's folder " +
                                           appFolder.string() + ", is a link another user (" +
                                           std::to_string(info.st_uid) +
                                           ") made, which could lead the app's files into a folder they control, so "
                                           "the app does not use it. Have the link removed" + again(elsewhere));
      }
      if (++links > 40) fail("Could not open", next, ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(current.get(), step.c_str(), target.data(), target.size());
      if (length < 0) fail("Could not read the link", next, errno);
      target.resize(static_cast<std::size_t>(length));
      const fs::path leads(target);
      std::vector<std::string> more;
      for (const auto& part : leads.relative_path()) more.push_back(part.string());
      steps.insert(steps.begin(), more.begin(), more.end());
      if (leads.is_absolute()) {
        at = "/";
        current = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) fail("Could not open", at, errno);
      }
      continue;
    }
    Descriptor folder(::openat(current.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) fail("Could not open", next, errno);
    at = next;
    check(folder);
    current = std::move(folder);
  }
  return current;
}

// How a private folder is used: checked only (to read in it), or made when missing and made
// 0700 when others may read it (to write in it).
enum class Use { read, write };

// Opens the folder `name` in `parent` (a descriptor) as one the app keeps its files in (see
// ensurePrivateFolder); `shown` is its path for the messages, `elsewhere` how to move one of the
// app's own folders. None (errno ENOENT) when it is missing and only read.
Descriptor openPrivate(int parent, const std::string& name, const fs::path& shown, const std::string& elsewhere, Use use) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) {
      struct stat info {};
      if (::fstat(folder.get(), &info) != 0) fail("Could not inspect", shown, errno);
      if (info.st_uid != ::getuid()) refuseOwner(shown, info.st_uid, elsewhere);
      if (othersMayWrite(info)) refuseWritable(shown, elsewhere);
      if (use == Use::write && (info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        fail("Could not protect", shown, errno);
      return folder;
    }
    const int error = errno;
    if (error == ENOENT) {
      if (use == Use::read) {
        errno = ENOENT;
        return {};
      }
      if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) fail("Could not create", shown, errno);
      continue;
    }
    // What stands there is not a folder the app can open: say what it is.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail("Could not open", shown, error);
    if (S_ISLNK(info.st_mode)) refuseLink(shown, elsewhere);
    if (!S_ISDIR(info.st_mode)) refuseNotAFolder(shown, elsewhere);
    if (info.st_uid != ::getuid()) refuseOwner(shown, info.st_uid, elsewhere);
    if (error != EACCES || use == Use::read) fail("Could not open", shown, error);
    // A folder of the user's own that even the user may not read (mode 000): made 0700 again,
    // through a descriptor of that folder, not its name.
    Descriptor bare(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen {};
    if (!bare || ::fstat(bare.get(), &seen) != 0) fail("Could not open", shown, error);
    if (seen.st_uid != ::getuid()) refuseOwner(shown, seen.st_uid, elsewhere);
    if (othersMayWrite(seen)) refuseWritable(shown, elsewhere);
    const std::string through = "/proc/self/fd/" + std::to_string(bare.get());
    if (::chmod(through.c_str(), 0700) != 0) fail("Could not protect", shown, errno);
  }
  fail("Could not open", shown, ELOOP);
}

// Opens the app's folder of `kind` by its name, as prepareAppFolders() does: every folder on the
// way from "/" checked and the folder itself private. None when it is missing and only read.
Descriptor openAppFolderByName(AppFolder kind, Use use) {
  const fs::path named = namedAppFolder(kind);
  const std::string elsewhere = elsewhereOf(kind);
  if (kind == AppFolder::runtime && runtimeInCache()) {
    Descriptor cache = openAppFolderByName(AppFolder::cache, use);
    if (!cache) return {};
    return openPrivate(cache.get(), "run", named, elsewhere, use);
  }
  Descriptor home;
  try {
    home = openOnTheWay(named.parent_path(), use == Use::write, named, elsewhere);
  } catch (const std::system_error& e) {
    if (use == Use::read && e.code() == std::errc::no_such_file_or_directory) return {};
    throw;
  }
  return openPrivate(home.get(), named.filename().string(), named, elsewhere, use);
}

// The app's folder of a kind that holds `folder` (normal) by its name, if any: the outermost one,
// the cache's when the runtime folder lies in it.
std::optional<AppFolder> appFolderNamed(const fs::path& folder) {
  std::optional<AppFolder> found;
  std::size_t depth = 0;
  for (AppFolder kind : kAppFolders) {
    fs::path root;
    try {
      root = namedAppFolder(kind);
    } catch (const PrivateFolderError&) {
      continue;  // no home: no folder of that kind to hold it
    }
    const auto steps = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (within(folder, root) && (!found || steps < depth)) {
      found = kind;
      depth = steps;
    }
  }
  return found;
}

// Opens `folder` for `use`, checked as ensurePrivateFolder says, each step from the descriptor of
// the one before; none (errno ENOENT) when a step is missing and only read. Outside the app's
// folders nothing above `folder` is checked, and the folder itself only when `privateOutside`
// (made with its parents when written to).
Descriptor openFolder(const fs::path& folder, Use use, bool privateOutside) {
  const fs::path normal = normalFolder(folder);
  Descriptor current;
  fs::path root;
  if (auto heldFolder = heldHolding(normal)) {
    current = Descriptor(::fcntl(heldFolder->fd, F_DUPFD_CLOEXEC, 0));
    if (!current) fail("Could not open", heldFolder->named, errno);
    root = heldFolder->through;
  } else if (auto kind = appFolderNamed(normal)) {
    current = openAppFolderByName(*kind, use);
    if (!current) return {};
    root = namedAppFolder(*kind);
  } else {
    if (use == Use::write) {
      std::error_code ec;
      fs::create_directories(privateOutside && normal.has_parent_path() ? normal.parent_path() : normal, ec);
      if (ec) throw std::system_error(ec, "Could not create " + folder.string());
    }
    if (!privateOutside || !normal.has_filename() || !normal.has_parent_path()) {
      Descriptor plain(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!plain) fail("Could not open", folder, errno);
      return plain;
    }
    Descriptor above(::open(normal.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above) fail("Could not open", normal.parent_path(), errno);
    return openPrivate(above.get(), normal.filename().string(), normal, "", use);
  }
  fs::path at = root;
  for (const std::string& step : stepsBelow(normal, root)) {
    at /= step;
    current = openPrivate(current.get(), step, fs::path(shownPath(at)), "", use);
    if (!current) return {};
  }
  return current;
}

// Where a file is written or read: its folder, opened for `use`, and its name.
struct FileIn {
  Descriptor folder;
  std::string name;
};
FileIn fileIn(const fs::path& path, Use use) {
  if (!path.has_filename()) throw std::runtime_error("Not a file path: " + shownPath(path));
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return {openFolder(parent, use, false), path.filename().string()};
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
  FileIn file = fileIn(path, Use::write);
  const fs::path temporary = temporarySibling(path);
  const std::string temporaryName = temporary.filename().string();
  int fd = ::openat(file.folder.get(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("Could not create", temporary, errno);
  TemporaryFile written(file.folder.get(), temporaryName, temporary, fd);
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
  written.close();
  if (::renameat(file.folder.get(), temporaryName.c_str(), file.folder.get(), file.name.c_str()) != 0)
    fail("Could not replace", path, errno);
  written.keep();
  // Make the rename itself durable; a failure here leaves the new file in place, so it is not
  // reported.
  ::fsync(file.folder.get());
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
  const fs::path normal = normalFolder(folder);
  struct stat info {};
  if (auto heldFolder = heldHolding(normal); heldFolder && normal == heldFolder->through) {
    if (::fstat(heldFolder->fd, &info) != 0) return false;
  } else if (::lstat(folder.c_str(), &info) != 0) {
    return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

void ensurePrivateFolder(const fs::path& folder) { openFolder(folder, Use::write, true); }

namespace {

// What readFile() refuses that the system has no code for.
class FileErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int) const override { return "it is not a regular file"; }
};

// `info` is what readFile() reads: a regular file no larger than maxReadBytes.
void checkReadable(const struct stat& info, const fs::path& path) {
  if (S_ISDIR(info.st_mode)) fail("Could not read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw std::system_error(notAFile(), "Could not read " + shownPath(path));
  if (static_cast<std::uintmax_t>(info.st_size) > maxReadBytes) fail("Could not read", path, EFBIG);
}

}  // namespace

std::error_code notAFile() {
  static const FileErrors category;
  return {1, category};
}

std::string readFile(const fs::path& path) {
  FileIn file = fileIn(path, Use::read);
  if (!file.folder) fail("Could not open", path, ENOENT);
  // Looked at before it is opened for reading (O_PATH reads nothing and waits for nothing): an
  // open of a pipe waits for a writer, and one of a device may act on it. A link is followed.
  Descriptor found(::openat(file.folder.get(), file.name.c_str(), O_PATH | O_CLOEXEC));
  if (!found) fail("Could not open", path, errno);
  struct stat looked {};
  if (::fstat(found.get(), &looked) != 0) fail("Could not inspect", path, errno);
  checkReadable(looked, path);
  // Opened again by its name, so it may have been replaced since: it must be the file looked at.
  // O_NONBLOCK, so that even then a pipe does not hold the open.
  Descriptor fd(::openat(file.folder.get(), file.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) fail("Could not open", path, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail("Could not inspect", path, errno);
  checkReadable(opened, path);
  if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) fail("Could not read", path, EAGAIN);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the bound tells a file that grew beyond it while it was read.
    const std::size_t room = std::min(sizeof buffer, maxReadBytes + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buffer, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not read", path, errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > maxReadBytes) fail("Could not read", path, EFBIG);
  }
  return bytes;
}

std::optional<fs::path> keepAside(const fs::path& path) {
  FileIn file = fileIn(path, Use::write);
  struct stat info {};
  if (::fstatat(file.folder.get(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("Could not inspect", path, errno);
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file.name + ".unreadable-" + stamp;
  const int folder = file.folder.get();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(folder, file.name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(folder);
      return path.parent_path() / name;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL) fail("Could not keep aside", path, errno);
    // A file system without the no-replace rename: a second name, which never replaces either,
    // keeps the bytes whatever then takes the first.
    if (::linkat(folder, file.name.c_str(), folder, name.c_str(), 0) == 0) {
      ::unlinkat(folder, file.name.c_str(), 0);
      ::fsync(folder);
      return path.parent_path() / name;
    }
    if (errno != EEXIST) fail("Could not keep aside", path, errno);
  }
  fail("Could not keep aside", path, EEXIST);
}

std::optional<fs::path> keepAsideAndSay(const fs::path& path, std::string_view what, std::string_view why,
                                        std::string_view then) {
  static const Logger log("io.tarnwick.larkspire", "files");
  auto kept = keepAside(path);
  if (kept) log.error("{} {} can't be read ({}), so it is kept as {}; {}.", what, shownPath(path), why, shownPath(*kept), then);
  return kept;
}

bool isMissingFile(const std::system_error& error) {
  return error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// Why one of the app's folders can't be used, in the person's words, from the system's refusal.
PrivateFolderError unusable(const fs::path& folder, AppFolder kind, const std::system_error& error) {
  const std::string variable = variableOf(kind);
  if (isDiskFull(error)) {
    return PrivateFolderError(folder, "There is no room left on the disk to make the folder " + folder.string() +
                                          ", where the app keeps its files. Make some room, or set " + variable +
                                          " to a folder of your own on another disk, and start the app again.");
  }
  std::string elsewhere = elsewhereOf(kind).substr(std::string(", or set ").size());
  return PrivateFolderError(folder, "The app's folder " + folder.string() + " can't be made or opened (" +
                                        error.code().message() + "), so the app can't keep its files there. Set " +
                                        elsewhere + ", and start the app again.");
}

// Opens the app's folder of `kind` as prepareAppFolders() does, the runtime folder from the
// cache folder's descriptor when it lies in it.
Descriptor openAppFolderToHold(AppFolder kind, const std::optional<HeldFolder> (&fresh)[std::size(kAppFolders)]) {
  const fs::path named = namedAppFolder(kind);
  try {
    if (kind == AppFolder::runtime && runtimeInCache()) {
      const auto& cache = fresh[static_cast<std::size_t>(AppFolder::cache)];
      return openPrivate(cache->fd, "run", named, elsewhereOf(kind), Use::write);
    }
    return openAppFolderByName(kind, Use::write);
  } catch (const PrivateFolderError&) {
    throw;
  } catch (const std::system_error& e) {
    throw unusable(named, kind, e);
  }
}

bool sameFile(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

void prepareAppFolders() {
  static const Logger log("io.tarnwick.larkspire", "files");
  ::umask(077);
  std::optional<HeldFolder> fresh[std::size(kAppFolders)];
  for (AppFolder kind : kAppFolders) {
    const fs::path named = namedAppFolder(kind);
    Descriptor folder = openAppFolderToHold(kind, fresh);
    const auto index = static_cast<std::size_t>(kind);
    {
      // One already held for the same folder stays: paths through it may be in use.
      std::lock_guard lock(held().mutex);
      const auto& before = held().folders[index];
      if (before && before->named == named && sameFile(before->fd, folder.get())) {
        fresh[index] = before;
        continue;
      }
    }
    const int fd = folder.release();
    fresh[index] = HeldFolder{named, "/proc/self/fd/" + std::to_string(fd), fd};
    // The kernel follows that path from the descriptor; without /proc it leads nowhere.
    Descriptor check(::open(fresh[index]->through.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!check || !sameFile(check.get(), fd)) {
      throw PrivateFolderError(named, "The app reaches its folder " + named.string() +
                                          " through /proc/self/fd, which is not there (/proc is not mounted), so it "
                                          "can't keep its files safely. Mount /proc, and start the app again.");
    }
  }
  {
    // A folder held before for another name stays open: paths through it may still be in use.
    std::lock_guard lock(held().mutex);
    for (std::size_t i = 0; i < std::size(kAppFolders); ++i) held().folders[i] = fresh[i];
  }
  for (const auto& folder : fresh) {
    // Deep enough for the keychain's items and the model cache's registry and artifacts.
    if (std::size_t swept = sweepTemporarySiblings(folder->through, 4)) {
      log.info("Removed {} temporary file{} that interrupted writes left in {}", swept, swept == 1 ? "" : "s",
               folder->named.string());
    }
  }
  // A test of what a swap of a folder's name does once the folder is held makes the program
  // wait here, between the check and the first use.
  pauseForTest("LARKSPIRE_TEST_PAUSE_AFTER_FOLDERS");
}

fs::path appFolder(AppFolder kind) {
  const fs::path named = namedAppFolder(kind);
  std::lock_guard lock(held().mutex);
  const auto& folder = held().folders[static_cast<std::size_t>(kind)];
  return folder && folder->named == named ? folder->through : named;
}

int heldAppFolder(AppFolder kind) {
  std::lock_guard lock(held().mutex);
  const auto& folder = held().folders[static_cast<std::size_t>(kind)];
  return folder ? folder->fd : -1;
}

std::vector<int> heldFolderDescriptors() {
  std::vector<int> fds;
  std::lock_guard lock(held().mutex);
  for (const auto& folder : held().folders)
    if (folder) fds.push_back(folder->fd);
  return fds;
}

std::string shownPath(const fs::path& path) {
  const fs::path normal = normalFolder(path);
  if (auto folder = heldHolding(normal)) {
    fs::path shown = folder->named;
    for (const std::string& step : stepsBelow(normal, folder->through)) shown /= step;
    return shown.string();
  }
  return path.string();
}

fs::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
fs::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform
