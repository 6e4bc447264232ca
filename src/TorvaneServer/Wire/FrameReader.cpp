/*
 * Assembles messages from a byte stream in one reusable buffer, where start_ and end_ bound the
 * bytes read but not yet consumed. recv() first fills up to a header, then up to the payload and
 * padding that header announces, and returns a view of the payload. Since start_ moves only once
 * the whole frame is in, a read that throws midway can be followed by another recv(), which parses
 * the same header again and continues.
 */
#include "TorvaneServer/Wire/FrameReader.h"

#include <algorithm>
#include <cstring>

namespace torvane::server {

FrameReader::FrameReader(std::int64_t capacity) : rx_(capacity, 64) {}

void FrameReader::reset() {
  start_ = 0;
  end_ = 0;
  desynced_ = false;
}

template <typename OnShort>
void FrameReader::fill(std::int64_t n, const ReadFunction& read, OnShort&& onShort) {
  reserve(n);
  while (end_ - start_ < n) {
    std::int64_t want = n - (end_ - start_);
    std::int64_t got = read(rx_.data() + end_, want);
    // A count outside this range would move end_ past the bytes really placed.
    if (got < 0 || got > want) throw LinkError::closed("read reported " + std::to_string(got) + " bytes");
    end_ += got;
    if (end_ - start_ < n) onShort();
  }
}

void FrameReader::fill(std::int64_t n, const ReadFunction& read) {
  fill(n, read, [] {});
}

Message FrameReader::recv(const PadRule& pad, const ReadFunction& read) {
  if (desynced_) throw LinkError::desynced("stream desynced; the link must be reopened");
  fill(Wire::headerSize, read);
  Wire::Header header;
  try {
    header = Wire::unpackHeader(rx_.data() + start_);
    // Thrown inside the try so that an oversized length latches the desync just like a malformed
    // header.
    if (header.length > static_cast<std::uint64_t>(Wire::maxMessage)) throw Wire::ProtocolError::tooLong(header.length);
  } catch (const Wire::ProtocolError& error) {
    desynced_ = true;
    throw LinkError::desynced(std::string("protocol error, link unusable: ") + error.what());
  }
  std::int64_t need = Wire::headerSize + static_cast<std::int64_t>(header.length) + pad(header);
  fill(need, read, [&] {
    // Padding counts towards `need` but not here: once the payload is in and only padding is
    // outstanding, the watcher stays silent.
    const std::int64_t arrived = end_ - start_ - Wire::headerSize;
    if (watcher_ && arrived < static_cast<std::int64_t>(header.length)) {
      watcher_(header, Bytes(rx_.data() + start_ + Wire::headerSize, static_cast<std::size_t>(arrived)));
    }
  });
  Message message{header.msgType, header.seq, header.flags,
                  Bytes(rx_.data() + start_ + Wire::headerSize, header.length), false};
  start_ += need;
  // Rewinding moves no bytes, so the returned view holds until the next recv() writes over it.
  if (start_ == end_) start_ = end_ = 0;
  return message;
}

void FrameReader::reserve(std::int64_t n) {
  // Sliding the unconsumed bytes to the front may make enough room without allocating.
  if (start_ > 0 && start_ + n > rx_.size()) {
    std::memmove(rx_.data(), rx_.data() + start_, static_cast<std::size_t>(end_ - start_));
    end_ -= start_;
    start_ = 0;
  }
  if (rx_.size() >= n) return;
  std::int64_t kept = end_ - start_;
  AlignedBuffer grown(std::max(n, 2 * rx_.size()), 64);
  std::memcpy(grown.data(), rx_.data() + start_, static_cast<std::size_t>(kept));
  rx_.swap(grown);
  end_ = kept;
  start_ = 0;
}

}  // namespace torvane::server
