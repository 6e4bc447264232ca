/*
 * Carries framed messages over one TCP socket, with a datagram channel for incoming frames opened
 * beside it on request. recv() takes a frame from the stream reader or from a datagram, and
 * sendParts() gathers header, payload and pad byte into one list for writeAll(). Both hold a Use
 * while they work, so close() can wake blocked threads at once while the descriptor is released
 * only after the last Use ends. sendLock_ keeps frames whole, and stateLock_ guards the closing
 * state.
 */
#include "TorvaneServer/Wire/TCPTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TorvaneKit/Pinned.h"
#include "TorvaneServer/Wire/Sys.h"
#include "platform/DialGuard.h"
#include "platform/Checked.h"

namespace torvane::server {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::mutex peersLock;
std::optional<TCPTransport::DatagramPeers> configuredPeers;

// The shortest decimal that reads back to the same number, ".0" added to a whole number.
std::string secondsText(double seconds) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, result.ptr);
  // 2 prints as "2" and becomes "2.0"; the n in the set leaves inf and nan alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::optional<std::uint32_t> ipv4(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

}  // namespace

bool TCPTransport::datagramsAnyPeer() {
  static const bool any = [] {
    const char* value = std::getenv("TORVANE_DATAGRAMS_ANY_PEER");
    return value && std::string(value) == "1";
  }();
  return any;
}

TCPTransport::DatagramPeers TCPTransport::datagramPeers() {
  std::lock_guard lock(peersLock);
  if (configuredPeers) return *configuredPeers;
  return {Pinned::cableAddress, datagramsAnyPeer()};
}

void TCPTransport::setDatagramPeers(DatagramPeers peers) {
  std::lock_guard lock(peersLock);
  configuredPeers = std::move(peers);
}

std::shared_ptr<TCPTransport> TCPTransport::connect(const std::string& host, std::uint16_t port,
                                                    std::optional<double> timeout) {
  std::string target = host + ":" + std::to_string(port);
  int fd = ::socket(AF_INET, Sys::stream, 0);
  if (fd < 0) throw LinkError::closed("socket: " + reason(errno));
  // The failures below must close fd, as no transport owns it yet; the error number comes as an
  // argument since close() may change errno.
  auto fail = [&](int error) -> LinkError {
    Sys::close(fd);
    return LinkError::closed("could not connect to " + target + ": " + reason(error));
  };
  // Only a dotted IPv4 address is accepted; a name such as localhost ends in EINVAL without a
  // lookup.
  auto address = ipv4(host);
  if (!address) throw fail(EINVAL);
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(port);
  socketAddress.sin_addr.s_addr = *address;

  if (!platform::mayDial(reinterpret_cast<sockaddr*>(&socketAddress))) {
    Sys::close(fd);
    throw LinkError::closed("did not dial " + target + ": this process may reach loopback only");
  }

  int flags = ::fcntl(fd, F_GETFL);
  // Without O_NONBLOCK connect() would wait for the system's own limit and the poll below could
  // not bound it.
  if (timeout) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (Sys::connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    int error = errno;
    if (!timeout || error != EINPROGRESS) throw fail(error);
    pollfd entry{fd, POLLOUT, 0};
    double ms = *timeout * 1000.0;
    // 0.25 s gives 250 ms; anything under 1 ms is raised to 1, as poll() would not wait at all
    // with 0 and would wait for ever with a negative number.
    int wait = std::max(1, platform::clampedTruncate<std::int32_t>(ms));
    int ready = ::poll(&entry, 1, wait);
    if (ready == 0) {
      Sys::close(fd);
      throw LinkError::timedOut("could not connect to " + target + " in " + secondsText(*timeout) + " s");
    }
    if (ready < 0) throw fail(errno);
    // The socket turns writable on failure too, so SO_ERROR tells whether the connection was made.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) throw fail(errno);
    if (pending != 0) throw fail(pending);
  }
  // Back to the earlier mode, normally blocking: readStream() and writeAll() read EAGAIN as an
  // expired time-out.
  if (timeout) ::fcntl(fd, F_SETFL, flags);
  return std::make_shared<TCPTransport>(fd, target);
}

