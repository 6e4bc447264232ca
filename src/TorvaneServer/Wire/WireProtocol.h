#pragma once
// The binary framing of the link between the model server and the zavod: the 32-byte frame
// header, message types, flag bits, inference statuses, padding rules, the 20-byte frame
// datagram header and the fixed heads of INFER_REQ and INFER_RESP. Every field little-endian.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TorvaneKit/Pinned.h"

namespace torvane::server::Wire {

inline constexpr std::uint32_t magic = Pinned::magic;
inline constexpr std::uint16_t version = Pinned::protocolVersion;
inline constexpr std::int64_t headerSize = Pinned::headerSize;
inline constexpr std::int64_t packetMultiple = Pinned::packetMultiple;
inline constexpr std::int64_t gadgetTxAlign = Pinned::gadgetTxAlign;
inline constexpr std::int64_t maxMessage = Pinned::maxMessage;
inline constexpr std::uint16_t defaultPort = Pinned::defaultPort;
inline constexpr std::int64_t inferReqSize = Pinned::inferReqSize;
inline constexpr std::int64_t inferRespSize = Pinned::inferRespSize;
inline constexpr std::uint32_t datagramMagic = Pinned::datagramMagic;
inline constexpr std::int64_t datagramHeaderSize = Pinned::datagramHeaderSize;
inline constexpr std::int64_t datagramPayload = Pinned::datagramPayload;

enum class Msg : std::uint16_t {
  helloReq = 1,
  helloResp = 2,
  engineReq = 3,
  engineResp = 4,
  uploadChunk = 5,
  uploadDone = 6,
  progress = 7,
  inferReq = 8,
  inferResp = 9,
  stateReq = 12,
  stateResp = 13,
  error = 14,
  ping = 15,
  pong = 16,
  shutdownReq = 17,
  shutdownResp = 18,
  leave = 19,
};
std::optional<Msg> msgFromRaw(std::uint16_t raw);

// A set of flag bits; any raw value is kept, known bits or not.
struct Flag {
  std::uint32_t rawValue = 0;

  static constexpr std::uint32_t resetQueuesBit = 1, wantStateBit = 2, wantHiddenBit = 4, paddedBit = 128;
  static constexpr Flag resetQueues() { return {resetQueuesBit}; }
  static constexpr Flag wantState() { return {wantStateBit}; }
  static constexpr Flag wantHidden() { return {wantHiddenBit}; }
  static constexpr Flag padded() { return {paddedBit}; }

  constexpr bool contains(Flag other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr void insert(Flag other) { rawValue |= other.rawValue; }
  constexpr void remove(Flag other) { rawValue &= ~other.rawValue; }
  constexpr Flag operator|(Flag other) const { return {rawValue | other.rawValue}; }
  constexpr Flag operator&(Flag other) const { return {rawValue & other.rawValue}; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  bool operator==(const Flag&) const = default;
};

enum class Status : std::uint32_t { ok = 0, notReady = 1, badShape = 2, inferFailed = 3, notFinite = 4 };
std::optional<Status> statusFromRaw(std::uint32_t raw);

struct Header {
  std::uint16_t msgType = 0;
  std::uint32_t seq = 0;
  std::uint32_t flags = 0;
  std::uint32_t length = 0;
  std::uint64_t reserved = 0;
  bool operator==(const Header&) const = default;
};

struct DatagramHeader {
  std::uint32_t token = 0;
  std::uint32_t seq = 0;
  std::uint32_t offset = 0;
  std::uint32_t total = 0;
  bool operator==(const DatagramHeader&) const = default;
};

// A header that cannot be accepted; what() is its description.
class ProtocolError : public std::runtime_error {
 public:
  enum class Kind { badMagic, badVersion, tooLong };
  static ProtocolError badMagic(std::uint32_t found);
  static ProtocolError badVersion(std::uint16_t found);
  static ProtocolError tooLong(std::uint32_t length);

  Kind kind() const { return kind_; }
  std::uint64_t found() const { return found_; }

 private:
  ProtocolError(Kind kind, std::uint64_t found, const std::string& text)
      : std::runtime_error(text), kind_(kind), found_(found) {}
  Kind kind_;
  std::uint64_t found_;
};

// Writes the 32 header bytes at `into`.
void packHeader(const Header& header, std::uint8_t* into);
// Reads 32 bytes at `from`; throws ProtocolError on a wrong magic, then a wrong version.
Header unpackHeader(const std::uint8_t* from);
// Pad bytes after the payload of a frame received over TCP: 1 when `padded` is set.
std::int64_t pad(const Header& header);
// Whether a sender adds the pad byte: header and payload fill a whole multiple of 512.
bool needsPad(std::int64_t payloadLength);
// Reads 20 bytes at `from`; nullopt when they do not start with the datagram magic.
std::optional<DatagramHeader> unpackDatagramHeader(const std::uint8_t* from);

void packInferResp(std::uint32_t frameID, Status status, std::uint32_t gpuUs, std::uint32_t queueUs,
                   std::uint32_t totalUs, std::uint8_t* into);
std::vector<std::uint8_t> inferResp(std::uint32_t frameID, Status status, std::uint32_t gpuUs, std::uint32_t queueUs,
                                    std::uint32_t totalUs);

// Little-endian field access.
void putU16(std::uint8_t* at, std::uint16_t value);
void putU32(std::uint8_t* at, std::uint32_t value);
void putU64(std::uint8_t* at, std::uint64_t value);
std::uint16_t getU16(const std::uint8_t* at);
std::uint32_t getU32(const std::uint8_t* at);
std::uint64_t getU64(const std::uint8_t* at);

}  // namespace torvane::server::Wire
