#pragma once
// What the app's programs do as they start, before anything else: standard streams that are
// really there, and one running instance per user's folders.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed (a program
// started with `>&-` or `2>&-`), so the first files and sockets the program opens never take
// their places and what it prints goes nowhere rather than into them. Call it first in main().
void openMissingStandardStreams();

// The signals by which a person ends a program (SIGINT, SIGTERM, and SIGHUP when its terminal
// closes), less those it was started with ignored: a program started under nohup (SIGHUP
// ignored), or as a background job of a shell without job control (SIGINT ignored), keeps
// ignoring them, as Unix programs do. Call it before anything changes how they are handled.
std::vector<int> terminationSignals();

// One instance of a program per user's folders: a lock on a folder (flock on a descriptor of its
// own), held for the life of the process and gone with it however it ends. A folder cannot be
// removed as a stale lock file can while its program runs, so a second start is refused for as
// long as the first runs. The holder writes its id and, once announced, where it serves in a
// note in that folder ("PROGRAM.instance") for a second start to tell.
class InstanceLock {
 public:
  // The instance that holds the lock.
  struct Holder {
    long pid = 0;         // 0 when it has not written it yet
    std::string address;  // empty while it starts
  };

  // Takes the lock on `folder` (made, or checked, by ensurePrivateFolder), or finds who holds it
  // (other()), from its note `note` in it. Throws std::runtime_error (a std::system_error for
  // the system's refusals, a PrivateFolderError for a folder that fails the check) when the lock
  // cannot be taken.
  InstanceLock(const std::filesystem::path& folder, std::string note);
  ~InstanceLock();

  // Which folder a program locks: the app's configuration folder itself, or a folder of the
  // program's own in it ("larkspire/PROGRAM"), for a second program that runs beside the first.
  enum class Folder { configuration, ofItsOwn };

  // For main(), once prepareAppFolders() holds the folders: `program`'s lock. When another
  // instance holds it, says so on standard error with where that one's page is; when it cannot
  // be taken, says why and what to fix, in one line. Either way it gives none, and the program
  // ends with status 1, its folders untouched.
  static std::unique_ptr<InstanceLock> forProgram(std::string_view program, Folder where);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The running instance, when another process holds the lock; none when this one does.
  const std::optional<Holder>& other() const { return other_; }

  // Writes where this instance serves (its page's address), for a second start to show. A
  // failure to write (a full disk) is logged; the lock holds all the same.
  void announce(std::string_view address);

 private:
  void write(std::string_view content);

  int fd_ = -1;
  std::filesystem::path note_;
  std::optional<Holder> other_;
};

}  // namespace platform
