#pragma once
// The message link over one connected TCP socket, with an optional side channel of UDP frame
// datagrams. Each send is one gathered write of header, parts and pad byte; every failure is a
// LinkError with a fixed wording.
#include <sys/uio.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneServer/Base/AlignedBuffer.h"
#include "TorvaneServer/Wire/FrameDatagrams.h"
#include "TorvaneServer/Wire/FrameReader.h"
#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

class TCPTransport final : public MessageLink {
 public:
  static constexpr std::int64_t maxParts = 6;
  static constexpr std::int64_t readerCapacity = 1048576;

  // Which peers may send frame datagrams: the zavod's cable address, or any peer. The default
  // takes the pinned cable address, and any peer when TORVANE_DATAGRAMS_ANY_PEER is "1".
  struct DatagramPeers {
    std::string cableAddress;
    bool anyPeer = false;
  };
  static DatagramPeers datagramPeers();
  static void setDatagramPeers(DatagramPeers peers);
  // TORVANE_DATAGRAMS_ANY_PEER is exactly "1"; read once per process.
  static bool datagramsAnyPeer();

  // Dials a dotted IPv4 address (no name lookup). With a time-out the dial is non-blocking and
  // waits at most that long (at least 1 ms). Throws LinkError.
  static std::shared_ptr<TCPTransport> connect(const std::string& host, std::uint16_t port,
                                               std::optional<double> timeout);

  // Wraps a connected socket, which the transport then owns, and tunes it.
  TCPTransport(int fd, std::string peer);
  ~TCPTransport() override;

  std::string peer() const override { return peer_; }
  std::optional<LinkMedium> medium() const override;
  bool connectsOnOpen() const override { return true; }
  Message recv() override;
  void watchArrivals(ArrivalWatcher watcher) override;
  void sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) override;
  void shutdown() override;
  void close() override;
  std::optional<DatagramOffer> offerDatagrams() override;

  // Bounds each stream read; a read that waits longer fails as timedOut.
  void setReceiveTimeout(double seconds);

 private:
  // Keeps the descriptor (and the datagram channel) alive for one operation; throws when the
  // link is closed. The last operation out after close() releases them.
  class Use {
   public:
    explicit Use(TCPTransport& transport);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    TCPTransport& transport_;
  };

  std::optional<Message> message(Bytes bytes) const;
  std::int64_t readStream(std::uint8_t* into, std::int64_t count);
  void writeAll();
  void releaseResources();  // under stateLock_

  const std::string peer_;
  const int fd_;
  FrameReader reader_;
  std::mutex sendLock_;
  std::mutex stateLock_;
  bool closed_ = false;
  bool released_ = false;
  int users_ = 0;
  AlignedBuffer tx_;
  std::vector<iovec> vectors_;
  std::unique_ptr<FrameDatagrams> datagrams_;
  pollfd polls_[2]{};
};

}  // namespace torvane::server
