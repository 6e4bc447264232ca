/*
 * Converts frame and datagram headers and inference replies to and from little-endian bytes. The
 * put and get helpers shift one byte at a time, so the result depends on neither host byte order
 * nor alignment, and the packers place them at fixed offsets. A foreign frame header throws, while
 * a foreign datagram just yields nullopt. Functions given a pointer check no size: the caller must
 * provide enough bytes.
 */
#include "TorvaneServer/Wire/WireProtocol.h"

#include <fmt/format.h>

namespace torvane::server::Wire {

void putU16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putU64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t getU16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
std::uint32_t getU32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one: bytes 01 02 00 00
  // give 0x0201, or 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
std::uint64_t getU64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

std::optional<Msg> msgFromRaw(std::uint16_t raw) {
  // 10 and 11 have no Msg, hence two ranges. A new message type must be admitted here as well as
  // in the enum.
  if ((raw >= 1 && raw <= 9) || (raw >= 12 && raw <= 19)) return static_cast<Msg>(raw);
  return std::nullopt;
}

std::optional<Status> statusFromRaw(std::uint32_t raw) {
  if (raw <= 4) return static_cast<Status>(raw);
  return std::nullopt;
}

ProtocolError ProtocolError::badMagic(std::uint32_t found) {
  return {Kind::badMagic, found, fmt::format("bad magic 0x{:x} (link desynced or not a torvane peer)", found)};
}

ProtocolError ProtocolError::badVersion(std::uint16_t found) {
  return {Kind::badVersion, found, fmt::format("peer speaks protocol v{}, we speak v{}", found, version)};
}

ProtocolError ProtocolError::tooLong(std::uint32_t length) {
  return {Kind::tooLong, length, fmt::format("message claims {} bytes, over the {} cap", length, maxMessage)};
}

void packHeader(const Header& header, std::uint8_t* into) {
  putU32(into + 0, magic);
  putU16(into + 4, version);
  putU16(into + 6, header.msgType);
  putU32(into + 8, header.seq);
  putU32(into + 12, header.flags);
  putU32(into + 16, header.length);
  putU64(into + 20, header.reserved);
  // Bytes 28 to 31 belong to no Header field; they go out as zero and unpackHeader does not look
  // at them.
  putU32(into + 28, 0);
}

Header unpackHeader(const std::uint8_t* from) {
  std::uint32_t foundMagic = getU32(from);
  if (foundMagic != magic) throw ProtocolError::badMagic(foundMagic);
  std::uint16_t foundVersion = getU16(from + 4);
  if (foundVersion != version) throw ProtocolError::badVersion(foundVersion);
  // Type, flags and length come back as sent; msgFromRaw is what rejects an unknown type.
  return {getU16(from + 6), getU32(from + 8), getU32(from + 12), getU32(from + 16), getU64(from + 20)};
}

std::int64_t pad(const Header& header) { return (header.flags & Flag::paddedBit) ? 1 : 0; }

// A 480-byte payload plus the 32-byte header makes 512, so it gets a pad byte and ends off the
// boundary; 481 needs none.
bool needsPad(std::int64_t payloadLength) { return (payloadLength + headerSize) % packetMultiple == 0; }

std::optional<DatagramHeader> unpackDatagramHeader(const std::uint8_t* from) {
  if (getU32(from) != datagramMagic) return std::nullopt;
  return DatagramHeader{getU32(from + 4), getU32(from + 8), getU32(from + 12), getU32(from + 16)};
}

void packInferResp(std::uint32_t frameID, Status status, std::uint32_t gpuUs, std::uint32_t queueUs,
                   std::uint32_t totalUs, std::uint8_t* into) {
  putU32(into + 0, frameID);
  putU32(into + 4, static_cast<std::uint32_t>(status));
  putU32(into + 8, gpuUs);
  putU32(into + 12, queueUs);
  putU32(into + 16, totalUs);
}

std::vector<std::uint8_t> inferResp(std::uint32_t frameID, Status status, std::uint32_t gpuUs, std::uint32_t queueUs,
                                    std::uint32_t totalUs) {
  // packInferResp writes 20 bytes, so inferRespSize must be at least that.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(inferRespSize), 0);
  packInferResp(frameID, status, gpuUs, queueUs, totalUs, bytes.data());
  return bytes;
}

}  // namespace torvane::server::Wire
