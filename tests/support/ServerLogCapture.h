#pragma once
// Captures what the model server's log hands its process-wide sink (what the app's Logs screen
// shows), as "LEVEL category: message" lines. Lines may come from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TorvaneServer/Base/ServerLog.h"

namespace testing_support {

class ServerLogCapture {
 public:
  ServerLogCapture() {
    torvane::server::Log::setSink(
        [this](torvane::server::Log::Level level, const std::string& category, const std::string& message) {
          std::lock_guard guard(lock_);
          lines_.push_back(torvane::server::Log::name(level) + " " + category + ": " + message);
        });
  }
  ~ServerLogCapture() { torvane::server::Log::setSink(nullptr); }
  ServerLogCapture(const ServerLogCapture&) = delete;
  ServerLogCapture& operator=(const ServerLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // Whether a line starts with `prefix`.
  bool has(std::string_view prefix) const {
    std::lock_guard guard(lock_);
    for (const auto& line : lines_)
      if (line.starts_with(prefix)) return true;
    return false;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
