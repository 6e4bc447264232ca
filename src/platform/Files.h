#pragma once
// File helpers shared by every module: atomic replacement and safe names.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a temporary file beside `path` (mode `mode`), flushes it and renames it
// over `path`. Throws std::system_error with the reason (its code the system's: ENOSPC on a
// full disk); on failure `path` is untouched and no temporary file is left. Creates missing
// parent folders.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// The whole file; throws std::system_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// True when `name` is one plain file name: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

// A temporary path beside `path`, unique to this process and call.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

// Folders from the XDG environment with their defaults ($HOME/.config, .local/share, .cache).
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path cacheHome();

}  // namespace platform
