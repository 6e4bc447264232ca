/*
 * Builds, opens and loads engine artifacts, each paired with a JSON sidecar of the same stem.
 * build() lets its body fill a temporary folder beside the artifact; then either place() moves the
 * result in at once, or the DeferredSeal collecting on this thread holds it until finish(). open()
 * turns a version mismatch or a missing file into ArtifactInvalid. load() runs its body under a
 * Ticker and writes the measured time back to the sidecar, where the next load reads it as the
 * expected duration.
 */
#include "TorvaneServer/Engine/ArtifactFiles.h"

#include <cmath>
#include <random>
#include <regex>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TorvaneKit/PythonRound.h"
#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/TestPause.h"

namespace torvane::server {

using platform::json::Value;

namespace Artifact {

// Only the last extension is dropped: "a/m.1.bin" with "json" gives "a/m.1.json".
fs::path beside(const fs::path& path, const std::string& ext) {
  return path.parent_path() / (path.stem().string() + "." + ext);
}

fs::path sidecarURL(const fs::path& artifact) { return beside(artifact, "json"); }

// Read and parse failures both end in the empty object, so callers can use find() without a type
// check, and open() falls back to its `unversioned` number.
Value sidecar(const fs::path& artifact) {
  try {
    Value v = platform::json::parse(platform::readFile(sidecarURL(artifact)));
    if (v.is_object()) return v;
  } catch (const std::exception&) {
  }
  return Value::object();
}

void write(const Value& meta, const fs::path& path) {
  std::string text = platform::json::write(meta, {.sortedKeys = true, .pretty = true});
  // Works on the finished text: "load_seconds": 12 followed by a comma becomes 12.0, while 12.3
  // does not match, since the digits must run up to a comma, a closing brace or a newline.
  static const std::regex wholeSeconds(R"re(("(?:build_seconds|load_seconds)"\s*:\s*-?[0-9]+)(\s*[,}\n]))re");
  text = std::regex_replace(text, wholeSeconds, "$1.0$2");
  platform::writeFileAtomically(path, text);
}

void writeSidecar(const fs::path& artifact, const Value& meta) { write(meta, sidecarURL(artifact)); }

Value open(const fs::path& artifact, std::int64_t version, std::int64_t unversioned, const std::string& runtime,
           const std::vector<std::string>& files) {
  std::string name = artifact.filename().string();
  Value meta = sidecar(artifact);
  // A sidecar without a numeric "prepare" counts as version `unversioned`.
  std::int64_t stored = unversioned;
  if (auto it = meta.find("prepare"); it != meta.end() && it->is_number()) {
    if (it->is_number_float()) {
      // A version stored as a float is cut to its whole part, so 3.0 matches version 3.
      stored = platform::clampedTruncate<std::int64_t>(it->get<double>());
    } else if (it->is_number_unsigned()) {
      // A number beyond the signed range becomes the largest int64 and cannot wrap round to a
      // negative version.
      stored = platform::checkedCast<std::int64_t>(it->get<std::uint64_t>()).value_or(std::numeric_limits<std::int64_t>::max());
    } else {
      stored = it->get<std::int64_t>();
    }
  }
  if (stored != version) {
    throw ArtifactInvalid(fmt::format("{}: prepared as version {}, {} builds are now at {}; rebuilding", name, stored,
                                      runtime, version));
  }
  for (const auto& file : files) {
    std::error_code ec;
    // With the error_code overload a lookup that fails reads as "does not exist", so it also ends
    // in ArtifactInvalid and not in a filesystem_error.
    if (!fs::exists(artifact / file, ec)) throw ArtifactInvalid(name + ": " + file + " is missing");
  }
  return meta;
}

namespace {

std::string isoNow(std::chrono::system_clock::time_point now) {
  auto t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r gives UTC, which the trailing "Z" promises, and fills the caller's struct, so threads
  // do not share a buffer.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

double secondsBetween(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

Value meta(const EngineBackend& backend, const std::string& runtimeKey, const fs::path& model,
           std::chrono::system_clock::time_point started) {
  // One clock reading serves both "build_seconds" and "built_at", so the two figures agree on when
  // the build ended.
  auto now = platform::Clock::current().now();
  Value m = Value::object();
  m["backend"] = backend.name();
  m[runtimeKey] = backend.runtimeVersion();
  m["device"] = backend.deviceTag();
  m["build_seconds"] = pythonRound(secondsBetween(started, now), 1);
  m["onnx"] = model.filename().string();
  m["built_at"] = isoNow(now);
  return m;
}

std::string temporaryName() {
  // One generator per thread lets builds on several threads draw names without a lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("tmp{}-{:08X}", ::getpid(), static_cast<std::uint32_t>(random()));
}

// The folder a build runs in ("tmp<pid>-…" beside the artifact), removed with whatever it still
// holds when it is let go.
struct BuildFolder {
  fs::path path;
  // Creates the folder but not built() inside it: the build's body makes that itself, as a file or
  // a folder.
  explicit BuildFolder(fs::path folder) : path(std::move(folder)) { fs::create_directories(path); }
  ~BuildFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process. After place() the folder is already empty.
    fs::remove_all(path, ec);
  }
  BuildFolder(const BuildFolder&) = delete;
  BuildFolder& operator=(const BuildFolder&) = delete;
  fs::path built() const { return path / "artifact"; }
};

namespace {

void flushFolder(const fs::path& folder) {
  if (!platform::syncFolder(folder)) {
    throw std::system_error(errno, std::generic_category(), "Could not flush " + platform::shownPath(folder));
  }
}

// Flushes every file and folder of what `built` holds, each folder after what it holds, and
// `built` itself.
void flushAll(const fs::path& built) {
  // The artifact may be a single file; there is then no tree to walk.
  if (!fs::is_directory(fs::symlink_status(built))) {
    platform::syncFile(built);
    return;
  }
  std::vector<fs::path> folders{built};
  for (auto it = fs::recursive_directory_iterator(built); it != fs::recursive_directory_iterator(); ++it) {
    // This test has to come first: is_directory() and is_regular_file() follow links, and would
    // otherwise flush a target that may lie outside the tree.
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      folders.push_back(it->path());
    } else if (it->is_regular_file()) {
      platform::syncFile(it->path());
    }
  }
  // The walk lists a folder before its contents, so going backwards flushes children first: built,
  // a, a/b are flushed as a/b, a, built.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) flushFolder(*folder);
}

// Puts what `folder` built in the artifact's place, whole: its files flushed where they were
// built and its sidecar written beside them (a failure so far changes nothing); the old sidecar,
// then the old artifact gone (so that no sidecar ever describes an artifact it was not written
// for); the new sidecar's name, flushed; and only then the artifact's name, flushed too. A kill
// or a power cut on the way leaves the build folder (swept once this process has ended), or a
// sidecar with no artifact beside it, which no start trusts and the cache's opening sweeps.
void place(BuildFolder& folder, const fs::path& artifact, const Value& meta) {
  const fs::path built = folder.built();
  const fs::path engines = artifact.parent_path();
  // Written inside the build folder, beside the artifact's own parent, so that the later rename
  // stays within one file system and swaps the name in one step.
  const fs::path sidecar = folder.path / "sidecar.json";
  flushAll(built);
  write(meta, sidecar);
  if (fs::remove(sidecarURL(artifact))) flushFolder(engines);
  std::error_code ec;
  // symlink_status() does not follow links, so a dangling link at the artifact's name is found
  // too, and remove_all() deletes the link, not its target. The name must be free, because a
  // folder cannot be renamed onto one that still has contents.
  if (fs::exists(fs::symlink_status(artifact, ec))) fs::remove_all(artifact);
  fs::rename(sidecar, sidecarURL(artifact));
  flushFolder(engines);
  platform::pauseForTest("LARKSPIRE_TEST_PAUSE_BEFORE_ARTIFACT_NAME");
  fs::rename(built, artifact);
  flushFolder(engines);
}

}  // namespace

void build(const fs::path& artifact, const Value& metaExtra, const Progress& report,
           const std::function<Value(const fs::path& buildAt)>& body) {
  // Held by unique_ptr so that a seal can take it over. If the body throws, unwinding removes the
  // folder and the artifact in place stays untouched.
  auto folder = std::make_unique<BuildFolder>(artifact.parent_path() / temporaryName());
  Value meta = body(folder->built());
  if (metaExtra.is_object()) {
    // On a shared key the caller's value replaces the body's.
    for (auto it = metaExtra.begin(); it != metaExtra.end(); ++it) meta[it.key()] = it.value();
  }
  // As the seconds read ("12.3", "0.0"); a missing figure reads "0".
  std::string seconds = "0";
  if (auto it = meta.find("build_seconds"); it != meta.end() && it->is_number()) {
    seconds = fmt::format("{}", it->get<double>());
    // A float 12.0 formats as "12" and gets its ".0" back; an integer 12 stays "12", and "1e+20"
    // is left alone because of its other characters.
    if (it->is_number_float() && seconds.find_first_not_of("-0123456789") == std::string::npos) seconds += ".0";
  }
  if (auto* deferred = DeferredSeal::collecting()) {
    // meta is moved away here, which is why the seconds were read out above.
    deferred->keep(std::move(folder), artifact, std::move(meta));
  } else {
    place(*folder, artifact, meta);
  }
  // Sent for a deferred build too, whose artifact is not yet at its final name.
  report("build", 1.0, "done in " + seconds + "s");
}

// Returns a reference so that collect() can swap itself in and restore the outer seal afterwards.
// Being thread-local, it is not seen by a build the body starts on another thread.
DeferredSeal*& DeferredSeal::collecting() {
  static thread_local DeferredSeal* current = nullptr;
  return current;
}

// Owns the build folder, so dropping a Pending deletes what was built.
struct DeferredSeal::Pending {
  std::unique_ptr<BuildFolder> folder;
  fs::path artifact;
  Value meta;
};

// Defined here and not in the header, because destroying the unique_ptr needs Pending to be a
// complete type.
DeferredSeal::DeferredSeal() = default;
DeferredSeal::~DeferredSeal() = default;

void DeferredSeal::keep(std::unique_ptr<BuildFolder> folder, const fs::path& artifact, Value meta) {
  pending_ = std::make_unique<Pending>(Pending{std::move(folder), artifact, std::move(meta)});
}

void DeferredSeal::finish() {
  if (!pending_) return;
  // Emptied before placing: whether place() succeeds or throws, pending() is false afterwards, a
  // second finish() does nothing, and the build folder goes with this local.
  auto pending = std::move(pending_);
  place(*pending->folder, pending->artifact, pending->meta);
}

std::pair<std::shared_ptr<Engine>, double> load(const fs::path& artifact, Value meta, const std::string& what,
                                                const Progress& report,
                                                const std::function<std::shared_ptr<Engine>()>& body) {
  auto start = platform::Clock::current().now();
  // Stays 0 without a recorded time, which makes paced() show elapsed seconds only.
  double expected = 0;
  if (auto it = meta.find("load_seconds"); it != meta.end() && it->is_number()) expected = it->get<double>();
  std::string message = "loading " + what;
  report("load", 0.0, message);
  // The body runs on the calling thread. The ticker has been joined once this returns, so no late
  // tick can follow the final report below; if the body throws, that report is not sent.
  auto engine = Ticker::during(1.0, Ticker::paced("load", message, expected, report), body);
  double seconds = secondsBetween(start, platform::Clock::current().now());
  report("load", 1.0, fmt::format("loaded in {} s", platform::checkedRound<std::int64_t>(seconds).value_or(0)));
  // Only a load time that changed is written: the next load's pacing needs no more, and the
  // write (with its flush) comes before the engine serves.
  const double rounded = pythonRound(seconds, 1);
  auto recorded = meta.find("load_seconds");
  // Compared after rounding: with 12.3 recorded, a load of 12.28 s writes nothing. An empty meta
  // is skipped, or a sidecar holding nothing but "load_seconds" would appear.
  if (!meta.empty() && (recorded == meta.end() || !recorded->is_number() || recorded->get<double>() != rounded)) {
    meta["load_seconds"] = rounded;
    try {
      writeSidecar(artifact, meta);
    } catch (const std::exception&) {
      // The load stands; only next time's pacing is lost.
    }
  }
  return {std::move(engine), seconds};
}

}  // namespace Artifact

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1'000'000'000) return formatFixed(static_cast<double>(bytes) / 1e6, 0) + " MB";
  return formatFixed(static_cast<double>(bytes) / 1e9, 1) + " GB";
}

// The thread captures the shared State and not `this`. Elapsed time comes from the steady clock,
// so changes to the system time do not disturb it.
Ticker::Ticker(double interval, Tick tick) : state_(std::make_shared<State>()) {
  auto start = std::chrono::steady_clock::now();
  auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
  thread_ = NamedThread("torvane-progress", [state = state_, tick = std::move(tick), start, period] {
    for (;;) {
      {
        std::unique_lock lock(state->lock);
        if (!state->stopped) {
          // The wait starts anew after each tick, so slow ticks spread out instead of piling up:
          // with a 1 s period and a 0.3 s tick, they start about 1.3 s apart. The predicate
          // absorbs spurious wake-ups.
          state->condition.wait_until(lock, std::chrono::steady_clock::now() + period, [&] { return state->stopped; });
        }
        if (state->stopped) return;
      }
      // Called with the lock released, so stop() does not have to wait for a slow tick.
      tick(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  });
}

Ticker::~Ticker() { join(); }

void Ticker::stop() {
  std::lock_guard lock(state_->lock);
  // Set under the lock, so the thread cannot miss it between testing the flag and going to sleep.
  // A tick already running still finishes.
  state_->stopped = true;
  state_->condition.notify_all();
}

void Ticker::join() {
  stop();
  thread_.join();
}

Ticker::Tick Ticker::paced(std::string stage, std::string message, double took, Progress report) {
  return [stage = std::move(stage), message = std::move(message), took, report = std::move(report)](double t) {
    auto whole = platform::clampedTruncate<std::int64_t>(t);
    if (took > 0) {
      // Capped at 0.95 so that an overrun never looks complete: with took = 20, 5 s gives 0.25 and
      // 30 s gives 0.95. load() reports 1.0 itself.
      report(stage, std::min(0.95, t / took),
             fmt::format("{}, {} s of about {} s", message, whole, platform::checkedRound<std::int64_t>(took).value_or(0)));
    } else {
      report(stage, 0.0, fmt::format("{}, {} s elapsed", message, whole));
    }
  };
}

}  // namespace torvane::server
