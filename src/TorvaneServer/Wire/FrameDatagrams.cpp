/*
 * Receives frames that arrive as UDP datagrams and reassembles one frame at a time. read() pulls
 * each datagram into the scratch area and take() judges it, copying an accepted piece to its
 * offset in the frame buffer. Sequence numbers only move forward: a newer frame displaces an
 * unfinished one, and pieces of older or finished frames are ignored. Nothing is accepted until
 * renew() has set a non-zero token.
 */
#include "TorvaneServer/Wire/FrameDatagrams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Wire/Sys.h"

namespace torvane::server {

std::unique_ptr<FrameDatagrams> FrameDatagrams::open(std::uint32_t local, std::uint32_t zavod) {
  int fd = ::socket(AF_INET, Sys::datagram, 0);
  if (fd < 0) return nullptr;
  std::int64_t receiveBuffer = 0;
  // Tries the largest size first and stops at the first one the system accepts; the size read back
  // is what summary() reports, since the system may grant a different one.
  for (int size : {8388608, 4194304, 2097152, 1048576}) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) {
      int actual = 0;
      socklen_t length = sizeof actual;
      if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &length) == 0) receiveBuffer = actual;
      break;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = local;
  socklen_t length = sizeof address;
  // Port 0 lets the system choose, so the real port is known only after getsockname.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Sys::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  // read() loops until recvfrom fails, so on a blocking socket it would hang once the queue is
  // empty.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::unique_ptr<FrameDatagrams>(new FrameDatagrams(fd, ntohs(address.sin_port), receiveBuffer, zavod));
}

FrameDatagrams::FrameDatagrams(int fd, std::uint16_t port, std::int64_t receiveBuffer, std::uint32_t zavod)
    : fd_(fd),
      port_(port),
      receiveBuffer_(receiveBuffer),
      zavod_(zavod),
      buffer_(initialCapacity, 64),
      scratch_(scratchSize, 16),
      random_(std::random_device{}()) {}

FrameDatagrams::~FrameDatagrams() { close(); }

std::uint32_t FrameDatagrams::renew(std::optional<std::uint32_t> token) {
  if (token) {
    token_ = *token;
  } else {
    // The range starts at 1 because take() treats token 0 as no token set.
    token_ = std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFFFu)(random_);
  }
  current_.reset();
  got_ = 0;
  // Sequence numbers start over with the token, so the next accepted frame may have any number
  // from 1 up.
  done_ = 0;
  return token_;
}

std::optional<Bytes> FrameDatagrams::read() {
  if (closed_) return std::nullopt;
  for (;;) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t count = ::recvfrom(fd_, scratch_.data(), scratchSize, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    std::uint32_t from = sender.sin_family == AF_INET ? sender.sin_addr.s_addr : 0;
    if (auto frame = take(count, from)) return frame;
  }
}

bool FrameDatagrams::claim(std::uint32_t offset, std::uint32_t length) {
  // Widened to 64 bits so that offset plus length cannot wrap.
  std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
  // The pieces are sorted and disjoint, so only the two neighbours can overlap. With [0, 100) and
  // [200, 300) taken, offset 100 and length 100 fits, while offset 150 and length 100 ends at 250
  // and is refused. A repeated piece is refused as well.
  auto next = std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                               [](const auto& piece, std::uint32_t start) { return piece.first < start; });
  if (next != pieces_.end() && next->first < end) return false;
  if (next != pieces_.begin() && std::prev(next)->second > offset) return false;
  pieces_.insert(next, {offset, static_cast<std::uint32_t>(end)});
  return true;
}

std::optional<Bytes> FrameDatagrams::take(std::int64_t count, std::uint32_t from) {
  if (from != zavod_) return std::nullopt;
  if (count <= Wire::datagramHeaderSize || count > scratchSize) return std::nullopt;
  auto header = Wire::unpackDatagramHeader(scratch_.data());
  if (!header) return std::nullopt;
  if (token_ == 0 || header->token != token_) return std::nullopt;
  std::int64_t chunk = count - Wire::datagramHeaderSize;
  std::int64_t total = header->total;
  if (total < Wire::headerSize || total > Wire::maxMessage) return std::nullopt;
  // Keeps the later copy inside the buffer, which is reserved for `total` bytes.
  if (static_cast<std::int64_t>(header->offset) + chunk > total) return std::nullopt;
  if (header->seq <= done_) return std::nullopt;

  if (current_ && current_->seq != header->seq) {
    // A late piece of an older frame must not displace the newer one in progress.
    if (header->seq < current_->seq) return std::nullopt;
    dropped_ += 1;
    current_.reset();
  }
  if (!current_) {
    reserve(total);
    current_ = Current{header->seq, total};
    got_ = 0;
    pieces_.clear();
  }
  if (current_->total != total) return std::nullopt;
  // Claimed before the copy, so a refused piece leaves the bytes already gathered untouched.
  if (!claim(header->offset, static_cast<std::uint32_t>(chunk))) return std::nullopt;
  std::memcpy(buffer_.data() + header->offset, scratch_.data() + Wire::datagramHeaderSize,
              static_cast<std::size_t>(chunk));
  got_ += chunk;
  // Claimed pieces are disjoint and lie within the frame, so this sum reaches `total` only when no
  // gap is left.
  if (got_ != total) return std::nullopt;
  done_ = header->seq;
  current_.reset();
  completed_ += 1;
  return Bytes(buffer_.data(), static_cast<std::size_t>(total));
}

void FrameDatagrams::reserve(std::int64_t n) {
  // Called only between frames, so no gathered pieces have to survive the replacement. Growing to
  // at least double keeps reallocations rare: 600000 bytes wanted with 524288 held gives 1048576.
  if (buffer_.size() >= n) return;
  buffer_.replace(std::max(n, 2 * buffer_.size()));
}

std::string FrameDatagrams::summary() const {
  return "frames as datagrams: " + std::to_string(completed_) + " whole, " + std::to_string(dropped_) +
         " dropped incomplete (receive buffer " + std::to_string(receiveBuffer_ / 1024) + " KB)";
}

void FrameDatagrams::close() {
  // The destructor calls this too, so an earlier explicit close must not close the descriptor
  // number again.
  if (closed_) return;
  closed_ = true;
  Sys::close(fd_);
  if (completed_ + dropped_ > 0) ServerLog("session").info(summary());
}

}  // namespace torvane::server
