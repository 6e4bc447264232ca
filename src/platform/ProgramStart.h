#pragma once
// What the app's programs do as they start, before anything else: standard streams that are
// really there, and one running instance per user's folders.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed (a program
// started with `>&-` or `2>&-`), so the first files and sockets the program opens never take
// their places and what it prints goes nowhere rather than into them. Call it first in main().
void openMissingStandardStreams();

// One instance of a program per user's folders: a lock on `file` (mode 0600, in a folder only
// its user can use, made private when it is not yet), held for the life of the process, with
// the process's id and, once announced, where it serves written in it for a second start to
// tell. The lock goes with the process however it ends.
class InstanceLock {
 public:
  // The instance that holds the lock.
  struct Holder {
    long pid = 0;         // 0 when it has not written it yet
    std::string address;  // empty while it starts
  };

  // Takes the lock, or finds who holds it (other()). Throws std::runtime_error (a
  // std::system_error for the system's refusals) when the file cannot be made or locked: a
  // folder another user could write, a home that cannot be written.
  explicit InstanceLock(const std::filesystem::path& file);
  ~InstanceLock();

  // For main(): `program`'s lock, "larkspire/PROGRAM.lock" in the user's configuration folder.
  // When another instance holds it, says so on standard error with where that one's page is and
  // gives none: the program then ends with status 1, its folders untouched. When it cannot be
  // taken at all, says why and gives a lock that holds nothing, and the program goes on.
  static std::unique_ptr<InstanceLock> forProgram(std::string_view program);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The running instance, when another process holds the lock; none when this one does.
  const std::optional<Holder>& other() const { return other_; }

  // Writes where this instance serves (its page's address), for a second start to show. A
  // failure to write (a full disk) is logged; the lock holds all the same.
  void announce(std::string_view address);

 private:
  InstanceLock() = default;
  void write(std::string_view content);

  int fd_ = -1;
  std::optional<Holder> other_;
};

}  // namespace platform
