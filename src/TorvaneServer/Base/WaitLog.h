#pragma once
// Logs a waiting condition once: a line equal to the one logged last is not logged again.
#include <optional>
#include <string>

#include "TorvaneServer/Base/ServerLog.h"

namespace torvane::server {

class WaitLog {
 public:
  explicit WaitLog(ServerLog log) : log_(std::move(log)) {}
  // Logs `line` at warning unless it is the line logged last.
  void say(const std::string& line);
  // Forgets the line logged last, so the next say() logs again.
  void reset() { last_.reset(); }

 private:
  ServerLog log_;
  std::optional<std::string> last_;
};

}  // namespace torvane::server
