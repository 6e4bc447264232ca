/*
 * Table test of LiveLine::make, which turns one line of text into a trimmed JSON object with its
 * onroad flag, or gives nullopt when the line is not exactly one acceptable object.
 */
#include "LarkspireKit/LiveFeed.h"

#include <gtest/gtest.h>

namespace larkspire {
namespace {

// Whitespace around the object is trimmed, U+2028 included, while spacing inside it is kept. An
// absent or null onroad reads as false, but another type such as 1 or "true" rejects the whole
// line.
TEST(LiveLineParsing, AcceptsExactlyOneObject) {
  struct Case {
    std::string line;
    std::optional<LiveLine> expected;
  };
  // The last row passes its length, 31, because the text contains a NUL. Without it the string
  // would stop there and hold just a valid object.
  const Case cases[] = {
      {"{}", LiveLine{"{}", false}},
      {"{\"onroad\":true,\"v\":1}", LiveLine{"{\"onroad\":true,\"v\":1}", true}},
      {"{\"onroad\":false}", LiveLine{"{\"onroad\":false}", false}},
      {"{\"onroad\":null}", LiveLine{"{\"onroad\":null}", false}},
      {"{ \"a\" : [1, 2] }\r", LiveLine{"{ \"a\" : [1, 2] }", false}},
      {"  \t{\"x\":\"\u00e9\"}\u2028", LiveLine{"{\"x\":\"\u00e9\"}", false}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\r", std::nullopt},
      {"{\"onroad\":1}", std::nullopt},
      {"{\"onroad\":\"true\"}", std::nullopt},
      {"[1,2]", std::nullopt},
      {"42", std::nullopt},
      {"not json", std::nullopt},
      {"{\"a\":1", std::nullopt},
      // Nothing may follow the object: the text goes on to a web page as script.
      {"{} x", std::nullopt},
      {"{}{}", std::nullopt},
      {"{\"a\":1});alert(1);//", std::nullopt},
      {"{}\n{}", std::nullopt},
      {"\xef\xbb\xbf{}", std::nullopt},
      {"{\"s\":\"\xff\"}", std::nullopt},
      {std::string("{\"onroad\":true} \0});alert(1);//", 31), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveLine::make(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace larkspire
