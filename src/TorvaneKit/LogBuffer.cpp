/*
 * Keeps log lines in order and tells observers of each change, after the counters are up to date.
 */
#include "TorvaneKit/LogBuffer.h"

#include <algorithm>

namespace torvane {

void LogBuffer::append(std::string line) {
  lines_.push_back(std::move(line));
  ++appended_;
  if (lines_.size() > capacity) lines_.erase(lines_.begin(), lines_.begin() + trimChunk);
  ++revision_;
  changed();
}

void LogBuffer::clear() {
  // appended_ is kept, so sequence numbers continue.
  lines_.clear();
  ++revision_;
  changed();
}

std::vector<std::string> LogBuffer::tail(std::size_t count) const {
  const std::size_t n = std::min(count, lines_.size());
  return {lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end()};
}

std::unique_ptr<LogBuffer> LogBuffer::preview(const std::vector<std::string>& lines) {
  auto buffer = std::make_unique<LogBuffer>();
  for (const auto& line : lines) buffer->append(line);
  return buffer;
}

}  // namespace torvane
