/*
 * Maps a regular file read-only and closes the descriptor at once, since a mapping outlives it.
 * The pointer and the size are the whole state, and null with 0 means that nothing is mapped.
 * Moves hand the pair over and reset the source, so each mapping is unmapped once.
 */
#include "TorvaneONNX/MappedFile.h"

#include "platform/Files.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvane::onnx {

namespace {
// Reads errno, so it has to be called before another system call can change it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + platform::shownPath(path));
}
}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the cause is kept across it. The descriptor is closed by hand
    // on each failure path, because the destructor does not run when a constructor throws.
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail("cannot read", path);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // fstat succeeded and left no error to report, so one is set here.
    errno = EINVAL;
    fail("not a regular file:", path);
  }
  if (info.st_size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      fail("cannot map", path);
    }
    data_ = static_cast<const std::uint8_t*>(mapped);
    size_ = static_cast<std::size_t>(info.st_size);
  }
  ::close(fd);
}

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, self-assignment would unmap the file and leave the object empty.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::release() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace torvane::onnx
