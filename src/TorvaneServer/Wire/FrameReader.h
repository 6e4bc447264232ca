#pragma once
// Cuts a byte stream into frames: asks the caller's read function for exactly the bytes the
// current frame still lacks, checks each header (16 MiB payload cap), skips the transport's
// padding, and latches the stream as desynced after the first header it cannot accept.
#include <cstdint>
#include <functional>

#include "TorvaneServer/Base/AlignedBuffer.h"
#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

class FrameReader {
 public:
  // Pad bytes that follow a frame's payload on this transport.
  using PadRule = std::function<std::int64_t(const Wire::Header&)>;
  // Places 1 to `count` bytes at `into` and returns how many, or throws. May block.
  using ReadFunction = std::function<std::int64_t(std::uint8_t* into, std::int64_t count)>;

  explicit FrameReader(std::int64_t capacity);

  // Empties the buffer and clears the desync latch; the capacity stays.
  void reset();
  bool desynced() const { return desynced_; }
  std::int64_t capacity() const { return rx_.size(); }

  // The next message; its payload is a view into this reader's buffer, valid until the next
  // recv() or reset(). Errors of `read` pass out unchanged and lose nothing.
  Message recv(const PadRule& pad, const ReadFunction& read);
  // Told after each read that leaves a message's payload incomplete; empty: nobody is.
  void watch(ArrivalWatcher watcher) { watcher_ = std::move(watcher); }

 private:
  // Reads until the buffer holds `n` bytes from start_, calling `onShort` after each read that
  // leaves it short.
  template <typename OnShort>
  void fill(std::int64_t n, const ReadFunction& read, OnShort&& onShort);
  void fill(std::int64_t n, const ReadFunction& read);
  void reserve(std::int64_t n);

  AlignedBuffer rx_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  bool desynced_ = false;
  ArrivalWatcher watcher_;
};

}  // namespace torvane::server
