/*
 * Drops entries below the minimum level, escapes the rest and hands each to the sink, to the held
 * lines or to stderr. Loggers share one process-wide state, which LogCapture changes by swapping
 * in its own sink and level, and HeldLogLines by setting a flag.
 */
#include "platform/Logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include <vector>

namespace platform {

namespace {

LogLevel levelFromEnvironment() {
  const char* value = std::getenv("LARKSPIRE_LOG");
  if (value == nullptr) return LogLevel::info;
  if (::strcasecmp(value, "debug") == 0) return LogLevel::debug;
  if (::strcasecmp(value, "warning") == 0) return LogLevel::warning;
  if (::strcasecmp(value, "error") == 0) return LogLevel::error;
  return LogLevel::info;
}

// The mutex guards the sink, the flag and the held lines; the level is atomic so that log() can
// drop an entry without locking.
struct LogState {
  std::mutex mutex;
  Logger::Sink sink;  // empty: stderr
  std::atomic<LogLevel> minimum{levelFromEnvironment()};
  bool holding = false;                 // HeldLogLines
  std::vector<Logger::Entry> held;  // what waits meanwhile
};

LogState& state() {
  // Built on first use, so a logger called during static initialisation finds it ready. The
  // environment is read at that moment only.
  static LogState instance;
  return instance;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "?";
}

void writeToStderr(const Logger::Entry& entry) {
  std::string line = fmt::format("{} {}/{}: {}\n", levelName(entry.level), entry.subsystem,
                                 entry.category, entry.message);
  writeOutput(stderr, line);
}

}  // namespace

void writeOutput(std::FILE* stream, std::string_view text) noexcept {
  // A stream's error flag stays set until cleared, so one failed write would otherwise still show
  // after later ones succeed.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) std::clearerr(stream);
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
  LogState& s = state();
  if (level < s.minimum.load(std::memory_order_relaxed)) return;
  Entry entry{level, subsystem_, category_, escapeForLog(message)};
  Sink sink;
  {
    std::lock_guard lock(s.mutex);
    // Copied under the lock but called after it: a sink that logs or calls setSink() itself would
    // otherwise deadlock. A sink just replaced may therefore still get an entry.
    sink = s.sink;
    if (!sink && s.holding && s.held.size() < HeldLogLines::kMostHeld) {
      s.held.push_back(std::move(entry));
      return;
    }
  }
  if (sink) {
    sink(entry);
  } else {
    writeToStderr(entry);
  }
}

void Logger::setSink(Sink sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void Logger::setMinimumLevel(LogLevel level) { state().minimum.store(level); }

HeldLogLines::HeldLogLines() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.holding = true;
}

void HeldLogLines::release() {
  LogState& s = state();
  std::vector<Logger::Entry> held;
  {
    std::lock_guard lock(s.mutex);
    s.holding = false;
    // Swapped out so the writing happens without the lock. A second release(), such as the
    // destructor's, finds the list empty and writes nothing.
    held.swap(s.held);
  }
  for (const auto& entry : held) writeToStderr(entry);
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Logger::Entry> entries;
  Logger::Sink previousSink;
  LogLevel previousLevel = LogLevel::info;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  state_->previousSink = s.sink;
  state_->previousLevel = s.minimum.load();
  std::weak_ptr<State> weak = state_;
  // The weak pointer covers a log() call that copied this sink before the capture ended: it finds
  // the state gone and drops the entry.
  s.sink = [weak](const Logger::Entry& entry) {
    if (auto capture = weak.lock()) {
      std::lock_guard entriesLock(capture->mutex);
      capture->entries.push_back(entry);
    }
  };
  s.minimum.store(LogLevel::debug);
}

LogCapture::~LogCapture() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  // An empty saved sink puts stderr back.
  s.sink = std::move(state_->previousSink);
  s.minimum.store(state_->previousLevel);
}

std::vector<Logger::Entry> LogCapture::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::string LogCapture::text() const {
  std::lock_guard lock(state_->mutex);
  std::string text;
  for (const auto& entry : state_->entries) {
    if (!text.empty()) text.push_back('\n');
    text += entry.message;
  }
  return text;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->entries.clear();
}

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // unsigned, they leave UTF-8 text as it is. A tab becomes \x09.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform
