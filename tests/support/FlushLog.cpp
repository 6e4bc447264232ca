/*
 * Stands in for fsync: each call is logged by record, then carried out by the raw system call. The
 * log is shared under a mutex; a test empties it with take and hands the result to flushedInPlace.
 */
#include "support/FlushLog.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace testing_support::flushes {

namespace {

std::mutex mutex;
std::vector<Flush> recorded;

void record(int fd) {
  Flush flush;
  std::error_code ec;
  // The kernel's link gives the path at this moment, so a file flushed before its rename is logged
  // under its temporary name.
  flush.path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  struct stat info {};
  flush.folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (flush.folder) {
    for (std::filesystem::directory_iterator it(flush.path, ec), end; !ec && it != end; it.increment(ec)) {
      flush.names.push_back(it->path().filename().string());
    }
  }
  std::lock_guard lock(mutex);
  recorded.push_back(std::move(flush));
}

}  // namespace

std::vector<Flush> take() {
  std::lock_guard lock(mutex);
  return std::exchange(recorded, {});
}

bool flushedInPlace(const std::vector<Flush>& log, const std::filesystem::path& file) {
  const std::filesystem::path place = std::filesystem::weakly_canonical(file);
  const std::filesystem::path folder = place.parent_path();
  // The bytes, under the file's name or a temporary one beside it, then the folder holding it.
  auto bytes = std::find_if(log.begin(), log.end(), [&](const Flush& f) { return !f.folder && f.path.parent_path() == folder; });
  // Starting at bytes + 1 enforces the order: a folder flush logged before the bytes does not
  // count.
  return bytes != log.end() && std::any_of(bytes + 1, log.end(), [&](const Flush& f) {
           return f.folder && f.path == folder &&
                  std::find(f.names.begin(), f.names.end(), place.filename().string()) != f.names.end();
         });
}

}  // namespace testing_support::flushes

// In place of the C library's: records, then flushes.
extern "C" int fsync(int fd) {
  testing_support::flushes::record(fd);
  // Calling fsync by name here would come back to this function without end.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
