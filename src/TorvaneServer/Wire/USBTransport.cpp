/*
 * Moves framed messages over two bulk pipes. A send gathers header, payload and pad byte into one
 * buffer and writes until the pipe has taken it all; a receive lets the frame reader pull from the
 * pipe and skip the grid padding. Reader, send buffer and send lock may be shared with an earlier
 * transport, so a new one resets the reader first.
 */
#include "TorvaneServer/Wire/USBTransport.h"

#include <algorithm>
#include <cstring>

#include "TorvaneServer/Wire/ReadRing.h"

namespace torvane::server {

LinkBuffers::LinkBuffers() : reader_(readerCapacity), send_(initialSendCapacity, 64) {}

std::uint8_t* LinkBuffers::tx(std::int64_t n) {
  // Doubling spares slowly growing frames a reallocation each time: at 1 MiB, a request for one
  // byte more yields 2 MiB. Growth invalidates earlier pointers, so sendParts holds the send lock
  // throughout.
  if (send_.size() < n) send_.replace(std::max(n, 2 * send_.size()));
  return send_.data();
}

USBTransport::USBTransport(std::shared_ptr<BulkPipes> pipes, std::string peer, std::optional<LinkMedium> medium,
                           std::shared_ptr<LinkBuffers> buffers)
    : peer_(std::move(peer)),
      medium_(medium),
      pipes_(std::move(pipes)),
      buffers_(buffers ? std::move(buffers) : std::make_shared<LinkBuffers>()) {
  buffers_->reader().reset();
}

USBTransport::~USBTransport() { pipes_->close(); }

std::int64_t USBTransport::gadgetPad(std::int64_t n) {
  // The outer modulo turns a full step into none: 16384 bytes need 0, while 32 need 16352.
  return (Wire::gadgetTxAlign - n % Wire::gadgetTxAlign) % Wire::gadgetTxAlign;
}

Message USBTransport::recv() {
  return buffers_->reader().recv(
      [](const Wire::Header& header) { return gadgetPad(Wire::headerSize + static_cast<std::int64_t>(header.length)); },
      [this](std::uint8_t* into, std::int64_t count) { return pipes_->read(into, count, 0); });
}

void USBTransport::watchArrivals(ArrivalWatcher watcher) { buffers_->reader().watch(std::move(watcher)); }

void USBTransport::sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) {
  std::lock_guard lock(buffers_->sendLock());
  std::uint64_t length = 0;
  // Summed in 64 bits, so a total too large for the header's 32-bit length is caught below instead
  // of wrapping.
  for (const auto& part : parts) length += part.size();
  if (length > 0xFFFFFFFFull) throw PayloadTooLong(length);
  bool padded = Wire::needsPad(static_cast<std::int64_t>(length));
  if (padded) flags.insert(Wire::Flag::padded());
  std::int64_t total = Wire::headerSize + static_cast<std::int64_t>(length) + (padded ? 1 : 0);
  std::uint8_t* out = buffers_->tx(total);
  Wire::packHeader({static_cast<std::uint16_t>(type), seq, flags.rawValue, static_cast<std::uint32_t>(length)}, out);
  std::int64_t at = Wire::headerSize;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    std::memcpy(out + at, part.data(), part.size());
    at += static_cast<std::int64_t>(part.size());
  }
  if (padded) out[at] = 0;
  std::int64_t sent = 0;
  while (sent < total) {
    std::int64_t n = pipes_->write(out + sent, total - sent, writeTimeout);
    if (n <= 0) throw LinkError::closed("peer went away during send");
    sent += std::min(n, total - sent);
  }
}

void USBTransport::shutdown() {
  // Set before the pipes are stopped, so that a close() following the failed read skips the drain.
  interrupted_ = true;
  pipes_->shutdown();
}

void USBTransport::close() {
  if (desynced() && !interrupted_) drain(drainTimeout);
  pipes_->close();
}

void USBTransport::drain(double quiet) {
  AlignedBuffer scratch(ReadRing::depth * ReadRing::slotSize, 64);
  double last = MonotonicDeadline::now();
  while (MonotonicDeadline::now() - last < quiet) {
    std::int64_t n;
    try {
      n = pipes_->read(scratch.data(), scratch.size(), quiet);
    } catch (...) {
      return;
    }
    if (n > 0) last = MonotonicDeadline::now();
  }
}

}  // namespace torvane::server
