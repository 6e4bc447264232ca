#pragma once
// Base64 (standard alphabet, padded), the form the platform's coders give binary data.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string base64Encode(std::string_view bytes);
// Strict: nullopt for characters outside the alphabet, missing padding or a bad length.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace platform
