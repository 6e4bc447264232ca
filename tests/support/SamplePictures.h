#pragma once
// Small pictures for tests: a whole PNG and GIF a browser draws, the headers of each kind the
// sniffer reads, with any size they claim, and pictures whose header is right but whose body
// is not.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larkspire::testing {

// A 4 x 3 PNG of one pink (E03E7E), complete and decodable.
inline std::string samplePng() {
  return std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x03\x08\x02"
      "\x00\x00\x00\x3b\x96\x39\x91\x00\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63\x78\x60\x57\x07\x47\x0c\x38\x39"
      "\x00\x7d\x66\x13\x51\x77\x3c\xfc\x94\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      73);
}

// A 1 x 1 GIF, complete and decodable.
inline std::string sampleGif() {
  return std::string(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00"
      "\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
      43);
}

inline std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string littleEndian16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A PNG signature and IHDR chunk claiming `width` x `height`.
inline std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian32(13) + "IHDR" + bigEndian32(width) + bigEndian32(height) +
         std::string("\x08\x02\x00\x00\x00", 5) + bigEndian32(0);
}

// A JPEG start with an APP0 segment before its baseline frame header.
inline std::string jpegHeader(std::uint32_t width, std::uint32_t height) {
  std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  std::string sof = std::string("\xFF\xC0\x00\x11\x08", 5) + std::string{static_cast<char>(height >> 8), static_cast<char>(height)} +
                    std::string{static_cast<char>(width >> 8), static_cast<char>(width)} +
                    std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return std::string("\xFF\xD8", 2) + app0 + sof;
}

inline std::string gifHeader(std::uint32_t width, std::uint32_t height) {
  return "GIF89a" + littleEndian16(width) + littleEndian16(height) + std::string("\x80\x00\x00", 3);
}

// A lossless WebP whose canvas is `width` x `height` (each 1 to 16384).
inline std::string webpLosslessHeader(std::uint32_t width, std::uint32_t height) {
  std::uint32_t bits = (width - 1) | ((height - 1) << 14);
  return std::string("RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f", 21) +
         std::string{static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                     static_cast<char>(bits >> 24)} +
         std::string(10, '\0');
}

// An extended WebP whose canvas is `width` x `height` (each up to 2^24).
inline std::string webpExtendedHeader(std::uint32_t width, std::uint32_t height) {
  auto le24 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
  };
  return std::string("RIFF\x1a\x00\x00\x00WEBPVP8X\x0a\x00\x00\x00\x00\x00\x00\x00", 24) + le24(width - 1) +
         le24(height - 1) + std::string(4, '\0');
}

// Pictures a browser shows broken: each kind's header, right, over a body that is not, and a
// whole picture cut short. `jpeg` is a whole JPEG to cut.
inline std::vector<std::pair<std::string, std::string>> brokenPictures(const std::string& jpeg) {
  const std::string garbage(2000, 'Z');
  std::string png = samplePng();
  return {
      {"JPEG header, garbage body", jpegHeader(64, 48) + garbage},
      {"JPEG cut inside its tables", jpeg.substr(0, 120)},
      {"PNG header, garbage body", pngHeader(4, 3) + bigEndian32(1000) + "IDAT" + garbage},
      {"PNG cut in its pixels", png.substr(0, 50)},
      {"GIF header, garbage body", gifHeader(300, 200) + garbage},
      {"WebP header over a frame it does not hold",
       std::string("RIFF\xf0\x07\x00\x00WEBPVP8 \xe4\x07\x00\x00\x10\x0d\x0c\x9d\x01\x2a\x40\x00\x30\x00", 30) +
           garbage},
  };
}

}  // namespace larkspire::testing
