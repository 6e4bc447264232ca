#pragma once
// The values the model server and the zavod agree on: framing numbers, message types, flags,
// statuses, the gadget's USB identity, the port, the cable address and the model's rates.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torvane::Pinned {

template <class Value>
struct Named {
  std::string name;
  Value value;
};

inline constexpr const char* productVersion = "0.9.0";
inline constexpr std::uint32_t magic = 0x4B4E5654;  // "TVNK" little-endian
inline constexpr std::uint16_t protocolVersion = 3;
inline constexpr std::int64_t headerSize = 32;
inline constexpr std::int64_t packetMultiple = 512;
inline constexpr std::int64_t gadgetTxAlign = 16384;
inline constexpr std::int64_t inferReqSize = 8;
inline constexpr std::int64_t inferRespSize = 20;
inline constexpr std::int64_t maxMessage = 16777216;
inline constexpr std::uint32_t datagramMagic = 0x4D524654;  // "TFRM" little-endian
inline constexpr std::int64_t datagramHeaderSize = 20;
inline constexpr std::int64_t datagramPayload = 65000;
inline constexpr std::uint16_t defaultPort = 5599;
inline constexpr std::uint16_t usbVendorID = 0x1209;
inline constexpr std::uint16_t usbProductID = 0x0001;
inline constexpr std::int64_t usbMaxPacket = 1024;
inline constexpr const char* cableAddress = "192.168.60.1";
inline constexpr std::int64_t modelRunFrequency = 20;
inline constexpr std::int64_t modelContextFrequency = 5;
inline constexpr std::int64_t defaultFrameSkip = 4;
inline constexpr std::int64_t uploadChunk = 4194304;
inline constexpr const char* onnxruntimeVersion = "1.29.0";

// Built once on first read; every read returns the same object.
const std::vector<Named<std::uint16_t>>& messageTypes();
const std::vector<Named<std::uint32_t>>& flags();
const std::vector<Named<std::uint32_t>>& statuses();
const std::vector<std::uint8_t>& usbVendorClass();
// USB speed text (as a device controller reports it) to the raw text of a link medium.
const std::map<std::string, std::string>& usbSpeedMedia();
const std::vector<std::string>& leaveReasons();

}  // namespace torvane::Pinned
