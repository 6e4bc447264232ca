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

}  // namespace