TCPTransport::TCPTransport(int fd, std::string peer)
    : peer_(std::move(peer)), fd_(fd), reader_(readerCapacity), tx_(Wire::headerSize + 1, 8) {
  vectors_.reserve(maxParts + 2);
  // A silent peer is noticed after about 5 + 3 * 2 = 11 s idle, and a send that stays blocked for
  // 10 s fails.
  Sys::tune(fd_, Sys::Keepalive{5, 2, 3}, 10);
  Sys::set(fd_, SOL_SOCKET, SO_SNDBUF, 4194304);
  Sys::set(fd_, SOL_SOCKET, SO_RCVBUF, 4194304);
}

TCPTransport::~TCPTransport() { close(); }

std::optional<LinkMedium> TCPTransport::medium() const { return linkMedium::fromTcpPeer(peer_); }

TCPTransport::Use::Use(TCPTransport& transport) : transport_(transport) {
  std::lock_guard lock(transport_.stateLock_);
  if (transport_.closed_) throw LinkError::closed("the link was closed");
  transport_.users_ += 1;
}

TCPTransport::Use::~Use() {
  std::lock_guard lock(transport_.stateLock_);
  transport_.users_ -= 1;
  // When close() found users, the last one to leave releases the descriptor.
  if (transport_.closed_ && transport_.users_ == 0) transport_.releaseResources();
}

void TCPTransport::releaseResources() {
  if (released_) return;
  released_ = true;
  Sys::close(fd_);
  if (datagrams_) datagrams_->close();
}

void TCPTransport::shutdown() {
  std::lock_guard lock(stateLock_);
  // After close() the number in fd_ may belong to another open file, so it is left alone.
  if (!closed_) Sys::shutdown(fd_);
}

void TCPTransport::close() {
  std::lock_guard lock(stateLock_);
  if (closed_) return;
  closed_ = true;
  // Threads blocked on the socket wake first; the descriptor goes once none is using it.
  Sys::shutdown(fd_);
  if (users_ == 0) releaseResources();
}

// A datagram must hold exactly one frame: header, payload and pad add up to its size, or it is
// dropped. The returned payload is a view into bytes, not a copy.
std::optional<Message> TCPTransport::message(Bytes bytes) const {
  if (bytes.data() == nullptr || bytes.size() < static_cast<std::size_t>(Wire::headerSize)) return std::nullopt;
  Wire::Header header;
  try {
    header = Wire::unpackHeader(bytes.data());
  } catch (const Wire::ProtocolError&) {
    return std::nullopt;
  }
  auto expected = static_cast<std::uint64_t>(Wire::headerSize) + header.length + Wire::pad(header);
  if (expected != bytes.size()) return std::nullopt;
  return Message{header.msgType, header.seq, header.flags,
                 bytes.subspan(static_cast<std::size_t>(Wire::headerSize), header.length), true};
}

Message TCPTransport::recv() {
  Use use(*this);
  // This wait has no limit: the receive time-out bounds reads of the stream, not poll().
  if (datagrams_) {
    for (;;) {
      polls_[0].revents = 0;
      polls_[1].revents = 0;
      if (::poll(polls_, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw LinkError::closed("poll failed: " + reason(errno));
      }
      // The stream goes first, and a hang-up also counts, so that the reader below meets the error
      // and reports it.
      if (polls_[0].revents != 0) break;
      if (polls_[1].revents != 0) {
        if (auto frame = datagrams_->read()) {
          if (auto m = message(*frame)) return *m;
        }
      }
    }
  }
  return reader_.recv(Wire::pad, [this](std::uint8_t* into, std::int64_t count) { return readStream(into, count); });
}

void TCPTransport::watchArrivals(ArrivalWatcher watcher) { reader_.watch(std::move(watcher)); }

std::int64_t TCPTransport::readStream(std::uint8_t* into, std::int64_t count) {
  for (;;) {
    std::int64_t n = Sys::read(fd_, into, count);
    if (n > 0) return n;
    if (n == 0) throw LinkError::closed("peer closed the connection");
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) throw LinkError::timedOut("only part of a message arrived in time");
    throw LinkError::closed("recv failed: " + reason(error));
  }
}

