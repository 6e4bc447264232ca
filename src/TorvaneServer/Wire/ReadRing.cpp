/*
 * Serves a byte stream from a circular queue of posted reads. read() copies what has finished
 * through take(), and only when nothing is ready tops the queue up with refill() and waits on the
 * pipe, whose complete() calls mark slots done. The used_ slots starting at head_ are the
 * outstanding ones, and offset_ counts the bytes already taken from the head slot. The ring's
 * state relies on the shared lock being held.
 */
#include "TorvaneServer/Wire/ReadRing.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace torvane::server {

double MonotonicDeadline::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::chrono::system_clock::time_point MonotonicDeadline::wallClock(double now,
                                                                   std::chrono::system_clock::time_point date) const {
  auto left = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(remaining(now)));
  return date + left;
}

ReadRing::ReadRing(RingLock& lock, ReadRingPipe& pipe) : lock_(lock), pipe_(pipe) { state_.fill(Slot::idle); }

std::int64_t ReadRing::read(std::unique_lock<std::mutex>& held, std::uint8_t* into, std::int64_t count,
                            const std::optional<MonotonicDeadline>& deadline) {
  if (count < 1) return 0;
  for (;;) {
    std::int64_t got = take(into, count);
    if (got > 0) return got;
    refill();
    if (deadline && deadline->passed()) return 0;
    pipe_.wait(held, deadline);
  }
}

std::int64_t ReadRing::take(std::uint8_t* into, std::int64_t count) {
  std::int64_t copied = 0;
  // A slot that finished early waits behind an unfinished head, which keeps the bytes in posting
  // order.
  while (copied < count && used_ > 0 && state_[head_] == Slot::done) {
    // The head is not advanced, so the next take() meets the same failure.
    if (failures_[head_]) throw *failures_[head_];
    std::int64_t k = std::min(actual_[head_] - offset_, count - copied);
    if (k >= 1) {
      std::memcpy(into + copied, pipe_.buffer(head_) + offset_, static_cast<std::size_t>(k));
      copied += k;
      offset_ += k;
    }
    // An empty read has actual_ 0 and is freed here without a copy.
    if (offset_ == actual_[head_]) {
      state_[head_] = Slot::idle;
      head_ = (head_ + 1) % depth;
      used_ -= 1;
      offset_ = 0;
    }
  }
  return copied;
}

void ReadRing::refill() {
  while (used_ < depth) {
    // With head_ 30 and used_ 3 the next slot is 33 % 32 = 1.
    std::int64_t slot = (head_ + used_) % depth;
    try {
      pipe_.post(slot, slotSize);
    } catch (...) {
      // Reads still outstanding can yet deliver, so a failed post is passed on only when none is
      // left.
      if (used_ == 0) throw;
      return;
    }
    state_[slot] = Slot::posted;
    failures_[slot].reset();
    used_ += 1;
  }
}

void ReadRing::complete(std::int64_t slot, const Completion& completion, std::int64_t count) {
  if (slot < 0 || slot >= depth || state_[slot] != Slot::posted) return;
  state_[slot] = Slot::done;
  actual_[slot] = 0;
  if (completion.failure) {
    failures_[slot] = completion.failure;
  } else if (count > 0 && count < slotSize) {
    failures_[slot] = LinkError::desynced("a short packet from the zavod: the stream is off the 16 KB grid");
  } else {
    actual_[slot] = std::clamp<std::int64_t>(count, 0, slotSize);
  }
}

}  // namespace torvane::server
