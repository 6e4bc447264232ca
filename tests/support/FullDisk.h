#pragma once
// A folder on a small file system of its own that a test can fill, so every write there fails
// as on a full disk (ENOSPC): a tmpfs mounted in a mount namespace this process makes for
// itself, so nothing outside sees it and it goes with the process (and with the programs it
// starts, which share it). Needs the right to mount (root, as in CI) and a process with one
// thread; without either, unavailable() says why and the test skips.
#include "support/TempFolder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FullDisk {
 public:
  explicit FullDisk(std::size_t bytes = 1 << 20) {
    if (auto why = ownMountNamespace()) {
      unavailable_ = *why;
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      unavailable_ = std::string("cannot mount a small file system to fill: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Why there is no such folder here; none when there is.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return folder_ / child; }
  const TempFolder& folder() const { return folder_; }

  // Takes all the room that is left, so that any further write fails with ENOSPC.
  void fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(65536, 'x');
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    ::close(fd);
  }
  // Gives the room back.
  void makeRoom() { ::unlink(filler().c_str()); }

 private:
  std::filesystem::path filler() const { return folder_ / ".filler"; }

  // Once per process: a mount namespace of its own, whose mounts do not reach the machine's.
  static std::optional<std::string> ownMountNamespace() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
      if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace (needs root and one thread): ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
      return std::nullopt;
    }();
    return why;
  }

  TempFolder folder_{"larkspire-full-disk"};
  std::optional<std::string> unavailable_;
  bool mounted_ = false;
};

}  // namespace testing_support

// Skips the test where no full disk can be made, saying why.
#define SKIP_WITHOUT_FULL_DISK(disk) \
  if (const auto& why = (disk).unavailable()) GTEST_SKIP() << *why
