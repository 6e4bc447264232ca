/*
 * Turns a segment's name into a playing clip. `load` drives the whole path: `fetch` answers from
 * the cache folder or streams the device's reply into it, `playable` is offloaded because it
 * blocks on ffprobe and ffmpeg, and a player is then made for the file that comes back. Progress
 * and outcome reach observers through `setState`. The folder override and the set of scratch files
 * are process-wide and have no lock, so code that touches them has to stay on the main loop;
 * `playable` touches neither.
 */
#include "LarkspireCar/Drives/SegmentVideo.h"

#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/URL.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/Sha256.h"
#include "platform/Task.h"
#include "platform/Uuid.h"
#include "platform/net/HttpClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to the spawned programs so that they
// get the app's own environment.
extern char** environ;

namespace larkspire::car {

namespace {

using namespace std::chrono_literals;
using platform::Async;
namespace fs = std::filesystem;

constexpr auto preparingPause = 2s;
// Serves both as the request's timeout and as the deadline for each attempt.
constexpr auto downloadTimeout = std::chrono::milliseconds(120'000);
// The least the progress on screen moves by.
constexpr std::uint64_t progressStep = 1u << 20;
constexpr std::string_view mediaRoot = "/v1/orrery/api/recordings/media/";
constexpr std::string_view stillPreparing =
    R"({"error":"The zavod is still preparing this video. Try again in a moment."})";

const platform::Logger& log() {
  static const platform::Logger logger("io.tarnwick.larkspire", "drives");
  return logger;
}

// None means the default folder. The function-local static is built on first use, so no other
// static's initialization order matters.
std::optional<fs::path>& folderOverride() {
  static std::optional<fs::path> folder;
  return folder;
}

// Scratch files of downloads under way: the cache's cleaning leaves them alone.
std::set<fs::path>& scratchFiles() {
  // `fetch` adds a path before it creates the file and removes it when the attempt ends, so a path
  // listed here may not exist yet.
  static std::set<fs::path> files;
  return files;
}

// Explicit ranges rather than isalnum: the result doesn't depend on the locale, and a negative
// char is simply not plain.
bool isPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The byte must be unsigned, so that the shift gives an index from 0 to 15: "/" is 0x2F and
// becomes "%2F".
void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[byte >> 4];
  out += hex[byte & 0x0f];
}

// Removes what the cache holds but the players and the downloads under way don't use.
void clean(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The entries are gathered before anything is removed, because it is unspecified whether a
  // directory iterator notices changes made while it runs.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    // Scratch paths are compared as paths, not as files, so they must be built from the same
    // folder value that is iterated here. `fetch` uses one `dir` for both.
    if (platform::MediaPlayer::inUse(entry.string()) || scratchFiles().contains(entry)) continue;
    fs::remove_all(entry, ec);
  }
}

// Runs a program with its arguments as a list (no shell); its standard output, up to 64 KiB,
// and its exit status. Fails when it cannot start.
struct Run {
  int status = -1;
  std::string out;
};
std::optional<Run> run(const std::vector<std::string>& args) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of other programs the app starts meanwhile. The copy that
  // dup2 makes on the child's standard output doesn't carry the flag, so that one survives the
  // exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The clips' paths lead through the app's held folders: the program has them at the same numbers.
  for (int fd : platform::heldFolderDescriptors()) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn
  // returns. The list has to hold at least the program's name and ends with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The app takes SIGINT and SIGTERM on a thread of its own with both blocked everywhere else:
  // the program starts with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the mask set above is ignored and the child inherits the calling thread's
  // mask.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // A name without a slash is looked up on PATH. The error comes back as the return value, not in
  // errno.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  Run result;
  std::array<char, 4096> buffer;
  // Reads until the child's end of the pipe is closed. The parent closed its own write end above;
  // were it still open, the last read would wait forever. Once 64 KiB are held, further output is
  // read and dropped, so a talkative child never blocks on a full pipe.
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.out.size() < (64u << 10)) result.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int wstatus = 0;
  // Waiting reaps the child, which would otherwise stay a zombie; a wait broken by a signal is
  // taken up again.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as -1, which callers treat like any
  // other nonzero status.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

