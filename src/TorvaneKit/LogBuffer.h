#pragma once
// The app's in-memory model-server log lines, the logs screen's one source. Lines are plain
// texts; beyond `capacity` the oldest `trimChunk` go at once. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Observable.h"

namespace torvane {

class LogBuffer final : public platform::Observable {
 public:
  static constexpr std::size_t capacity = 5000;
  static constexpr std::size_t trimChunk = 500;

  const std::vector<std::string>& lines() const { return lines_; }
  // Grows by one with every append and every clear.
  std::int64_t revision() const { return revision_; }
  // Each line's sequence number: the count of lines appended before it, so a line keeps its
  // number while older lines go and no number is given twice (not across a clear either).
  // lines()[i] has firstSequence() + i.
  std::int64_t firstSequence() const { return appended_ - static_cast<std::int64_t>(lines_.size()); }

  void append(std::string line);
  void clear();
  // The last `count` lines (all when there are fewer).
  std::vector<std::string> tail(std::size_t count) const;
  // A buffer that was given `lines` one by one.
  static std::unique_ptr<LogBuffer> preview(const std::vector<std::string>& lines);

 private:
  std::vector<std::string> lines_;
  std::int64_t revision_ = 0;
  std::int64_t appended_ = 0;
};

}  // namespace torvane
