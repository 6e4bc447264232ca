#pragma once
// UTF-8 as text that can always be shown and written as JSON: checks and repair of bytes that
// come from outside (a device's reply, a file, a peer's message).
#include <string>
#include <string_view>

namespace platform::utf8 {

// The length of the well-formed UTF-8 sequence at `bytes[i]` (1 to 4), or 0 when the bytes
// there are not one: a stray continuation byte, an overlong form, a surrogate, a code point
// past U+10FFFF or a sequence cut by the end.
std::size_t sequenceAt(std::string_view bytes, std::size_t i);

// True when `bytes` is well-formed UTF-8.
bool isValid(std::string_view bytes);

// `bytes` with every byte that does not start a well-formed sequence replaced by U+FFFD.
// Valid text comes back unchanged.
std::string repaired(std::string_view bytes);

// Appends `bytes` repaired to `out` (what `repaired` returns, without a temporary).
void appendRepaired(std::string& out, std::string_view bytes);

}  // namespace platform::utf8
