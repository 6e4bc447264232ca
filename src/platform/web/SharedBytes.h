#pragma once
// What the web front needs to hand out bytes the views hold: what a window shows now (the picture
// of a content hash, a bundled page or picture), and the header that saves a download under its
// name.
#include "platform/ui/View.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::web {

// The node of `window` (its content, presentations, toolbars, overlays and backgrounds) that
// `matches`, or nullptr: what a window shows now, which is all a capability opens.
const ui::Node* findShown(const ui::Node& window, const std::function<bool(const ui::Node&)>& matches);

// The image node of `window` that shows the picture with this content hash, or nullptr.
const ui::Node* findImage(const ui::Node& window, std::string_view hash);

// The node of `window` that shows the bundled file `name`: with a `frame`, the web view of that
// page whose frame has that key; without, a picture of that file. Else nullptr.
const ui::Node* findBundled(const ui::Node& window, std::string_view name, const std::optional<std::string>& frame);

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
