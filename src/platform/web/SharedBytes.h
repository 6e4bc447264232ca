#pragma once
// What the web front needs to hand out bytes the views hold: the picture of a content hash in a
// window, and the header that saves a download under its name.
#include "platform/ui/View.h"

#include <string>
#include <string_view>

namespace platform::web {

// The image node of `window` (its content, presentations, toolbars, overlays and backgrounds)
// that shows the picture with this content hash, or nullptr.
const ui::Node* findImage(const ui::Node& window, std::string_view hash);

// The Content-Disposition value that saves a download as `name` (already cleaned): an ASCII
// fallback name and the UTF-8 name, percent-encoded.
std::string attachmentDisposition(std::string_view name);

// The file name a shared text is saved under: its share's title, cleaned, with ".txt" ("Torvane
// Logs.txt"); "Shared Text.txt" for a share without a title.
std::string sharedTextName(std::string_view title);

// The headers every picture of bytes is served with: no sniffing of another type, and a
// policy that runs nothing should the bytes be opened as a document.
inline constexpr std::string_view kImagePolicy = "default-src 'none'; sandbox";

}  // namespace platform::web
