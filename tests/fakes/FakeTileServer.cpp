/*
 * Draws map tiles in memory and serves them over HTTP. The handler splits the request path into
 * zoom, column and row, refuses what lies off the world, counts the tile and then has it drawn.
 * Drawing packs palette indexes into rows, wraps them in an uncompressed zlib stream and writes
 * that as PNG chunks with their checksums. The picture depends only on the coordinates, so a
 * repeated request gets the same bytes.
 */
#include "fakes/FakeTileServer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace fakes {

namespace {

std::uint32_t crc32(std::string_view bytes) {
  // Built once, on the first call; the language makes the initialization of a local static safe
  // between threads.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Both sums are reduced at every byte so each fits 16 bits when packed. For the single byte 97, a
// and b are both 98, giving 0x00620062.
std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : bytes) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, while the checksum below covers the type and the data.
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + std::string(data);
  out += typed;
  put32(out, crc32(typed));
}

// The zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string stored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  std::size_t at = 0;
  // The body runs before the test, so empty input still yields one final block, which a valid
  // stream needs.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    // The length is followed by its complement, both low byte first: 16640 is written 00 41 FF BE.
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  put32(out, adler32(raw));
  return out;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12a" gives no value. A minus sign is accepted here, which
  // leaves the range to the caller.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string FakeTileServer::tile(int z, long x, long y) {
  // Palette: ground, street, tile edge, park.
  enum : unsigned { ground, street, edge, park };
  // At zoom 1, tile 1/0 has a park (7 + 1 = 8) and tile 0/0 has none (1).
  const bool hasPark = (x * 7 + y * 3 + z) % 4 == 0;
  constexpr int rowBytes = tileSize / 4;  // two bits a pixel
  std::string raw;
  // Each row is one filter byte and 64 bytes of pixels, 256 * 65 = 16640 in all, so the data fits
  // one stored block.
  raw.reserve(tileSize * (rowBytes + 1));
  for (int row = 0; row < tileSize; ++row) {
    raw.push_back(0);  // no filter
    for (int byte = 0; byte < rowBytes; ++byte) {
      unsigned packed = 0;
      for (int i = 0; i < 4; ++i) {
        const int col = byte * 4 + i;
        unsigned colour = ground;
        if (row == 0 || col == 0) colour = edge;
        else if (row % 64 < 6 || col % 64 < 6) colour = street;
        else if (hasPark && row >= 70 && row < 128 && col >= 70 && col < 128) colour = park;
        // The leftmost pixel takes the highest two bits. An edge pixel and three street pixels (2,
        // 1, 1, 1) pack to 0x95.
        packed |= colour << (6 - 2 * i);
      }
      raw.push_back(static_cast<char>(packed));
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, tileSize);
  put32(header, tileSize);
  // The explicit length keeps the zero bytes, at the first of which the string would otherwise
  // end.
  header += std::string("\x02\x03\x00\x00\x00", 5);  // depth 2, palette, deflate, no filter choice, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "PLTE", std::string("\xEE\xE9\xE0" "\xFF\xFF\xFF" "\xD6\xCF\xC2" "\xCD\xE6\xC3", 12));
  chunk(png, "IDAT", stored(raw));
  chunk(png, "IEND", "");
  return png;
}

FakeTileServer::FakeTileServer() {
  // The handler holds its own share of the counter and no pointer to this object.
  http_.routePrefix("GET", "/tiles/", [served = served_](const RecordedRequest& request) {
    // z/x/y.png, each a whole decimal, x and y on the world at zoom z.
    const std::string full = request.path();
    std::string_view path = std::string_view(full).substr(std::string_view("/tiles/").size());
    const auto slash1 = path.find('/'), slash2 = path.find('/', slash1 + 1);
    if (slash1 == std::string_view::npos || slash2 == std::string_view::npos || !path.ends_with(".png"))
      return Reply::text(404, "not found");
    const auto z = number<int>(path.substr(0, slash1));
    const auto x = number<long>(path.substr(slash1 + 1, slash2 - slash1 - 1));
    // For "3/4/12.png" the length is 10 - 4 - 3 - 1 = 2, the text "12". It cannot go below zero,
    // since ".png" holds no slash.
    const auto y = number<long>(path.substr(slash2 + 1, path.size() - 4 - slash2 - 1));
    // The order matters: values are known to be present before they are read, and the zoom is
    // known to be 0 to 22 before it is a shift count.
    if (!z || !x || !y || *z < 0 || *z > 22 || *x < 0 || *y < 0 || *x >= (1L << *z) || *y >= (1L << *z))
      return Reply::text(404, "no such tile");
    ++*served;
    Reply reply;
    reply.headers.push_back({"Content-Type", "image/png"});
    reply.body = tile(*z, *x, *y);
    return reply;
  });
}

std::string FakeTileServer::urlTemplate() const { return http_.url("/tiles/{z}/{x}/{y}.png"); }

}  // namespace fakes