enum class Container { mp4, webm, other };

// Judges by the first bytes, not the extension, since `cacheName` ends each name in ".mp4"
// whatever the device sent. MP4 has "ftyp" at bytes 4 to 7, after a box size; WebM opens with the
// EBML signature. A file that can't be opened or is too short reads as `other`.
Container containerOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 12> head{};
  in.read(head.data(), head.size());
  if (in.gcount() >= 8 && std::string_view(head.data() + 4, 4) == "ftyp") return Container::mp4;
  if (in.gcount() >= 4 && std::string_view(head.data(), 4) == "\x1A\x45\xDF\xA3") return Container::webm;
  return Container::other;
}

// Takes codec names as ffprobe prints them, in lower case.
bool browserPlays(std::string_view codec) {
  return codec == "h264" || codec == "vp8" || codec == "vp9" || codec == "av1";
}

// The program beside `ffmpeg` (or on PATH) called `name`.
std::string sibling(const std::string& ffmpeg, std::string_view name) {
  // "tools/ffmpeg" with "ffprobe" gives "tools/ffprobe"; plain "ffmpeg" gives plain "ffprobe",
  // left to the PATH lookup in `run`.
  auto slash = ffmpeg.rfind('/');
  return slash == std::string::npos ? std::string(name) : ffmpeg.substr(0, slash + 1) + std::string(name);
}

}  // namespace

SegmentVideo::SegmentVideo(ZavodConnection& connection) : connection_(connection) {}

fs::path SegmentVideo::folder() {
  if (folderOverride()) return *folderOverride();
  return platform::appFolder(platform::AppFolder::cache) / "clips";
}

void SegmentVideo::setFolder(std::optional<fs::path> folder) { folderOverride() = std::move(folder); }

std::string SegmentVideo::cacheName(std::string_view segmentName) {
  std::string escaped = "s-";
  // "%" isn't plain either and becomes "%25", so an escaped name can be read back in one way only:
  // "a/b" gives "s-a%2Fb", while "a%2Fb" gives "s-a%252Fb".
  for (char c : segmentName) {
    if (isPlain(c)) escaped += c;
    else appendEscaped(escaped, static_cast<unsigned char>(c));
  }
  // The 200 bytes include "s-". With the longest suffix used here, ".play.mp4.part", such a name
  // comes to 214 bytes, within the usual limit of 255 for a file name. The prefixes keep hashed
  // and escaped names apart.
  if (segmentName.find('\0') != std::string_view::npos || escaped.size() > 200 || segmentName.empty())
    return "h-" + platform::Sha256::hex(segmentName) + ".mp4";
  return escaped + ".mp4";
}

