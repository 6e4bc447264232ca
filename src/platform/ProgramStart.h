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

// One instance of a program per user's folders: a lock on each folder it holds (flock on a
// descriptor of its own), held for the life of the process and gone with it however it ends. A
// folder cannot be removed as a stale lock file can while its program runs, and every folder is
// locked, so neither a second start nor one whose configuration folder was moved away or named
// otherwise (another XDG_CONFIG_HOME) shares a folder with the first. The holder writes its id
// and, once announced, where it serves in a note in each folder ("PROGRAM.instance") for a
// second start to tell.
class InstanceLock {
 public:
  // The instance that holds a lock this one could not take.
  struct Holder {
    std::filesystem::path folder;  // the folder it holds, as a person knows it
    long pid = 0;                  // 0 when it can't be told
    std::string address;           // where its page is; empty when it can't be told
    bool starting = false;         // it has not served yet (its note says so)
  };

  // Takes the lock on each of `folders` (each made, or checked, by ensurePrivateFolder; a folder
  // named twice is locked once), in one order every instance keeps, so two starts never end up
  // with one folder each; or finds who holds one of them (other()), as the lock itself tells
  // (/proc/locks) and the note `note` in that folder confirms: a note is believed only when it
  // names the process that holds the lock, and only an address of the form announce() writes is
  // taken from it. Throws std::runtime_error (a std::system_error for the system's refusals, a
  // PrivateFolderError for a folder that fails the check) when a lock cannot be taken.
  InstanceLock(const std::vector<std::filesystem::path>& folders, std::string note);
  InstanceLock(const std::filesystem::path& folder, std::string note)
      : InstanceLock(std::vector<std::filesystem::path>{folder}, std::move(note)) {}
  ~InstanceLock();

  // Which folders a program locks: the app's four folders themselves, or a folder of the
  // program's own ("larkspire/PROGRAM") in its configuration and runtime folders, for a second
  // program that runs beside the first.
  enum class Folder { configuration, ofItsOwn };

  // For main(), once prepareAppFolders() holds the folders: `program`'s lock. When another
  // instance holds it, says so on standard error with the folder it holds and, when that can be
  // told, its process and where its page is; when it cannot be taken, says why and what to fix,
  // in one line. Either way it gives none, and the program ends with status 1, its folders
  // untouched.
  static std::unique_ptr<InstanceLock> forProgram(std::string_view program, Folder where);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The running instance, when another process holds a lock; none when this one holds them all.
  const std::optional<Holder>& other() const { return other_; }

  // Writes where this instance serves (its page's address), for a second start to show. A
  // failure to write (a full disk) is logged; the lock holds all the same.
  void announce(std::string_view address);

 private:
  void write(std::string_view content);

  std::vector<int> fds_;
  std::vector<std::filesystem::path> notes_;
  std::optional<Holder> other_;
};

}  // namespace platform
