#include "TorvaneServer/Base/ServerLog.h"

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
    // Warnings share the system log's error type.
    case Log::Level::warning:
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

void RepeatedErrors::error(const std::string& message) {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (message == last_ && now - written_ < span_) {
    ++repeats_;
    return;
  }
  writeCount();
  log_.error(message);
  last_ = message;
  written_ = now;
}

void RepeatedErrors::flush() {
  std::lock_guard guard(lock_);
  writeCount();
  last_.clear();
}

void RepeatedErrors::writeCount() {
  if (repeats_ == 0) return;
  log_.error(fmt::format("the same again {} time{}: {}", repeats_, repeats_ == 1 ? "" : "s", last_));
  repeats_ = 0;
}

}  // namespace torvane::server
