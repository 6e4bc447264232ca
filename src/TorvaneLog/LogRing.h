#pragma once
// The most recent server log lines in a fixed-size circular buffer, shared by the process.
// Readers pass back the `next` they received to get exactly the lines appended since.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace torvane::log {

// Seconds since 1970 with fraction.
double wallClockNow();

// "YYYY-MM-DD HH:MM:SS" in local time, the separator, then three digits of milliseconds.
std::string logTimestamp(double time, const std::string& separator);

class LogRing {
 public:
  explicit LogRing(std::int64_t capacity);  // capacity >= 1

  static LogRing& shared();  // capacity 5000

  struct Lines {
    std::int64_t next = 0;
    std::vector<std::string> lines;
  };

  void append(std::string text, double time = wallClockNow());
  Lines lines(std::int64_t after) const;
  std::vector<std::string> lines() const { return lines(0).lines; }

  std::int64_t capacity() const { return capacity_; }
  std::int64_t count() const;
  std::int64_t total() const;

 private:
  const std::int64_t capacity_;
  mutable std::mutex lock_;
  std::vector<double> times_;
  std::vector<std::string> texts_;
  std::int64_t next_ = 0;
  std::int64_t count_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace torvane::log
