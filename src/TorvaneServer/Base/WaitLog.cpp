/*
 * Warns when a line differs from the last: A, A, B, A logs three.
 */
#include "TorvaneServer/Base/WaitLog.h"

namespace torvane::server {

void WaitLog::say(const std::string& line) {
  if (last_ == line) return;
  last_ = line;
  log_.warning(line);
}

}  // namespace torvane::server