std::string SegmentVideo::mediaPath(std::string_view segmentName) {
  // What a path segment may hold as it is besides the unreserved characters (RFC 3986, pchar).
  static constexpr std::string_view segmentCharacters = "!$&'()*+,;=:@";
  std::string out;
  std::size_t start = 0;
  // Goes part by part so that the slashes stay separators: "a/../b" becomes "a/%2E%2E/b". Empty
  // parts are kept, so "a/" stays "a/".
  for (;;) {
    auto slash = segmentName.find('/', start);
    std::string_view part = segmentName.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == ".") out += "%2E";
    else if (part == "..") out += "%2E%2E";
    else out += percentEncoded(part, segmentCharacters);
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

fs::path SegmentVideo::playable(const fs::path& clip, const std::string& ffmpeg) {
  const Container container = containerOf(clip);
  auto probe = run({sibling(ffmpeg, "ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1", clip.string()});
  // Without ffprobe the codec stays unknown. An MP4 or WebM file is then handed over as it is, and
  // the player finds out whether it plays.
  if (!probe) {
    if (container != Container::other) return clip;
    throw std::runtime_error("This clip is not MP4 or WebM, and ffmpeg, which makes it playable here, is not installed.");
  }
  // Only the first line counts: "h264\n" gives "h264". Empty output leaves an empty codec, which
  // is refused below.
  std::string codec = probe->out.substr(0, probe->out.find_first_of("\r\n"));
  if (probe->status != 0 || codec.empty()) throw std::runtime_error("This clip holds no video that can be read.");
  if (container != Container::other && browserPlays(codec)) return clip;

  fs::path copy = clip;
  // Replaces the last extension only: "s-a.mp4" gets the copy "s-a.play.mp4", which goes through
  // the scratch file "s-a.play.mp4.part".
  copy.replace_extension(".play.mp4");
  std::error_code ec;
  // A copy from an earlier run is used again. It got this name by a rename after ffmpeg had
  // succeeded, so a half-written one isn't found here.
  if (fs::is_regular_file(copy, ec) && fs::file_size(copy, ec) > 0) return copy;
  fs::path scratch = copy;
  scratch += ".part";
  std::vector<std::string> args = {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", clip.string()};
  // Reached with a playable codec only when the container is the problem, so the streams are
  // copied without re-encoding.
  if (browserPlays(codec)) {
    args.insert(args.end(), {"-c", "copy"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  }
  // "-f mp4" is needed because ffmpeg can't tell the format from the ".part" extension.
  // "+faststart" moves the index to the front of the file, so playback can begin without reading
  // to its end.
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", scratch.string()});
  log().info("making {} playable ({}): {}", clip.filename().string(), codec, browserPlays(codec) ? "remux" : "transcode");
  auto made = run(args);
  if (!made || made->status != 0 || !fs::is_regular_file(scratch, ec) || fs::file_size(scratch, ec) == 0) {
    fs::remove(scratch, ec);
    throw std::runtime_error(made ? "ffmpeg could not make this clip playable." : "ffmpeg, which makes this clip playable here, is not installed.");
  }
  fs::rename(scratch, copy, ec);
  if (ec) {
    fs::remove(scratch, ec);
    throw std::runtime_error("The playable copy of this clip could not be kept.");
  }
  return copy;
}

// The one place that assigns the state after construction, so that no change goes unannounced.
void SegmentVideo::setState(State state) {
  state_ = std::move(state);
  changed();
}

// Leaves the state at Ready, which keeps the player and its position for a later resume.
void SegmentVideo::stop() {
  if (auto* ready = std::get_if<Ready>(&state_)) ready->player->pause();
}

Async<void> SegmentVideo::load(std::string segmentName) {
  setState(Loading{});
  // The outcome is carried out of the handlers in this variable because co_await isn't allowed
  // inside a catch block, and the cancellation check below has to await. None stands for a
  // cancelled load.
  std::optional<std::string> failure;
  try {
    fs::path clip = co_await fetch(segmentName);
    fs::path file = co_await platform::offload([clip] { return playable(clip); });
    auto player = platform::MediaPlayer::make(file.string());
    // The state takes its share of the player before playback starts, so observers already find it
    // there when it begins to play.
    setState(Ready{player});
    player->play();
    co_return;
  } catch (const platform::CancellationError&) {
    failure.reset();
  } catch (const std::exception& e) {
    failure = SettingsStore::describe(e);
  }
  // A cancelled load can also surface as an ordinary error, so the task is asked before a failure
  // is shown.
  if (!failure || co_await platform::isCancelled()) setState(Idle{});
  else setState(Failed{*failure});
}

Async<fs::path> SegmentVideo::fetch(std::string segmentName) {
  auto client = connection_.client();
  if (!client) throw ZavodError::notConfigured();
  const fs::path dir = folder();
  try {
    platform::ensurePrivateFolder(dir);
  } catch (const platform::PrivateFolderError& e) {
    // Another user's folder, or one others can write, could hand the player their video.
    log().error("the clip folder cannot be used: {}", e.what());
    throw std::runtime_error(std::string("The video could not be kept. ") + e.what());
  } catch (const std::exception& e) {
    log().error("the clip folder cannot be made: {}", e.what());
    throw std::runtime_error("The video could not be kept: its folder on this computer can't be made.");
  }
  std::error_code ec;
  const fs::path clip = dir / cacheName(segmentName);
  // An empty file doesn't count as a cached clip and is fetched again.
  if (fs::is_regular_file(clip, ec) && fs::file_size(clip, ec) > 0) co_return clip;

  auto request = client->request(std::string(mediaRoot) + mediaPath(segmentName), "GET", ZavodClient::BodySize::large);
  request.timeout = downloadTimeout;
  // Each attempt as a whole, however the device trickles, moved on by the clip's progress.
  request.deadline = downloadTimeout;
  auto http = client->session().http;
  // Only a 202 leads to another round; any other answer returns or throws. Fifteen rounds with 2 s
  // after each make 30 s of pauses, besides the time the requests take.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::unique_ptr<platform::net::HttpStream> stream;
    try {
      stream = co_await http->open(request);
    } catch (const platform::CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      throw ZavodError::transport(e.what());
    }
    const int status = stream->status();
    if (status == 202) {
      stream->close();
      co_await platform::sleep(preparingPause);
      continue;
    }
    if (status < 200 || status > 299) {
      std::string body;
      // An error while reading the body is dropped, so the status is still reported with whatever
      // text had arrived. Only cancellation gets through.
      try {
        while (body.size() < maxErrorBytes) {
          auto chunk = co_await stream->nextChunk();
          if (!chunk) break;
          body += *chunk;
        }
      } catch (const platform::CancellationError&) {
        throw;
      } catch (const std::exception&) {
      }
      stream->close();
      // The last chunk may overshoot the limit, so the text is cut to it.
      if (body.size() > maxErrorBytes) body.resize(maxErrorBytes);
      throw ZavodError::http(status, std::move(body));
    }
    // Refuses early when the device announces the size. The count in the loop below covers a
    // missing or wrong announcement.
    if (auto length = stream->contentLength(); length && *length > maxClipBytes) {
      stream->close();
      throw std::runtime_error("This video is larger than 256 MiB.");
    }
    // The body goes to a scratch file, moved in only when whole.
    const fs::path scratch = dir / (".part-" + platform::Uuid::random().uuidString());
    scratchFiles().insert(scratch);
    // Runs however the attempt ends. After a successful rename the scratch path no longer exists
    // and the removal does nothing; after a failure it deletes the partial file. The stream
    // writing to the file belongs to an inner block, so it is closed by then.
    struct Forget {
      fs::path file;
      ~Forget() {
        scratchFiles().erase(file);
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    } forget{scratch};
    std::uint64_t received = 0;
    {
      // O_EXCL makes sure the file is new, and 0600 keeps it to this user, neither of which is
      // asked of the ofstream that then reopens it.
      const int made = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made >= 0) ::close(made);
      std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
      if (made < 0 || !out) throw std::runtime_error("The video could not be written: " + std::string(std::strerror(errno)));
      for (;;) {
        std::optional<std::string> chunk;
        try {
          chunk = co_await stream->nextChunk();
        } catch (const platform::net::TransportError& e) {
          throw ZavodError::transport(e.what());
        }
        if (!chunk) break;
        // Whole megabytes before and after the chunk are compared: a chunk of 100,000 bytes taking
        // the total from 1,000,000 to 1,100,000 passes 1,048,576, so 0 becomes 1 and the state is
        // set. The next such chunk leaves it at 1 and sets nothing.
        received += chunk->size();
        if (received > maxClipBytes) throw std::runtime_error("This video is larger than 256 MiB.");
        // What has arrived shows, a megabyte at a time.
        if (received / progressStep != (received - chunk->size()) / progressStep)
          setState(Loading{received, stream->contentLength()});
        out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
        if (!out) throw std::runtime_error("The video could not be written.");
      }
      // Closing flushes what is still buffered, so a full disk may show only here. It is checked
      // before the file can become a clip.
      out.close();
      if (!out) throw std::runtime_error("The video could not be written.");
    }
    if (received == 0) throw std::runtime_error("The zavod sent an empty video.");
    // Cleaning comes before the rename: the new file is still listed as scratch and is spared,
    // whereas under its final name, with no player yet, it would be removed.
    clean(dir);
    fs::rename(scratch, clip);  // a failure is the file system's error, unchanged
    co_return clip;
  }
  // Every attempt was answered with 202, so the failure carries that status and a body in the
  // device's error form.
  throw ZavodError::http(202, std::string(stillPreparing));
}

}  // namespace larkspire::car
