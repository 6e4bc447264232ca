/*
 * Runs tables of byte strings through the UTF-8 helpers: the first pairs each input with its
 * repaired form, and an input counts as valid exactly when the two are equal. The second cuts
 * excerpts at a byte limit, and a last test does so with a huge malformed input.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace utf8 = platform::utf8;

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string repaired;
};

TEST(Utf8, MalformedBytesAreFoundAndEachIsReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  // A malformed sequence gets one mark per byte, not one for the whole: E2 82 before "z" gives two
  // marks, and F0 9F 9A at the end of the text gives three.
  const Case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"every length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97"},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"lead without its tail", "a\xE2\x82z", "a" + r + r + "z"},
      {"cut by the end", "abc\xF0\x9F\x9A", "abc" + r + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"not a lead at all", "\xFF\xFE", r + r},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"nul stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::isValid(c.bytes), c.bytes == c.repaired);
    EXPECT_EQ(utf8::repaired(c.bytes), c.repaired);
    EXPECT_TRUE(utf8::isValid(utf8::repaired(c.bytes)));
  }
}

struct ExcerptCase {
  const char* name;
  std::string bytes;
  std::size_t maxBytes;
  std::string excerpt;
};

TEST(Utf8, AnExcerptIsShortValidAndCutOnACharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string cut = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC";
  // The limit counts repaired bytes but not the ellipsis. With a limit of 6, "ab" and one euro
  // sign take 5, a second would make 8, so the cut falls after the first and the result is 8 bytes
  // long.
  const ExcerptCase cases[] = {
      {"short text stays", "model not found", 300, "model not found"},
      {"exactly the limit stays", "abcde", 5, "abcde"},
      {"one byte over is cut", "abcdef", 5, "abcde" + cut},
      {"a character is never split", "ab" + euro + euro, 6, "ab" + euro + cut},
      {"malformed bytes are repaired and counted", "a\xFF\xFEz", 8, "a" + r + r + "z"},
      {"a repair that does not fit is cut whole", "ab\xFF", 4, "ab" + cut},
      {"nothing fits", "abc", 0, cut},
      {"empty stays empty", "", 0, ""},
  };
  for (const ExcerptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::excerpt(c.bytes, c.maxBytes), c.excerpt);
  }
}

TEST(Utf8, AnExcerptOfAHugeMalformedReplyIsBounded) {
  // A 20 MB reply of bytes that are not UTF-8, as a hostile peer sends it.
  const std::string reply(20u << 20, '\xC3');
  // Repaired whole, the reply would triple to 60 MB, since each lone lead byte becomes a
  // three-byte mark.
  const std::string text = utf8::excerpt(reply);
  EXPECT_LE(text.size(), utf8::excerptBytes + 3);
  EXPECT_TRUE(utf8::isValid(text));
  EXPECT_TRUE(text.ends_with("\xE2\x80\xA6"));
}

}  // namespace
