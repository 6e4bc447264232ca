/*
 * Pins the JSON reader and writer to Python's behaviour where the two could drift apart: number
 * formats, escapes, conversions and lenient values. Parse errors are compared as whole texts,
 * including the byte they name. The last test runs a real Python interpreter and compares its
 * output with serialized() line by line, so it needs /usr/bin/python3 on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "TorvaneRegistry/JSON.h"
#include "fakes/TempFolder.h"

using torvane::registry::JSON;
using torvane::registry::JSONObject;
using torvane::registry::JSONParseError;

namespace {

// Returns "parsed" on success, so input that should have been refused shows up as a plain text
// mismatch.
std::string parseError(std::string_view input) {
  try {
    JSON::parse(input);
  } catch (const JSONParseError& e) {
    return e.what();
  }
  return "parsed";
}

}  // namespace

TEST(RegistryJSON, ParseErrorsNameTheFailureAndItsByte) {
  // The offset depends on where the reader gives up. In "1." and "01" the number ends after its
  // first digit, so the rest is extra data at byte 1. A bad \x escape is reported just past it, at
  // byte 3, while invalid UTF-8 is reported at the start of the text, byte 1, and not at the bad
  // byte itself. A byte order mark is not skipped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Expecting value at byte 0"},
      {"   ", "Expecting value at byte 3"},
      {"[1,]", "Expecting value at byte 3"},
      {"[1", "Unterminated array at byte 2"},
      {"[1 2]", "Expecting ',' delimiter at byte 3"},
      {"{\"a\": 1,}", "Expecting property name enclosed in double quotes at byte 8"},
      {"{\"a\" 1}", "Expecting ':' delimiter at byte 5"},
      {"{\"a\": 1", "Unterminated object at byte 7"},
      {"\"a\tb\"", "Invalid control character at byte 2"},
      {"\"\\x\"", "Invalid \\escape at byte 3"},
      {"\"\\u12\"", "Invalid \\uXXXX escape at byte 3"},
      {"\"abc", "Unterminated string at byte 4"},
      {"\"\\", "Unterminated string at byte 2"},
      {"\"ok\xff\"", "Invalid UTF-8 at byte 1"},
      {"1.", "Extra data at byte 1"},
      {"-Inf", "Expecting value at byte 1"},
      {"-", "Expecting value at byte 1"},
      {"tru", "Expecting value at byte 0"},
      {"\xef\xbb\xbf{}", "Expecting value at byte 0"},
      {"01", "Extra data at byte 1"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(parseError(input), message) << input;
}

TEST(RegistryJSON, NestingIsLimitedTo512Levels) {
  EXPECT_NO_THROW(JSON::parse(std::string(512, '[') + std::string(512, ']')));
  // Bytes count from 0, so the 513th bracket, the first one too many, is byte 512.
  EXPECT_EQ(parseError(std::string(513, '[') + std::string(513, ']')), "Nesting too deep at byte 512");
}

TEST(RegistryJSON, NumbersKeepTheirKind) {
  EXPECT_EQ(JSON::parse("9223372036854775807"), JSON(std::int64_t{9223372036854775807}));
  // One more than the largest signed 64-bit integer. It is read as a floating-point number, with
  // its precision, and is not refused.
  const JSON big = JSON::parse("9223372036854775808");
  ASSERT_TRUE(big.number());
  EXPECT_EQ(big.serialized(), "9.223372036854776e+18");
  // An integer has no negative zero, so the sign is lost here; the floating-point form on the next
  // line keeps it.
  EXPECT_EQ(JSON::parse("-0"), JSON(0));
  EXPECT_EQ(JSON::parse("-0.0").serialized(), "-0.0");
  EXPECT_EQ(JSON::parse("1.5e3").serialized(), "1500.0");
  EXPECT_TRUE(JSON::parse("1E5").number());
  // Compared as text because NaN is not equal to itself.
  EXPECT_EQ(JSON::parse("[NaN, Infinity, -Infinity]").serialized(), "[NaN, Infinity, -Infinity]");
  // Equality looks at the kind before the value, unlike Python, where 1, 1.0 and True are all
  // equal.
  EXPECT_FALSE(JSON(1) == JSON(1.0));
  EXPECT_FALSE(JSON(true) == JSON(1));
}

TEST(RegistryJSON, StringsDecodeEscapesAndSurrogates) {
  // The pair joins into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
  // UTF-8 bytes.
  EXPECT_EQ(*JSON::parse("\"\\ud83d\\ude00\"").string(), "\xf0\x9f\x98\x80");
  // A high surrogate without its partner becomes U+FFFD, and the character after it is kept. The
  // expected text is split in two because "A" would otherwise be read as part of the hex escape.
  EXPECT_EQ(*JSON::parse("\"\\ud83d\\u0041\"").string(), "\xef\xbf\xbd" "A");
  EXPECT_EQ(*JSON::parse("\"\\ude00\"").string(), "\xef\xbf\xbd");
  EXPECT_EQ(*JSON::parse("\"a\x7f\"").string(), "a\x7f");
}

TEST(RegistryJSON, ObjectsKeepFirstPlaceAndLastValue) {
  // The repeated key keeps its first place and takes the last value, as a Python dict does.
  const JSON value = JSON::parse("{\"a\": 1, \"b\": 2, \"a\": 3}");
  EXPECT_EQ(value.object()->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(value.serialized(), "{\"a\": 3, \"b\": 2}");
  const JSON other(JSONObject{{"b", 2}, {"a", 3}});
  // Objects are equal whatever the order of their keys, though their texts differ.
  EXPECT_EQ(value, other);
  EXPECT_NE(value.serialized(), other.serialized());
  JSONObject edited{{"x", 1}, {"y", 2}, {"z", 3}};
  edited.remove("y");
  edited.set("x", 9);
  EXPECT_EQ(JSON(edited).serialized(), "{\"x\": 9, \"z\": 3}");
}

TEST(RegistryJSON, PythonConversions) {
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(JSON(2.9).pythonInt(), 2);
  EXPECT_EQ(JSON(-2.9).pythonInt(), -2);
  EXPECT_EQ(JSON(true).pythonInt(), 1);
  // 1e19 is above the signed 64-bit maximum of about 9.22e18, so there is no result instead of an
  // overflow.
  EXPECT_EQ(JSON(1e19).pythonInt(), std::nullopt);
  EXPECT_EQ(JSON(std::nan("")).pythonInt(), std::nullopt);
  EXPECT_EQ(JSON("1_000").pythonInt(), 1000);
  EXPECT_EQ(JSON(" 42 ").pythonInt(), 42);
  EXPECT_EQ(JSON("-1_000").pythonInt(), -1000);
  // An underscore may stand only singly between two digits. Fractions, hex and empty text are
  // refused as well.
  for (const char* refused : {"1__000", "12_", "_1", "4.0", "0x10", "", "-9223372036854775808"}) {
    EXPECT_EQ(JSON(refused).pythonInt(), std::nullopt) << refused;
  }
  // As in Python, text with a single quote is wrapped in double quotes, unless it holds both
  // kinds; then single quotes are used and the inner one is escaped.
  EXPECT_EQ(JSON::pythonRepr("it's"), "\"it's\"");
  EXPECT_EQ(JSON::pythonRepr("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(JSON::pythonRepr("\a"), "'\\x07'");
  EXPECT_EQ(JSON().pythonString(), "None");
  EXPECT_EQ(JSON(true).pythonString(), "True");
  EXPECT_EQ(JSON(0.1).pythonString(), "0.1");
  // Inside a list the elements are written as JSON, so the string has double quotes where Python's
  // str would show single ones.
  EXPECT_EQ(JSON(JSON::Array{JSON(1), JSON("a")}).pythonString(), "[1, \"a\"]");
  EXPECT_TRUE(JSON(std::nan("")).truthy());
  EXPECT_FALSE(JSON(JSONObject{}).truthy());
}

// The writer's text is compared with what Python's json.dumps writes for the same values.
TEST(RegistryJSON, WriterMatchesPythonJsonDumps) {
  // Each value stands beside a Python expression for it, not its JSON text, hence None, False and
  // \U0001F600. The numbers sit around the points where the notation changes: 0.0001 is written
  // out, while 0.00001 becomes 1e-05.
  const std::vector<std::pair<JSON, std::string>> values = {
      {JSON(1.0), "1.0"},
      {JSON(0.0001), "0.0001"},
      {JSON(0.00001), "1e-05"},
      {JSON(2.5e-7), "2.5e-07"},
      {JSON(1e16), "1e+16"},
      {JSON(123456789.125), "123456789.125"},
      {JSON(5e-324), "5e-324"},
      {JSON(-0.0), "-0.0"},
      {JSON(1.7976931348623157e308), "1.7976931348623157e+308"},
      {JSON(0.1 + 0.2), "0.1 + 0.2"},
      {JSON("caf\xc3\xa9 \n \x1f \"q\" \\ \xf0\x9f\x98\x80 \x7f"), "'caf\\u00e9 \\n \\x1f \"q\" \\\\ \\U0001F600 \\x7f'"},
      {JSON(JSONObject{{"sha256", "ab"}, {"frame_skip", 2}, {"nested", JSON::Array{JSON(), JSON(false), JSON(-7)}}}),
       "{'sha256': 'ab', 'frame_skip': 2, 'nested': [None, False, -7]}"},
      {JSON(JSON::Array{}), "[]"},
      {JSON(JSONObject{}), "{}"},
  };
  fakes::TempFolder folder("registry-json");
  const auto script = folder / "dump.py";
  {
    // The inner scope closes the stream, so the script is complete on disk before Python opens it.
    std::ofstream out(script);
    out << "import json\n";
    for (const auto& [value, python] : values) out << "print(json.dumps(" << python << "))\n";
  }
  const std::string command = "/usr/bin/python3 " + script.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Waits for Python to end; a status other than 0 means the script failed and its output cannot
  // be compared.
  ASSERT_EQ(::pclose(pipe), 0);
  std::size_t start = 0;
  for (const auto& [value, python] : values) {
    // One line of output per value is certain, because the JSON writer escapes a newline inside a
    // string and only print adds a real one.
    const std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(value.serialized(), output.substr(start, end - start)) << python;
    start = end + 1;
  }
}
