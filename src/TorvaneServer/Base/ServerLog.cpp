/*
 * Filters log lines by a process-wide threshold and hands them to the system logger, the ring and
 * an optional sink. ServerLog::write sends a line to the system logger and then passes it to
 * Log::write for the other two. RepeatedLines sits in front of a ServerLog and turns quick repeats
 * into a count. The threshold and sink share one mutex; each RepeatedLines has its own.
 */
#include "TorvaneServer/Base/ServerLog.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "TorvaneLog/LogRing.h"

namespace torvane::server {
namespace {

struct LogState {
  std::mutex lock;
  Log::Level least = Log::Level::info;
  Log::Sink stored;
};

LogState& state() {
  static LogState s;
  return s;
}

platform::LogLevel systemLevel(Log::Level level) {
  switch (level) {
    case Log::Level::debug: return platform::LogLevel::debug;
    case Log::Level::info: return platform::LogLevel::info;
    case Log::Level::warning: return platform::LogLevel::warning;
    case Log::Level::error: return platform::LogLevel::error;
  }
  return platform::LogLevel::error;
}

}  // namespace

std::string Log::rawText(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "error";
}

std::string Log::name(Level level) {
  std::string text = rawText(level);
  // Works because rawText() gives lower-case ASCII letters only: 'w' - 'a' + 'A' is 'W'.
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::optional<Log::Level> Log::fromRaw(std::string_view raw) {
  for (Level level : {Level::debug, Level::info, Level::warning, Level::error})
    if (raw == rawText(level)) return level;
  return std::nullopt;
}

Log::Level Log::threshold() {
  std::lock_guard guard(state().lock);
  return state().least;
}

void Log::setThreshold(Level level) {
  std::lock_guard guard(state().lock);
  state().least = level;
}

Log::Sink Log::sink() {
  std::lock_guard guard(state().lock);
  return state().stored;
}

void Log::setSink(Sink sink) {
  std::lock_guard guard(state().lock);
  state().stored = std::move(sink);
}

void Log::write(Level level, const std::string& category, const std::string& message) {
  Level least;
  Sink sink;
  {
    // Both values are copied and the lock released before use: the mutex is not recursive, so a
    // sink that logs or reads the threshold would otherwise lock it twice.
    std::lock_guard guard(state().lock);
    least = state().least;
    sink = state().stored;
  }
  if (level < least) return;
  log::LogRing::shared().append(name(level) + " torvane." + category + ": " + message);
  if (sink) sink(level, category, message);
}

ServerLog::ServerLog(std::string category)
    : category_(category), logger_("io.halvarn.torvane", std::move(category)) {}

void ServerLog::write(Log::Level level, const std::string& message) const {
  if (level < Log::threshold()) return;
  logger_.log(systemLevel(level), message);
  Log::write(level, category_, message);
}

void RepeatedLines::write(const ServerLog& log, Log::Level level, const std::string& key, const std::string& line,
                          std::size_t times) {
  if (times == 0) return;
  // Held while the lines are written too, so a sink must not call back into the same
  // RepeatedLines.
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  Id id{key, line};
  auto found = lines_.find(id);
  // With a span of one minute, a line written at 0 s and repeated at 10 s and 20 s counts 2; a
  // repeat at 70 s writes that count, then the line again.
  if (found != lines_.end() && now - found->second.written < span_) {
    found->second.repeats += times;
    return;
  }
  if (found != lines_.end()) {
    // The entry is overwritten below, so its count must go out first. Its slot is reused, so no
    // other entry has to leave.
    writeCount(found->first, found->second);
  } else if (lines_.size() >= capacity) {
    auto oldest = std::min_element(lines_.begin(), lines_.end(),
                                   [](const auto& a, const auto& b) { return a.second.written < b.second.written; });
    writeCount(oldest->first, oldest->second);
    lines_.erase(oldest);
  }
  log.write(level, line);
  // The line just written accounts for one occurrence: `times` of 3 leaves 2 to count.
  lines_.insert_or_assign(std::move(id), Entry{log, level, now, times - 1});
}

void RepeatedLines::flushDue() {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = lines_.begin(); it != lines_.end();) {
    // The map is ordered by key and line, not by age, so a recent entry does not end the walk.
    if (now - it->second.written < span_) {
      ++it;
      continue;
    }
    writeCount(it->first, it->second);
    it = lines_.erase(it);
  }
}

void RepeatedLines::flush() {
  std::lock_guard guard(lock_);
  for (auto& [id, entry] : lines_) writeCount(id, entry);
  lines_.clear();
}

void RepeatedLines::writeCount(const Id& id, Entry& entry) {
  if (entry.repeats == 0) return;
  entry.log.write(entry.level, fmt::format("the same again {} time{}: {}", entry.repeats, entry.repeats == 1 ? "" : "s", id.second));
  entry.repeats = 0;
}

}  // namespace torvane::server
