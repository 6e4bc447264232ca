#pragma once
// The one text of an amount of data and of a transfer rate, in decimal units (1 KB = 1000
// bytes) with at most one decimal, in the current locale.
#include "platform/ui/View.h"

#include <cstdint>
#include <optional>
#include <string>

namespace torvane::ui {

struct ByteCount {
  explicit ByteCount(std::optional<std::int64_t> bytes) : bytes(bytes) {}
  std::optional<std::int64_t> bytes;

  // "999 bytes", "1.5 KB", "1 MB", "9,223.4 PB".
  static std::string string(std::int64_t bytes);
  // string() of the rate rounded to whole bytes, then "/s"; a rate that is not a positive
  // finite number reads "0 bytes/s", one beyond 64 bits the largest count.
  static std::string rate(double bytesPerSecond);

  // The text alone, in the surrounding font and colour; empty when the count is unknown.
  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
