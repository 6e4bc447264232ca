// libFuzzer target over picture bytes from a peer (a camera still, a photo) and the names files
// are offered under: the type and size read from a header are a known picture type with a size
// of at least one pixel, a picture taken is never larger than the limit, and a cleaned file
// name is short, valid UTF-8 with no folder part.
#include "FuzzInput.h"

#include "platform/Utf8.h"
#include "platform/ui/ImageBytes.h"

#include <string>

using namespace platform::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.byte() % 2) {
    const std::string name = cleanFileName(in.rest());
    if (name.empty() || name.size() > 120 || name.find_first_of("/\\:*?\"<>|") != std::string::npos ||
        name.front() == '.' || !platform::utf8::isValid(name))
      __builtin_trap();
    return 0;
  }
  std::string bytes(in.rest());
  const auto info = sniffImage(bytes);
  if (info) {
    if (info->width == 0 || info->height == 0) __builtin_trap();
    if (info->type != "image/png" && info->type != "image/jpeg" && info->type != "image/webp" &&
        info->type != "image/gif")
      __builtin_trap();
  }
  try {
    const ImageBytes image = ImageBytes::decode(std::move(bytes));
    if (!info || image.info() != *info) __builtin_trap();
    if (std::uint64_t{image.info().width} * image.info().height > maxImagePixels) __builtin_trap();
  } catch (const ImageError&) {
  }
  return 0;
}
