#pragma once
// The system log stand-in: levelled lines to stderr, tagged with subsystem and category.
// Peer text is escaped (control characters shown) so every entry is one line. Never log a secret.
#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { debug, info, warning, error };

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void warning(std::string_view message) const { log(LogLevel::warning, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }

  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    log(LogLevel::info, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) const {
    log(LogLevel::debug, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void warning(fmt::format_string<Args...> f, Args&&... args) const {
    log(LogLevel::warning, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) const {
    log(LogLevel::error, fmt::format(f, std::forward<Args>(args)...));
  }

  void log(LogLevel level, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Where lines go; the default writes to stderr. Tests capture with LogCapture.
  struct Entry {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;  // already escaped, one line
  };
  using Sink = std::function<void(const Entry&)>;
  static void setSink(Sink sink);  // nullptr restores stderr
  // Lowest level written (default info; LARKSPIRE_LOG=debug lowers it).
  static void setMinimumLevel(LogLevel level);

 private:
  std::string subsystem_;
  std::string category_;
};

// Writes `text` to one of the program's own streams (stdout, stderr). A write that fails (a full
// disk under a redirected output, a closed stream) loses the text and nothing more: what the
// program says about itself never stops it.
void writeOutput(std::FILE* stream, std::string_view text) noexcept;
template <class... Args>
void say(std::FILE* stream, fmt::format_string<Args...> f, Args&&... args) {
  writeOutput(stream, fmt::format(f, std::forward<Args>(args)...));
}

// Captures every entry (debug included) while it lives, in place of the stderr sink.
// Only one capture at a time; the previous sink and level come back when it ends.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Logger::Entry> entries() const;
  // Every captured message joined by newlines, for a quick search in a test.
  std::string text() const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// While it lives, the log's lines that would go to standard error wait, warnings and errors too, so
// that a program's first lines on its terminal are the ones a person looks for (where its page
// is); they follow in order once it is released, or when it ends (after the line of a start that
// failed). At most kMostHeld lines wait; later ones go at once.
class HeldLogLines {
 public:
  static constexpr std::size_t kMostHeld = 256;
  HeldLogLines();
  ~HeldLogLines() { release(); }
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;
  void release();
};

// Escapes control characters (and backslash) so a peer's text stays on one log line:
// "\n" -> "\\n", other controls -> "\\xNN".
std::string escapeForLog(std::string_view text);

}  // namespace platform
