#pragma once
// Text rules shared by the device client: trimming, number texts, path escaping and the quoted
// form of texts in error descriptions (UTF-8 itself is platform/Utf8.h's).
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::text {

// `text` without tabs and Unicode space separators (category Zs) at both ends; line breaks
// stay.
std::string trimSpaces(std::string_view text);
// `text` without white space and line breaks at both ends: tabs, space separators, and LF, VT,
// FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::string trimSpacesAndLineBreaks(std::string_view text);

// The whole text read as one floating-point literal in the C locale: optional sign, decimal
// digits with optional point and exponent, a hexadecimal literal, or a word for infinity or
// not-a-number. Nothing may stand before or after it; empty text gives nullopt.
std::optional<double> parseNumber(std::string_view text);

// The shortest decimal text that reads back as `value`: whole values keep one zero after the
// point ("45.0"), magnitudes below 1e-4 or from 1e15 on take the exponent form ("5e-05",
// "1e+15").
std::string doubleDescription(double value);

// Display text of a number: a whole number below 1e15 in magnitude as a bare integer ("3",
// "-7", "0" for minus zero); any other as doubleDescription().
std::string numberText(double value);

// Percent-encodes `text` for a URL path: ASCII letters and digits and ! $ & ' ( ) * + , - . : =
// _ ~ @ stay, every other byte becomes %XX (upper-case hex). With `keepSlash` a "/" stays and
// separates segments; without it "/" is encoded too. A segment that is "." or ".." is encoded
// in full ("%2E", "%2E%2E") so it can never climb out of the path it is put in.
std::string encodePath(std::string_view text, bool keepSlash);

// `bytes` with %XX escapes decoded (a "%" not followed by two hex digits stays).
std::string percentDecode(std::string_view bytes);

// `text` in double quotes with a backslash before '"' and '\' and escapes for line breaks,
// tabs and other control characters (\n, \r, \t, \0, \u{1B}).
std::string quoted(std::string_view text);

}  // namespace larkspire::text
