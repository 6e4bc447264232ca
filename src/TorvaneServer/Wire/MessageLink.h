#pragma once
// The interface through which the model server talks to one zavod over one connection, whatever
// carries it, with the received message, the link error and the JSON body coder.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "TorvaneKit/LinkMedium.h"
#include "TorvaneServer/Wire/WireProtocol.h"
#include "platform/Json.h"

namespace torvane::server {

using Bytes = std::span<const std::uint8_t>;

// One received message. The payload is a view into the link's own buffer, valid until the
// link's next recv(); copy it to keep it.
struct Message {
  std::uint16_t msgType = 0;
  std::uint32_t seq = 0;
  std::uint32_t flags = 0;
  Bytes payload;
  bool viaDatagram = false;
};

// Told, while a message is still coming in, its header and the part of its payload in so far
// (a view into the link's buffer, valid during the call), so that its owner can start on a
// large message before its end is read. Called on the owner thread from recv(); must not throw.
using ArrivalWatcher = std::function<void(const Wire::Header& header, Bytes arrived)>;

// A failed link operation; what() is the carried text, unchanged.
class LinkError : public std::runtime_error {
 public:
  enum class Kind { closed, timedOut, desynced };
  static LinkError closed(const std::string& text) { return {Kind::closed, text}; }
  static LinkError timedOut(const std::string& text) { return {Kind::timedOut, text}; }
  static LinkError desynced(const std::string& text) { return {Kind::desynced, text}; }
  Kind kind() const { return kind_; }

 private:
  LinkError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// A payload that does not fit the 32-bit length of a frame header; it is refused, never cut.
class PayloadTooLong : public std::length_error {
 public:
  explicit PayloadTooLong(std::uint64_t length);
};

struct DatagramOffer {
  std::uint16_t port = 0;
  std::uint32_t token = 0;
  bool operator==(const DatagramOffer&) const = default;
};

class MessageLink {
 public:
  virtual ~MessageLink() = default;

  virtual std::string peer() const = 0;
  virtual std::optional<LinkMedium> medium() const = 0;
  // Announced as connected as soon as it is served (else on the peer's first message).
  virtual bool connectsOnOpen() const = 0;
  // Blocks until one whole message arrived; throws LinkError. Owner thread only.
  virtual Message recv() = 0;
  // Sends one frame whose payload is `parts` in order; whole frames never interleave between
  // threads. Throws LinkError, or PayloadTooLong.
  virtual void sendParts(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) = 0;
  // Stops traffic both ways without releasing the link; a blocked recv() returns soon. Any thread.
  virtual void shutdown() = 0;
  // Releases the link; repeated calls do nothing.
  virtual void close() = 0;
  // Sets who is told of messages still coming in (empty: nobody); links that hand over only
  // whole messages never tell. Owner thread only.
  virtual void watchArrivals(ArrivalWatcher) {}
  // Asks the link to take frames also as UDP datagrams; nullopt when it does not offer them.
  virtual std::optional<DatagramOffer> offerDatagrams() { return std::nullopt; }

  void send(Wire::Msg type, std::uint32_t seq, const std::vector<Bytes>& parts, Wire::Flag flags);
  void sendData(Wire::Msg type, std::uint32_t seq, const std::vector<std::vector<std::uint8_t>>& data,
                Wire::Flag flags);
  // One frame whose payload is the compact JSON of `body`. A body that cannot be written (a
  // number that is not finite, text that is not UTF-8) fails the send with JSONWriteError.
  void sendJSON(Wire::Msg type, std::uint32_t seq, const platform::json::Value& body, Wire::Flag flags = {});
};

namespace JSONLine {
// Compact JSON of an object, members in their own order, "/" unescaped; nullopt when it cannot
// be written.
std::optional<std::string> encode(const platform::json::Value& object);
// The members of a JSON object body; an empty body gives an empty object; nullopt for anything
// that is not one JSON object.
std::optional<platform::json::Value> decode(Bytes bytes);
}  // namespace JSONLine

}  // namespace torvane::server
