#pragma once
// The server's logging: each line at or above the threshold goes to the system log, to the
// process-wide log ring ("LEVEL torvane.<category>: message") and to the installed sink.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// Errors that may repeat many times a second (a peer sending on into a full disk): a line is
// written once, the same line again only counts, and the count is written when another line
// comes, when `span` has passed since the line was written, or at flush() (the end of what
// produced them).
class RepeatedErrors {
 public:
  explicit RepeatedErrors(const ServerLog& log, std::chrono::steady_clock::duration span = std::chrono::minutes(1))
      : log_(log), span_(span) {}
  ~RepeatedErrors() { flush(); }
  RepeatedErrors(const RepeatedErrors&) = delete;
  RepeatedErrors& operator=(const RepeatedErrors&) = delete;

  void error(const std::string& message);
  void flush();

 private:
  void writeCount();  // lock_ held

  const ServerLog& log_;
  const std::chrono::steady_clock::duration span_;
  std::mutex lock_;
  std::string last_;
  std::chrono::steady_clock::time_point written_{};
  std::size_t repeats_ = 0;
};

}  // namespace torvane::server
