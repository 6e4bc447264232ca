#pragma once
// The UDP side channel of one TCP link: the zavod may send a whole frame as datagrams, each
// with the 20-byte datagram header. Accepts datagrams only from the zavod's address and only
// with the current token, puts the pieces of one frame together and hands each completed frame
// out once, as a view of its bytes.
//
// Pieces are accepted only when they overlap no piece already taken, so a frame completes
// exactly when its pieces cover every byte; a frame never shows bytes of an earlier frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Base/AlignedBuffer.h"
#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

class FrameDatagrams {
 public:
  static constexpr std::int64_t scratchSize = 65536;
  static constexpr std::int64_t initialCapacity = 524288;

  // A channel bound to `local` on a port the system picks, taking datagrams from `zavod` only
  // (both IPv4 addresses in network byte order); nullptr when the socket cannot be opened,
  // bound or asked for its port.
  static std::unique_ptr<FrameDatagrams> open(std::uint32_t local, std::uint32_t zavod);
  ~FrameDatagrams();
  FrameDatagrams(const FrameDatagrams&) = delete;
  FrameDatagrams& operator=(const FrameDatagrams&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  std::int64_t receiveBuffer() const { return receiveBuffer_; }
  std::uint32_t token() const { return token_; }
  std::int64_t completed() const { return completed_; }
  std::int64_t dropped() const { return dropped_; }

  // Sets the token (a fresh random non-zero one when absent) and forgets the frame in progress.
  std::uint32_t renew(std::optional<std::uint32_t> token = std::nullopt);
  // Drains the socket until one frame completes (its bytes, valid until the next read) or the
  // socket has nothing more to give (nullopt). Never throws.
  std::optional<Bytes> read();
  // Closes the socket once and logs a summary when any frame completed or was abandoned.
  void close();
  // "frames as datagrams: N whole, M dropped incomplete (receive buffer K KB)".
  std::string summary() const;

  // Judges one received datagram already in the scratch area (exposed for tests).
  std::optional<Bytes> take(std::int64_t count, std::uint32_t from);
  std::uint8_t* scratch() { return scratch_.data(); }

 private:
  FrameDatagrams(int fd, std::uint16_t port, std::int64_t receiveBuffer, std::uint32_t zavod);
  void reserve(std::int64_t n);
  // Records [offset, offset + length) unless it overlaps a piece already taken.
  bool claim(std::uint32_t offset, std::uint32_t length);

  struct Current {
    std::uint32_t seq;
    std::int64_t total;
  };

  int fd_;
  std::uint16_t port_;
  std::int64_t receiveBuffer_;
  std::uint32_t token_ = 0;
  std::uint32_t zavod_;
  AlignedBuffer buffer_;
  std::optional<Current> current_;
  std::int64_t got_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces_;  // [start, end), sorted
  std::uint32_t done_ = 0;
  AlignedBuffer scratch_;
  std::int64_t completed_ = 0;
  std::int64_t dropped_ = 0;
  bool closed_ = false;
  std::mt19937 random_;
};

}  // namespace torvane::server
