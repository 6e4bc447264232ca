#include "platform/ui/ImageBytes.h"

#include "platform/Sha256.h"
#include "platform/ui/Format.h"

#include <fmt/format.h>

namespace platform::ui {
namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::optional<ImageInfo> sized(const char* type, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return ImageInfo{type, width, height};
}

std::optional<ImageInfo> png(std::string_view b) {
  // Signature, then the IHDR chunk first: length 13, "IHDR", width, height (big-endian).
  if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  std::uint32_t w = be32(b, 16), h = be32(b, 20);
  if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return sized("image/png", w, h);
}

std::optional<ImageInfo> gif(std::string_view b) {
  if (b.size() < 10 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return std::nullopt;
  return sized("image/gif", le16(b, 6), le16(b, 8));
}

std::optional<ImageInfo> jpeg(std::string_view b) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return std::nullopt;
  std::size_t at = 2;
  // Walk the marker segments up to the first start-of-frame, which holds the size.
  while (at + 1 < b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    unsigned char marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame
    if (at + 2 > b.size()) return std::nullopt;
    std::uint32_t length = be16(b, at);
    if (length < 2 || at + length > b.size()) return std::nullopt;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return std::nullopt;
      return sized("image/jpeg", be16(b, at + 5), be16(b, at + 3));
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<ImageInfo> webp(std::string_view b) {
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
  std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
    return sized("image/webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return std::nullopt;
    std::uint32_t bits = le32(b, 21);
    return sized("image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8X") return sized("image/webp", le24(b, 24) + 1, le24(b, 27) + 1);
  return std::nullopt;
}

}  // namespace

std::optional<ImageInfo> sniffImage(std::string_view bytes) {
  for (auto read : {png, jpeg, gif, webp})
    if (auto info = read(bytes)) return info;
  return std::nullopt;
}

ImageBytes ImageBytes::decode(std::string bytes) {
  auto info = sniffImage(bytes);
  if (!info) throw ImageError("not an image");
  std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  if (pixels > maxImagePixels)
    throw ImageError(fmt::format("image too large ({} x {} pixels)", info->width, info->height));
  std::string hash = Sha256::hex(bytes);
  return ImageBytes(std::make_shared<const std::string>(std::move(bytes)), std::move(*info), std::move(hash));
}

ShareFile::ShareFile(std::shared_ptr<const std::string> bytes, std::string_view name, std::string type)
    : bytes(bytes ? std::move(bytes) : std::make_shared<const std::string>()),
      name(cleanFileName(name)),
      type(std::move(type)) {}

std::string cleanFileName(std::string_view name) {
  // The last path part only: a name never names a folder.
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string valid = format::validUtf8(name);
  std::string out;
  for (char c : valid) {
    auto u = static_cast<unsigned char>(c);
    bool bad = u < 0x20 || u == 0x7F || std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
    out += bad ? '_' : c;
  }
  std::size_t start = out.find_first_not_of(". ");
  out = start == std::string::npos ? std::string() : out.substr(start);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  out = format::cutBytes(out, 120);
  return out.empty() ? "download" : out;
}

}  // namespace platform::ui
