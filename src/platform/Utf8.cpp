/*
 * Checks, repairs and shortens UTF-8 text. decodeAt holds the rules for a valid sequence, and the
 * other functions step through the text by the length it finds, where 0 marks an invalid byte.
 */
#include "platform/Utf8.h"

namespace platform::utf8 {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

}  // namespace

// `i` must lie inside `s`; a sequence cut off by the end is invalid.
CodePoint decodeAt(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || i + length > s.size()) return {};
  // Keeps the lead's payload bits: E2 80 A6 starts with 2 and grows to 0x80, then 0x2026.
  char32_t value = lead & (0xff >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xc0) != 0x80) return {};
    value = (value << 6) | (next & 0x3f);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as E0 80 80 for 0, and surrogates.
  if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {};
  return {value, length};
}

std::size_t sequenceAt(std::string_view s, std::size_t i) { return decodeAt(s, i).length; }

bool isValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendRepaired(std::string& out, std::string_view s) {
  std::size_t clean = 0;  // start of the run of valid bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (std::size_t n = sequenceAt(s, i)) {
      i += n;
      continue;
    }
    out.append(s.substr(clean, i - clean));
    out += replacement;
    // Moves on one byte only, so a stray E2 80 gives two replacement marks.
    clean = ++i;
  }
  out.append(s.substr(clean));
}

std::string repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendRepaired(out, s);
  return out;
}

std::string excerpt(std::string_view s, std::size_t maxBytes) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = sequenceAt(s, i);
    const std::string_view piece = n != 0 ? s.substr(i, n) : replacement;
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
    i += n != 0 ? n : 1;
  }
  // The ellipsis comes on top of `maxBytes`: "abcd" cut at 3 gives "abc" and three more bytes.
  if (i < s.size()) out += ellipsis;
  return out;
}

}  // namespace platform::utf8