void TCPTransport::sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) {
  std::lock_guard lock(sendLock_);
  std::uint64_t total = 0;
  for (const auto& part : parts) total += part.size();
  // The sum is 64-bit, so 4294967296 bytes is seen as too long instead of wrapping to 0; nothing
  // has been written yet.
  if (total > 0xFFFFFFFFull) throw PayloadTooLong(total);
  Use use(*this);
  bool padded = Wire::needsPad(static_cast<std::int64_t>(total));
  if (padded) flags.insert(Wire::Flag::padded());
  Wire::packHeader({static_cast<std::uint16_t>(type), seq, flags.rawValue, static_cast<std::uint32_t>(total)},
                   tx_.data());
  vectors_.clear();
  vectors_.push_back({tx_.data(), static_cast<std::size_t>(Wire::headerSize)});
  for (const auto& part : parts) {
    // An empty vector at the end would make writeAll() issue a write of 0 bytes and take the
    // result for a lost peer.
    if (!part.empty()) vectors_.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  if (padded) vectors_.push_back({tx_.data() + Wire::headerSize, 1});
  writeAll();
}

void TCPTransport::writeAll() {
  std::size_t index = 0;
  while (index < vectors_.size()) {
    std::int64_t n = Sys::writev(fd_, vectors_.data() + index, static_cast<std::int64_t>(vectors_.size() - index));
    if (n < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) throw LinkError::timedOut("send timed out; link abandoned");
      throw LinkError::closed("send failed: " + reason(error));
    }
    if (n == 0) throw LinkError::closed("peer went away during send");
    auto left = static_cast<std::size_t>(n);
    // Steps past what was written: with vectors of 16 and 100 bytes and n = 50, the first is done
    // and the second moves on by 34, leaving 66.
    while (left >= 1 && index < vectors_.size()) {
      iovec& v = vectors_[index];
      if (left < v.iov_len) {
        v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + left;
        v.iov_len -= left;
        left = 0;
      } else {
        left -= v.iov_len;
        index += 1;
      }
    }
  }
}

std::optional<DatagramOffer> TCPTransport::offerDatagrams() {
  std::optional<Use> use;
  try {
    use.emplace(*this);
  } catch (const LinkError&) {
    return std::nullopt;
  }
  auto address = [this](int (*call)(int, sockaddr*, socklen_t*)) -> std::optional<std::uint32_t> {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // An IPv6 connection gets no offer, and neither does an IPv4 peer that came in through a
    // dual-stack socket.
    if (call(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return std::nullopt;
    return a.sin_addr.s_addr;
  };
  auto remote = address(&::getpeername);
  if (!remote) return std::nullopt;
  DatagramPeers peers = datagramPeers();
  // A cable address that does not parse gives nullopt, which cannot equal the known remote, so the
  // offer is refused.
  if (!peers.anyPeer && ipv4(peers.cableAddress) != remote) return std::nullopt;
  // The channel is opened once and kept; later calls reuse it and call renew() again for the
  // token.
  if (!datagrams_) {
    auto local = address(&::getsockname);
    if (!local) return std::nullopt;
    auto channel = FrameDatagrams::open(*local, *remote);
    if (!channel) return std::nullopt;
    datagrams_ = std::move(channel);
    polls_[0] = {fd_, POLLIN, 0};
    polls_[1] = {datagrams_->fd(), POLLIN, 0};
  }
  return DatagramOffer{datagrams_->port(), datagrams_->renew()};
}

void TCPTransport::setReceiveTimeout(double seconds) {
  std::optional<Use> use;
  try {
    use.emplace(*this);
  } catch (const LinkError&) {
    return;
  }
  timeval tv{};
  // 1.5 gives 1 s and 500000 microseconds. The system takes a time-out of zero as no limit, so a
  // read then waits until data or the end comes.
  double whole = std::trunc(seconds);
  tv.tv_sec = static_cast<time_t>(platform::clampedTruncate<std::int64_t>(whole));
  tv.tv_usec = platform::clampedTruncate<std::int32_t>((seconds - whole) * 1'000'000.0);
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace torvane::server
