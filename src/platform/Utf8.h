#pragma once
// UTF-8 as text that can always be shown and written as JSON: checks and repair of bytes that
// come from outside (a device's reply, a file, a peer's message), and the one short excerpt
// every error text quotes a reply through.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// One decoded code point and the length of its sequence in bytes (1 to 4); length 0 when the
// bytes there are not a well-formed sequence.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point at `bytes[i]` (i < bytes.size()). Not a well-formed sequence: a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF or a sequence
// cut by the end.
CodePoint decodeAt(std::string_view bytes, std::size_t i);

// The length of the well-formed UTF-8 sequence at `bytes[i]` (1 to 4), or 0 when the bytes
// there are not one.
std::size_t sequenceAt(std::string_view bytes, std::size_t i);

// True when `bytes` is well-formed UTF-8.
bool isValid(std::string_view bytes);

// `bytes` with every byte that does not start a well-formed sequence replaced by U+FFFD.
// Valid text comes back unchanged.
std::string repaired(std::string_view bytes);

// Appends `bytes` repaired to `out` (what `repaired` returns, without a temporary).
void appendRepaired(std::string& out, std::string_view bytes);

// The most bytes of a reply an error text quotes.
inline constexpr std::size_t excerptBytes = 300;

// A short excerpt of `bytes` for an error text or a log line: repaired as `repaired` does, cut
// after at most `maxBytes` bytes on a character boundary, and "…" appended when anything was
// cut. Reads no further into `bytes` than the excerpt needs, so a reply of any size costs
// the same.
std::string excerpt(std::string_view bytes, std::size_t maxBytes = excerptBytes);

}  // namespace platform::utf8
