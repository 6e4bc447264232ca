#pragma once
// The message link over a USB gadget's two bulk pipes: frames from the zavod arrive padded to a
// 16 KiB grid; each frame goes out as one contiguous buffer; closing a desynced link first reads
// off whatever is still in flight. This app opens no gadget: the pipes come from a GadgetSource
// that a platform with one provides.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TorvaneServer/Base/AlignedBuffer.h"
#include "TorvaneServer/Wire/FrameReader.h"
#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

// The two bulk pipes of a gadget link. close() may be called more than once.
class BulkPipes {
 public:
  virtual ~BulkPipes() = default;
  // Bytes read (0 is harmless: the caller asks again); throws when the pipe fails.
  virtual std::int64_t read(std::uint8_t* into, std::int64_t count, double timeout) = 0;
  virtual std::int64_t write(const std::uint8_t* from, std::int64_t count, double timeout) = 0;
  // Ends the transfers in progress so a blocked read fails soon.
  virtual void shutdown() = 0;
  virtual void close() = 0;
};

// How the server finds the zavod's gadget and opens a link to it.
class GadgetSource {
 public:
  virtual ~GadgetSource() = default;
  virtual bool isPresent() = 0;
  virtual std::shared_ptr<MessageLink> open() = 0;
  virtual void sessionStarted() {}
  virtual void sessionEnded() {}
  virtual void sessionHeard() {}
  virtual void close() {}
};

// The buffers of a gadget link, reused by successive transports of one gadget.
class LinkBuffers {
 public:
  static constexpr std::int64_t readerCapacity = 2097152;
  static constexpr std::int64_t initialSendCapacity = 1048576;

  LinkBuffers();

  FrameReader& reader() { return reader_; }
  std::mutex& sendLock() { return sendLock_; }
  // The transmit buffer, grown (contents dropped) to hold at least `n` bytes.
  std::uint8_t* tx(std::int64_t n);
  std::int64_t sendCapacity() const { return send_.size(); }

 private:
  FrameReader reader_;
  std::mutex sendLock_;
  AlignedBuffer send_;
};

class USBTransport final : public MessageLink {
 public:
  static constexpr double writeTimeout = 2;
  static constexpr double drainTimeout = 5;

  explicit USBTransport(std::shared_ptr<BulkPipes> pipes, std::string peer = "usb",
                        std::optional<LinkMedium> medium = LinkMedium::usb,
                        std::shared_ptr<LinkBuffers> buffers = nullptr);
  ~USBTransport() override;

  // Padding after `n` bytes of a frame on the gadget link: up to the next 16 KiB boundary.
  static std::int64_t gadgetPad(std::int64_t n);

  std::string peer() const override { return peer_; }
  std::optional<LinkMedium> medium() const override { return medium_; }
  bool connectsOnOpen() const override { return false; }
  Message recv() override;
  void watchArrivals(ArrivalWatcher watcher) override;
  void sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) override;
  void shutdown() override;
  void close() override;

  bool desynced() const { return buffers_->reader().desynced(); }
  // Reads and discards until the zavod has been silent for `quiet` seconds.
  void drain(double quiet);

 private:
  std::string peer_;
  std::optional<LinkMedium> medium_;
  std::atomic<bool> interrupted_{false};
  std::shared_ptr<BulkPipes> pipes_;
  std::shared_ptr<LinkBuffers> buffers_;
};

}  // namespace torvane::server
