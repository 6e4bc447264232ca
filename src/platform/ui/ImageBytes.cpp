#include "platform/ui/ImageBytes.h"

#include "platform/Sha256.h"
#include "platform/Task.h"
#include "platform/ui/Format.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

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

// ----- Decoding the whole picture -----
//
// A header can be right and what follows it garbage: a browser then shows its broken-picture
// mark. So a picture is decoded whole before anything offers it, into as little memory as the
// decoder allows (a JPEG at an eighth of its size, a WebP scaled down, one row of a PNG or a GIF
// at a time). What a decoder only warns of (a JPEG cut short or with a corrupt stretch) is drawn
// by the browser as far as it goes, and so is taken.

enum class Decoded { whole, damaged, tooLarge };

// The most bytes one decoded row of a PNG or GIF may take.
constexpr std::size_t kMaxRowBytes = std::size_t{1} << 22;
// The pixels of an animated GIF decoded before the rest of its frames are taken on trust.
constexpr std::uint64_t kGifPixelBudget = 4 * maxImagePixels;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}
void jpegNote(j_common_ptr, int) {}

// Plain C inside: nothing with a destructor lives across the jumps.
Decoded jpegDecodes(const unsigned char* data, std::size_t size) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFailed;
  errors.manager.output_message = jpegQuiet;
  errors.manager.emit_message = jpegNote;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return Decoded::damaged;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return Decoded::damaged;
  }
  // Every coefficient is still decoded; only the output is small.
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Decoded::whole;
}

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->at) png_error(png, "cut short");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}
[[noreturn]] void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarned(png_structp, png_const_charp) {}

Decoded pngDecodes(const unsigned char* data, std::size_t size) {
  PngSource source{data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
  if (!png) return Decoded::damaged;
  png_infop info = png_create_info_struct(png);
  png_bytep volatile row = nullptr;
  volatile Decoded failure = Decoded::damaged;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_free(png, row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return failure;
  }
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes == 0 || rowBytes > kMaxRowBytes) {
    failure = rowBytes ? Decoded::tooLarge : Decoded::damaged;
    png_error(png, "row");
  }
  row = static_cast<png_bytep>(png_malloc(png, rowBytes));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  png_free(png, row);
  png_destroy_read_struct(&png, &info, nullptr);
  return Decoded::whole;
}

struct GifSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

int gifRead(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), source->size - source->at);
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// Each frame's rows in turn; the first frame must decode whole, and later ones up to a budget
// (the browser shows the frames it could read).
Decoded gifDecodes(const unsigned char* data, std::size_t size) {
  GifSource source{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gifRead, &error);
  if (!gif) return Decoded::damaged;
  std::vector<GifPixelType> row;
  std::uint64_t decoded = 0;
  int frames = 0;
  Decoded result = Decoded::damaged;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
    if (record == TERMINATE_RECORD_TYPE) {
      if (frames > 0) result = Decoded::whole;
      break;
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block && DGifGetExtensionNext(gif, &block) != GIF_ERROR) {
      }
      if (block) break;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    const std::uint64_t width = static_cast<std::uint64_t>(std::max(gif->Image.Width, 0));
    const std::uint64_t height = static_cast<std::uint64_t>(std::max(gif->Image.Height, 0));
    if (width == 0 || height == 0 || width * height > maxImagePixels || width > kMaxRowBytes) {
      if (width * height > maxImagePixels) result = frames ? Decoded::whole : Decoded::tooLarge;
      else if (frames) result = Decoded::whole;
      break;
    }
    row.resize(width);
    bool whole = true;
    for (std::uint64_t y = 0; y < height && whole; ++y)
      whole = DGifGetLine(gif, row.data(), static_cast<int>(width)) != GIF_ERROR;
    if (!whole) {
      if (frames) result = Decoded::whole;
      break;
    }
    ++frames;
    decoded += width * height;
    if (decoded >= kGifPixelBudget) {
      result = Decoded::whole;
      break;
    }
  }
  // A file cut after a whole frame still shows that frame.
  if (result == Decoded::damaged && frames > 0) result = Decoded::whole;
  DGifCloseFile(gif, &error);
  return result;
}

Decoded webpDecodes(const unsigned char* data, std::size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Decoded::damaged;
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return Decoded::damaged;
  // An animation's frames are for the browser to play; its header was read.
  if (config.input.has_animation) return Decoded::whole;
  config.options.use_scaling = 1;
  config.options.scaled_width = std::max(1, config.input.width / 16);
  config.options.scaled_height = std::max(1, config.input.height / 16);
  config.options.bypass_filtering = 1;
  config.options.no_fancy_upsampling = 1;
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK ? Decoded::whole : Decoded::damaged;
}

Decoded decodeWhole(const std::string& type, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (type == "image/jpeg") return jpegDecodes(data, bytes.size());
  if (type == "image/png") return pngDecodes(data, bytes.size());
  if (type == "image/gif") return gifDecodes(data, bytes.size());
  if (type == "image/webp") return webpDecodes(data, bytes.size());
  return Decoded::damaged;
}

// The header's size against the limit, for a picture whose header was read.
void checkSize(const ImageInfo& info) {
  std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  if (pixels > maxImagePixels)
    throw ImageError(fmt::format("image too large ({} x {} pixels)", info.width, info.height));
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
  checkSize(*info);
  switch (decodeWhole(info->type, bytes)) {
    case Decoded::whole: break;
    case Decoded::damaged: throw ImageError("damaged picture");
    case Decoded::tooLarge: throw ImageError(fmt::format("image too large ({} x {} pixels)", info->width, info->height));
  }
  std::string hash = Sha256::hex(bytes);
  return ImageBytes(std::make_shared<const std::string>(std::move(bytes)), std::move(*info), std::move(hash));
}

Async<ImageBytes> ImageBytes::decodeAsync(std::string bytes) {
  // The header first, here: bytes that are no picture, or too large, cost no trip.
  auto info = sniffImage(bytes);
  if (!info) throw ImageError("not an image");
  checkSize(*info);
  if (bytes.size() < kDecodeHereBytes && std::uint64_t{info->width} * info->height < kDecodeHerePixels)
    co_return decode(std::move(bytes));
  co_return co_await offload([bytes = std::move(bytes)]() mutable { return decode(std::move(bytes)); });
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
