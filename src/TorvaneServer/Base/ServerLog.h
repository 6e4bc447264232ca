#pragma once
// The server's logging: each line at or above the threshold goes to the system log, to the
// process-wide log ring ("LEVEL torvane.<category>: message") and to the installed sink.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Logger.h"

namespace torvane::server {

struct Log {
  enum class Level { debug = 0, info = 1, warning = 2, error = 3 };
  using Sink = std::function<void(Level, const std::string& category, const std::string& message)>;

  static std::string rawText(Level level);  // "debug", "info", ...
  static std::string name(Level level);     // "DEBUG", "INFO", ...
  static std::optional<Level> fromRaw(std::string_view raw);

  static Level threshold();
  static void setThreshold(Level level);
  static Sink sink();
  static void setSink(Sink sink);

  // Feeds the ring and the sink; called by ServerLog::write.
  static void write(Level level, const std::string& category, const std::string& message);
};

class ServerLog {
 public:
  explicit ServerLog(std::string category);

  void debug(const std::string& message) const { write(Log::Level::debug, message); }
  void info(const std::string& message) const { write(Log::Level::info, message); }
  void warning(const std::string& message) const { write(Log::Level::warning, message); }
  void error(const std::string& message) const { write(Log::Level::error, message); }
  void write(Log::Level level, const std::string& message) const;

  const std::string& category() const { return category_; }

 private:
  std::string category_;
  platform::Logger logger_;
};

// Lines a peer makes the server write again and again: a failure each time the zavod comes
// back (on every link), a refused kind of frame twenty times a second, chunks sent on into a
// full disk. A line is written once; the same line of the same key (a zavod, a model) only
// counts while `span` has not passed since it was written. The count ("the same again N times:
// <line>") is written once that span has passed (at flushDue(), which the server's tick calls,
// or at the line's next repeat, which is then written anew) and at flush().
class RepeatedLines {
 public:
  explicit RepeatedLines(std::chrono::steady_clock::duration span = std::chrono::minutes(1)) : span_(span) {}
  ~RepeatedLines() { flush(); }
  RepeatedLines(const RepeatedLines&) = delete;
  RepeatedLines& operator=(const RepeatedLines&) = delete;

  // Writes `line` through `log` at `level`, or counts it; `times` occurrences at once: the first
  // is written when the line is due, the rest counted. The count goes through the same log.
  void write(const ServerLog& log, Log::Level level, const std::string& key, const std::string& line,
             std::size_t times = 1);
  void flushDue();
  void flush();

  // The most lines kept; the one written longest ago goes (its count written) to make room.
  static constexpr std::size_t capacity = 64;

 private:
  struct Entry {
    ServerLog log;
    Log::Level level = Log::Level::error;
    std::chrono::steady_clock::time_point written{};
    std::size_t repeats = 0;
  };
  using Id = std::pair<std::string, std::string>;  // key, line
  void writeCount(const Id& id, Entry& entry);  // lock_ held

  const std::chrono::steady_clock::duration span_;
  std::mutex lock_;
  std::map<Id, Entry> lines_;
};

}  // namespace torvane::server
