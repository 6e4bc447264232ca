#pragma once
// Pictures held as bytes (a device's camera still, a photo), as the phone's image decoder takes
// them: the type is read from the bytes themselves, never from a name or a peer's header, and
// only PNG, JPEG, WebP and GIF are pictures (never SVG or HTML, which a browser would run). The
// pixel size comes from the header and is checked first, so a small file that claims a huge
// canvas is refused at once; then the picture is decoded whole (libjpeg, libpng, giflib,
// libwebp), so a right header over a garbage body is refused too and nothing offers a picture
// the browser would show broken. Shown by ui::Image(ImageBytes) and shared by
// ShareLink(ShareFile).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Async.h"

namespace platform::ui {

struct ImageInfo {
  std::string type;  // "image/png", "image/jpeg", "image/webp", "image/gif"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageInfo&) const = default;
};

// The most pixels a picture may have (about 40 megapixels): beyond it decoding would hold
// hundreds of megabytes.
inline constexpr std::uint64_t maxImagePixels = 40'000'000;

// The type and pixel size read from the header of `bytes`, or nullopt when they are no PNG,
// JPEG, WebP or GIF picture or the header is cut short or names a zero size.
std::optional<ImageInfo> sniffImage(std::string_view bytes);

// Why bytes could not be taken as a picture: "not an image", or that it is too large.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Picture bytes that were checked: an immutable value whose copies share the bytes.
class ImageBytes {
 public:
  // Takes `bytes` as a picture; throws ImageError for bytes that are no picture ("not an
  // image"), for a picture of more than maxImagePixels pixels ("image too large ...") and for
  // one whose body does not decode ("damaged picture"). Decoding a large picture takes tens of
  // milliseconds: on the main loop, use decodeAsync.
  static ImageBytes decode(std::string bytes);
  // The same, with the decoding of a picture of kDecodeHereBytes or kDecodeHerePixels or more on
  // the worker pool; resumes on the main loop.
  static Async<ImageBytes> decodeAsync(std::string bytes);
  static constexpr std::size_t kDecodeHereBytes = 256 * 1024;
  static constexpr std::uint64_t kDecodeHerePixels = 1'000'000;

  const std::string& bytes() const { return *bytes_; }
  const std::shared_ptr<const std::string>& shared() const { return bytes_; }
  const ImageInfo& info() const { return info_; }
  // The lowercase hex SHA-256 of the bytes: the picture's name in URLs.
  const std::string& hash() const { return hash_; }
  std::size_t size() const { return bytes_->size(); }

 private:
  ImageBytes(std::shared_ptr<const std::string> bytes, ImageInfo info, std::string hash)
      : bytes_(std::move(bytes)), info_(std::move(info)), hash_(std::move(hash)) {}

  std::shared_ptr<const std::string> bytes_;
  ImageInfo info_;
  std::string hash_;
};

// A file to hand to the person as a download: its bytes, the name it is saved under (cleaned
// by cleanFileName) and its media type.
struct ShareFile {
  std::shared_ptr<const std::string> bytes;
  std::string name;
  std::string type = "application/octet-stream";

  ShareFile(std::shared_ptr<const std::string> bytes, std::string_view name,
            std::string type = "application/octet-stream");
};

// A file name safe to offer for saving: no folder parts or control characters, none of
// / \ : * ? " < > |, no leading dots or spaces, at most 120 bytes cut at a character boundary,
// valid UTF-8; "download" when nothing is left.
std::string cleanFileName(std::string_view name);

}  // namespace platform::ui
