// libFuzzer target over what the model server reads from the zavod's link: the frame reader
// cutting a byte stream into frames (bytes arriving in pieces of any size), and the reassembly
// of frames sent as datagrams. A stream either yields frames no longer than the cap or ends
// with a link error; a datagram either completes a frame of a valid length or is dropped.
#include "FuzzInput.h"

#include "TorvaneServer/Wire/FrameDatagrams.h"
#include "TorvaneServer/Wire/FrameReader.h"
#include "TorvaneServer/Wire/WireProtocol.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

using namespace torvane::server;

namespace {

struct InputEnded {};

void readFrames(fuzz::Input& in) {
  FrameReader reader(in.byte() % 2 ? 64 : 4096);
  const bool padded = in.byte() % 2;
  FrameReader::PadRule pad = [padded](const Wire::Header& header) { return padded ? Wire::pad(header) : 0; };
  // Each read gives at most the next byte's worth (1 to 256 bytes), as a socket may.
  FrameReader::ReadFunction read = [&in](std::uint8_t* into, std::int64_t count) -> std::int64_t {
    if (in.empty()) throw InputEnded{};
    std::size_t most = static_cast<std::size_t>(in.byte()) + 1;
    std::string_view piece = in.take(std::min<std::size_t>(most, static_cast<std::size_t>(count)));
    if (piece.empty()) throw InputEnded{};
    std::memcpy(into, piece.data(), piece.size());
    return static_cast<std::int64_t>(piece.size());
  };
  for (;;) {
    try {
      Message message = reader.recv(pad, read);
      if (message.payload.size() > static_cast<std::size_t>(Wire::maxMessage)) __builtin_trap();
    } catch (const LinkError&) {
      if (!reader.desynced()) __builtin_trap();  // only a bad header ends a stream here
      return;
    } catch (const InputEnded&) {
      return;
    }
  }
}

void reassemble(fuzz::Input& in) {
  static const std::uint32_t zavod = htonl(INADDR_LOOPBACK);
  static const auto datagrams = FrameDatagrams::open(zavod, zavod);
  if (!datagrams) return;
  const std::uint32_t token = datagrams->renew(0x5eed5eed);
  while (!in.empty()) {
    // A datagram: flags, length, bytes. Unless the flags say otherwise the header's magic and
    // token are the expected ones, so that the reassembly itself is what gets explored.
    const std::uint8_t flags = in.byte();
    const std::size_t length = std::min<std::size_t>(in.u16(), FrameDatagrams::scratchSize);
    std::string_view bytes = in.take(length);
    std::memcpy(datagrams->scratch(), bytes.data(), bytes.size());
    if (!(flags & 1) && bytes.size() >= 8) {
      const std::uint32_t magic = Wire::datagramMagic;
      for (int i = 0; i < 4; ++i) {
        datagrams->scratch()[i] = static_cast<std::uint8_t>(magic >> (8 * i));
        datagrams->scratch()[4 + i] = static_cast<std::uint8_t>(token >> (8 * i));
      }
    }
    const std::uint32_t from = flags & 2 ? zavod + 1 : zavod;
    if (auto frame = datagrams->take(static_cast<std::int64_t>(bytes.size()), from)) {
      if (frame->size() < static_cast<std::size_t>(Wire::headerSize) ||
          frame->size() > static_cast<std::size_t>(Wire::maxMessage))
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.byte() % 2)
    reassemble(in);
  else
    readFrames(in);
  return 0;
}
