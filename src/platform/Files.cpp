#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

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

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/tmp";
}

// $NAME when it is an absolute path (the XDG rule), else $HOME/fallback.
fs::path xdgFolder(const char* name, const char* fallback) {
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallback;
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
  if (!parent.empty()) {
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
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string readFile(const fs::path& path) {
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

fs::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
fs::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform
