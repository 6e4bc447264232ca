#pragma once
// File helpers shared by every module: atomic replacement, durable renames, private folders,
// the sweep of what a killed write leaves, and safe names.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Writes `bytes` to a temporary file beside `path` (mode `mode`), flushes it and renames it
// over `path`. Throws std::system_error with the reason (its code the system's: ENOSPC on a
// full disk); on failure `path` is untouched and no temporary file is left. Creates missing
// parent folders; a parent in one of the app's folders passes ensurePrivateFolder first.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// The most readFile() takes: more than any file the app keeps and reads whole (settings, tokens,
// keychain items, records, sidecars) holds. A model or a clip is never read through it.
inline constexpr std::size_t maxReadBytes = std::size_t{64} << 20;

// The whole file; throws std::system_error when it cannot be read, and PrivateFolderError when
// it lies in one of the app's folders and a folder on its way fails the check. Only a regular
// file is read: a folder fails with EISDIR, anything else (a pipe, whose open would wait for a
// writer, a device, a socket) with notAFile(), none of them opened for reading; a file larger
// than maxReadBytes (a link to a huge file) with EFBIG, before any of it is read. A link is
// followed, and what it leads to is what is checked.
std::string readFile(const std::filesystem::path& path);

// The code of readFile()'s failure on what is not a regular file (its message says so).
std::error_code notAFile();

// A file the app keeps and rewrites (settings, a token, a keychain item, the model pick) that it
// cannot read, its bytes damaged or the file itself unreadable, is never written over: before
// anything takes its name it is kept aside, renamed in its folder to
// "NAME.unreadable-YYYYMMDD-HHMMSS" (the local time; "-2", "-3", ... when that is taken), never
// over another file. Gives the path it is kept at, beside `path`; none when no file stands there
// (nothing, a folder, which no file replaces, or a link, whose target a file put in its place
// leaves as it is). Throws std::system_error when it could not be kept, and then nothing may be
// written in its place.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& path);

// keepAside(path), and the one sentence that says so, logged as an error before anything new is
// written: "`what` PATH can't be read (`why`), so it is kept as KEPT; `then`." with both paths
// as a person knows them (shownPath). Gives what keepAside gives, and throws as it does.
std::optional<std::filesystem::path> keepAsideAndSay(const std::filesystem::path& path, std::string_view what,
                                                     std::string_view why, std::string_view then);

// Whether a failure to read a file says there is none: no such file, or a step of its path that
// is no folder. Any other failure is a file there that can't be read.
bool isMissingFile(const std::system_error& error);

// True when `name` is one plain file name: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

// A temporary path beside `path`, unique to this process and call.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

// Flushes the folder's entries to disk, so that a rename or a new file in it outlives a power
// cut. False when it could not (nothing is thrown: the entry itself is already in place).
bool syncFolder(const std::filesystem::path& folder);

// Flushes the file's bytes to disk; throws std::system_error when it could not.
void syncFile(const std::filesystem::path& file);

// Renames `source` over `destination` (same folder or file system) and flushes the folder;
// throws std::system_error when the rename fails.
void renameDurably(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether process `pid` has ended: a temporary file named after it is then left by a kill.
bool processHasEnded(long pid);

// The process id a temporary name carries: the digits `text` starts with, when a "-" follows.
std::optional<long> processIdIn(std::string_view text);

// Removes the temporary files writeFileAtomically leaves when its process is killed mid-write
// (".<name>.tmp-<pid>-…" of a process that has ended), in `folder` and in the folders below it
// down to `depth` levels. Gives how many went.
std::size_t sweepTemporarySiblings(const std::filesystem::path& folder, int depth = 0);

// A folder of the app's that cannot be trusted, or no home to put the app's folders in: what()
// is the sentence for the person (the folder, why, and what to do, as ssh says of a key others
// can read). Nothing in such a folder is read or written; the programs print it and stop.
class PrivateFolderError : public std::runtime_error {
 public:
  PrivateFolderError(std::filesystem::path folder, const std::string& sentence)
      : std::runtime_error(sentence), folder_(std::move(folder)) {}
  // The folder refused; empty when there is no home.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The app's own folders, each "larkspire" in its home: the configuration's (settings, tokens),
// the data's (keychain, model cache), the cache's (clips, import staging) and the runtime's
// ($XDG_RUNTIME_DIR, shared with the widgets; "larkspire/run" in the cache folder without it).
enum class AppFolder { configuration, data, cache, runtime };

// Where the app's folder of that kind is. Once prepareAppFolders() holds it, that is a path
// through its held descriptor ("/proc/self/fd/N"), which the kernel resolves from the descriptor
// as openat() does, so whatever is done to the folder's name afterwards (a rename, a link put in
// its place) changes nothing that any path from here reaches, whoever opens it (the app, a
// library, a program it starts with heldFolderDescriptors()). Before that, or when the
// environment names another folder than the one held, it is the folder's own path, checked at
// each use. Throws PrivateFolderError when the XDG variable is unset and the user has no home
// (no HOME, no home in the account database) or HOME is not a full path: the app never falls
// back to a shared folder.
std::filesystem::path appFolder(AppFolder kind);

// The descriptor prepareAppFolders() holds for the folder; -1 when none is held.
int heldAppFolder(AppFolder kind);

// The held folders' descriptors, for a program the app starts: it must have them open at the
// same numbers (posix_spawn_file_actions_adddup2(fd, fd)) to follow a path through one.
std::vector<int> heldFolderDescriptors();

// `path` as a person knows it: a path through a held folder written with the folder's own path.
std::string shownPath(const std::filesystem::path& path);

// The check every folder of the app passes before anything in it is read or written, and the one
// to call before using a folder: `folder` is made mode 0700 (with any missing parents) when
// missing; one made before is refused with a PrivateFolderError when it is a link, not a folder,
// another user's, or one that others can write (they may have put files in it: any user, or a
// group with a member other than the user, by the account database's members and primary
// groups); one that others can only read, or only a group of the user's alone write, is made
// 0700. Every step is opened from the descriptor of the one before it, never by its whole path
// again. When `folder` lies in one of the app's folders (appFolder), every folder
// from that one down to `folder` passes the same check, from the app's folder's held descriptor
// (or, while none is held, from the folder opened as prepareAppFolders() opens it). Other
// failures (a full disk, a read-only system) throw std::system_error.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Whether `folder` is a real folder of this user that no other user can write into.
bool isPrivateFolder(const std::filesystem::path& folder);

// What each of the app's programs does first: everything it makes is its user's alone (umask
// 077), and each of its four folders (AppFolder) is opened once and held for the process's life:
// every folder on the way to it from "/" is opened from the one before it (a link on the way is
// followed only when root or the user made it) and must be root's or the user's, writable by
// no one else (its group only when that has no member but the user) unless it is sticky (as
// /tmp is), so no other user can move the app's folder away
// or put another in its place; the app's folder itself is made when missing, opened without
// following a link, and checked on its descriptor (ensurePrivateFolder's rule). The temporary
// files killed writes left in them are then swept. A folder that fails any step, one that cannot
// be made or opened (another user's runtime folder, no room), or no home, throws
// PrivateFolderError, whose text says which folder, why and what to do; the program prints it
// and stops. Called again (a test that changes the environment) it holds the folders named then.
void prepareAppFolders();

// Folders from the XDG environment with their defaults ($HOME/.config, .local/share, .cache);
// without HOME, the account's home. Throw PrivateFolderError when there is no home at all.
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path cacheHome();

}  // namespace platform
