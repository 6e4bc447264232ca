/*
 * Checks how platform::json reads, writes and looks up JSON: which texts are refused and in which
 * words, which events a text yields, and how values come back out. Refusals run through a table of
 * two entry points, so the document parser and the event reader are held to the same verdicts and
 * messages. Trace flattens events into one line that a test can compare whole, and decodingFailure
 * turns a thrown error into its message. Typed lookups go through a Reader over a parsed Value,
 * whose errors carry the path of keys walked so far.
 */
#include "platform/JsonDecode.h"
#include "platform/JsonEvents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::json::DecodingError;
using platform::json::parse;
using platform::json::Reader;
using platform::json::Value;
using platform::json::write;
using platform::json::WriteOptions;

// The message of the DecodingError `fn` throws, or "" when it throws none.
template <class Fn>
std::string decodingFailure(Fn&& fn) {
  try {
    // Only DecodingError is caught; any other exception leaves this helper and fails the test that
    // called it.
    fn();
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "";
}

// The events of a text, one word each: "{", "k:" for a key, "[", a string in quotes, a scalar as
// written, "]", "}"; and the scalars themselves.
class Trace final : public platform::json::Events {
 public:
  std::string text;
  // Kept beside the text because the text hides the kind of a number: the default write() shows
  // the double 1.0 as 1. Strings go into the text only.
  std::vector<Value> scalars;

  void beginObject() override { add("{"); }
  void key(std::string_view key) override { add(std::string(key) + ":"); }
  void endObject() override { add("}"); }
  void beginArray() override { add("["); }
  void endArray() override { add("]"); }
  // The decoded string goes in raw, so a quote or newline inside it appears unescaped between the
  // two added quotes.
  void string(std::string_view value) override { add("\"" + std::string(value) + "\""); }
  void scalar(const Value& value) override {
    add(write(value));
    scalars.push_back(value);
  }

 private:
  // The separator comes before each word but the first, so the line has no stray space at either
  // end.
  void add(const std::string& word) { text += (text.empty() ? "" : " ") + word; }
};

// The two ways the platform reads a text: into a document, and as events.
struct TextReader {
  const char* name;
  std::function<void(std::string_view)> read;
};
const TextReader readers[] = {
    {"parse", [](std::string_view text) { parse(text); }},
    {"readEvents",
     [](std::string_view text) {
       // A fresh Trace for each read keeps the events of a refused text out of the next one.
       Trace trace;
       platform::json::readEvents(text, trace);
     }},
};

TEST(Json, ReadersRefuseMalformedAndTrailingText) {
  using namespace std::string_literals;
  for (const TextReader& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (const char* text : {"", "{", "{\"a\":1} x", "[1,]", "{'a':1}", "nul", "1 2", "[1] /* */", "[\"\xFF\"]", "[\"\\ud800\"]"}) {
      EXPECT_THROW(reader.read(text), DecodingError) << text;
    }
    // A NUL byte would end the text for the parser and hide what follows it.
    for (const std::string& text : {"{}\0 x"s, "{} \0});alert(1);//"s, "[1]\0"s, "\0"s, "{\"a\":\"\0\"}"s}) {
      EXPECT_THROW(reader.read(text), DecodingError) << text.size();
    }
  }
  // Only a raw NUL is refused. The escaped one decodes to a string of one byte, which a plain ""
  // could not stand for in the comparison.
  EXPECT_EQ(parse("{\"a\":\"\\u0000\"}")["a"], std::string(1, '\0'));
  EXPECT_EQ(parse(" {\"a\": [1, 2]} ")["a"][1], 2);
}

TEST(Json, ReadFailuresSayWhereInTheirOwnWordsAndQuoteNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Positions count bytes from 1: in the UTF-8 case the bracket is byte 1, the quote byte 2 and
  // the first bad byte 3, of 6 in all. The unclosed string is 20,971,520 letters long, and none of
  // them may show up in the message.
  const Case cases[] = {
      {"a 20 MB string never closed", "\"" + std::string(20u << 20, 'a'), "invalid JSON: the text ends early"},
      {"not JSON at all", "x", "invalid JSON at byte 1 of 1"},
      {"bytes that are not UTF-8", "[\"\xFF\xFE\"]", "invalid JSON at byte 3 of 6"},
      {"a number past a double", "[1e999]", "invalid JSON: a number out of range"},
  };
  for (const TextReader& reader : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      EXPECT_EQ(decodingFailure([&] { reader.read(c.text); }), c.message);
    }
  }
}

TEST(Json, ADecodingErrorIsAShortValidExcerptOfWhatItWasMadeFrom) {
  // 1,048,576 bytes, none of them valid UTF-8: the message must be cut short and its bad bytes
  // replaced. EF BF BD is U+FFFD, the replacement character.
  const std::string message = DecodingError(std::string(1u << 20, '\xFF')).what();
  EXPECT_LE(message.size(), 303u);
  EXPECT_EQ(message.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(Json, ParseRefusesExcessiveNesting) {
  // A reader that recursed once per bracket could run out of stack here, and a crash would end the
  // whole test program instead of throwing.
  std::string deep(100000, '[');
  EXPECT_THROW(parse(deep), DecodingError);
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_NO_THROW(parse(fine));
}

// 512 levels of arrays and objects parse, 513 do not; what looks like brackets inside strings
// (escaped quotes too) is text, not nesting.
TEST(Json, NestingCountsTheLevelsOfArraysAndObjectsOnly) {
  // Even levels are arrays and odd ones objects, so both kinds count towards the limit: nested(3,
  // "1") gives [{"k":[1]}]. The second loop runs backwards so that each closer matches its opener.
  auto nested = [](int levels, const std::string& inside) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += inside;
    for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
  };
  const std::string refused = "invalid JSON: nested more than 512 levels";
  struct Case {
    const char* name;
    std::string text;
    std::string failure;  // empty: parses
  };
  // The backslash case adds an outer array to 511 levels, making 512, and [1] makes 513. Its
  // string is closed by the quote after the escaped backslash; a scanner that took that quote as
  // escaped would miss the last level and let the text through.
  const Case cases[] = {
      {"512 levels", nested(512, "1"), ""},
      {"513 levels", nested(513, "1"), refused},
      {"brackets in a string", nested(512, "\"" + std::string(600, '[') + std::string(600, '{') + "\""), ""},
      {"escaped quotes in a string", nested(512, "\"\\\"[[[\\\\\""), ""},
      {"a string ending in an escaped backslash, then a level", nested(511, "[\"\\\\\",[1]]"), refused},
      {"513 levels after a string", "[\"[]\"," + nested(512, "1") + "]", refused},
  };
  for (const TextReader& reader : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      EXPECT_EQ(decodingFailure([&] { reader.read(c.text); }), c.failure);
    }
  }
  // A long array of objects keeps every element, in order.
  std::string many = "[";
  // Each "s" holds "}]", which would close the object and the array early if brackets in strings
  // counted.
  for (int i = 0; i < 20000; ++i) many += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"s\":\"}]\"}";
  many += "]";
  const Value value = parse(many);
  ASSERT_EQ(value.size(), 20000u);
  EXPECT_EQ(value[0]["n"], 0);
  EXPECT_EQ(value[19999]["n"], 19999);
  EXPECT_EQ(value[12345]["s"], "}]");
}

TEST(Json, EventsFollowTheTextInOrder) {
  Trace trace;
  // In this raw string the escapes are JSON's and the reader must decode them; in the expected
  // text below they are C++'s. The decoded key b" therefore shows a bare quote.
  platform::json::readEvents(R"( {"a":[1,-2,18446744073709551615,2.5,true,null,"x\u00e9\n"],"b\"":{},"a":[]} )",
                             trace);
  EXPECT_EQ(trace.text, "{ a: [ 1 -2 18446744073709551615 2.5 true null \"x\u00e9\n\" ] b\": { } a: [ ] }");
  // Six, because the string in the array arrives through string() and not scalar().
  ASSERT_EQ(trace.scalars.size(), 6u);
  EXPECT_TRUE(trace.scalars[0].is_number_integer());
  // 18446744073709551615 is 2^64 - 1, which no signed 64-bit integer holds.
  EXPECT_TRUE(trace.scalars[2].is_number_unsigned());
  EXPECT_TRUE(trace.scalars[3].is_number_float());

  // Keys and strings long and full of escapes come whole, however the reader gets them.
  std::string key, text;
  // The key is 140,000 characters in the text and 60,000 bytes decoded; the value is 100,000 and
  // also 60,000. A reader that hands over only a piece of either fails the comparison with the
  // parsed document.
  for (int i = 0; i < 20000; ++i) {
    key += "k\\u00e9";
    text += "\\n\\\"x";
  }
  Trace escaped;
  platform::json::readEvents("{\"" + key + "\":\"" + text + "\"}", escaped);
  const Value document = parse("{\"" + key + "\":\"" + text + "\"}");
  EXPECT_EQ(escaped.text, "{ " + document.begin().key() + ": \"" + document.begin().value().get<std::string>() + "\" }");
}

// Numbers come to the nearest double, as the document reader has them, where a fast reading
// misses by a unit in the last place.
TEST(Json, EventsReadNumbersExactly) {
  // Includes the edges of the double range, an underflow to zero (1e-400), an integer too long for
  // 64 bits, and 2^53 + 1, which lies halfway between two doubles.
  const std::string texts[] = {
      "0.0210242284167270268580019", "-8.2109361271069096e+299", "5.8041106183845091e+299", "0.1", "1e-400",
      "123456789012345678901234567890", "-0", "-0.0", "4.9e-324", "1.7976931348623157e308", "9007199254740993",
  };
  for (const std::string& text : texts) {
    Trace trace;
    platform::json::readEvents("[" + text + "]", trace);
    ASSERT_EQ(trace.scalars.size(), 1u) << text;
    EXPECT_EQ(trace.scalars[0], parse(text)) << text;
    // strtod is a second reference that shares nothing with the JSON code, in case both readers
    // were wrong alike.
    EXPECT_EQ(trace.scalars[0].get<double>(), std::strtod(text.c_str(), nullptr)) << text;
  }
}

TEST(Json, WriterKeepsSlashesAndUtf8) {
  Value v = Value::object();
  v["url"] = "http://a/b";
  v["name"] = "Zoë \xe2\x86\x92 \"x\"\n\x01";
  // Members come out in the order they were added, url before name. Only the quote, the newline
  // and the control byte are escaped.
  EXPECT_EQ(write(v), R"({"url":"http://a/b","name":"Zoë → \"x\"\n\u0001"})");
}

TEST(Json, WriterReplacesMalformedUtf8) {
  // The literal is split because a \x escape takes every hex digit that follows, and b is one. C3
  // opens a two-byte sequence that the end of the string cuts off.
  Value v = std::string("a\xff" "b\xc3");
  EXPECT_EQ(write(v), "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
}

TEST(Json, WriterSortsKeysAtEveryLevelWhenAsked) {
  Value v = parse(R"({"b":1,"a":{"d":true,"c":null},"A":[]})");
  EXPECT_EQ(write(v), R"({"b":1,"a":{"d":true,"c":null},"A":[]})");
  // Sorting puts capitals before small letters, so "A" precedes "a".
  EXPECT_EQ(write(v, {.sortedKeys = true}), R"({"A":[],"a":{"c":null,"d":true},"b":1})");
  // Elements of an array keep their order when keys are sorted, and an empty object stays on one
  // line as {}.
  EXPECT_EQ(write(parse(R"({"b":[1,{}],"a":{"c":2}})"), {.sortedKeys = true, .pretty = true}),
            "{\n  \"a\": {\n    \"c\": 2\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}");
}

TEST(Json, DoublesAreShortestRoundTrip) {
  struct Case {
    double value;
    const char* swiftStyle;
    const char* withFraction;
  };
  const Case cases[] = {
      {1.0, "1", "1.0"},          {0.1, "0.1", "0.1"},       {-2.5, "-2.5", "-2.5"},
      {1e20, "1e+20", "1e+20"},   {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {123456.0, "123456", "123456.0"},
      {5e-324, "5e-324", "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(Value(c.value)), c.swiftStyle);
    EXPECT_EQ(write(Value(c.value), {.integralDoublesAsIntegers = false}), c.withFraction);
    // 1.0 is written as 1 and so may read back as an integer; asking for a double still gives the
    // same value.
    EXPECT_EQ(parse(write(Value(c.value))).get<double>(), c.value);
  }
  // JSON has no way to write NaN or infinity, so the writer throws rather than produce text no
  // reader accepts.
  EXPECT_THROW(write(Value(std::numeric_limits<double>::quiet_NaN())), std::invalid_argument);
  EXPECT_THROW(write(Value(std::numeric_limits<double>::infinity())), std::invalid_argument);
}

TEST(Json, IntegersReadOnlyFromWholeNumbersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> int32;
  };
  // The value decides, not the spelling: 2.0 and 1e3 are whole and pass, 1.5 is not. 2147483648 is
  // one past the largest 32-bit integer and must be refused, not wrapped.
  const Case cases[] = {
      {"7", 7},
      {"-7", -7},
      {"2.0", 2},
      {"1e3", 1000},
      {"1.5", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"1e300", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    Value doc = parse(std::string("{\"n\":") + c.text + "}");
    Reader reader(doc);
    EXPECT_EQ(reader.lenientInteger<std::int32_t>("n"), c.int32) << c.text;
    if (c.int32) {
      EXPECT_EQ(reader.integer<std::int32_t>("n"), *c.int32) << c.text;
    } else {
      EXPECT_THROW(reader.integer<std::int32_t>("n"), DecodingError) << c.text;
    }
  }
  // The range follows the type asked for. A detour through double would round this number up to
  // 2^64.
  Value big = parse(R"({"n":18446744073709551615})");
  EXPECT_EQ(Reader(big).integer<std::uint64_t>("n"), 18446744073709551615ull);
}

TEST(Json, StrictOptionalAndLenientReadersTellAbsentNullAndWrongType) {
  Value doc = parse(R"({"s":"x","n":null,"i":3,"b":true})");
  Reader r(doc);
  EXPECT_TRUE(r.contains("n"));
  EXPECT_TRUE(r.isNull("n"));
  EXPECT_FALSE(r.contains("missing"));
  // isNull is true only for a key that is there and holds null, so it can't be used to test for
  // absence.
  EXPECT_FALSE(r.isNull("missing"));

  // Strict.
  EXPECT_EQ(r.string("s"), "x");
  // The first word is the key that was asked for, the second the reason.
  EXPECT_EQ(decodingFailure([&] { r.string("missing"); }), "missing: missing");
  EXPECT_EQ(decodingFailure([&] { r.string("n"); }), "n: expected a string, found null");
  EXPECT_EQ(decodingFailure([&] { r.string("i"); }), "i: expected a string, found a number");
  EXPECT_EQ(decodingFailure([&] { r.boolean("i"); }), "i: expected a boolean, found a number");
  EXPECT_EQ(decodingFailure([&] { r.integer("b"); }), "b: expected an integer, found a boolean");
  // An integer satisfies number(), though a boolean does not satisfy integer().
  EXPECT_EQ(r.number("i"), 3.0);

  // Optional: absent and null are nothing, another type still fails.
  EXPECT_EQ(r.optionalString("missing"), std::nullopt);
  EXPECT_EQ(r.optionalString("n"), std::nullopt);
  EXPECT_EQ(r.optionalInteger("i"), 3);
  EXPECT_THROW(r.optionalString("i"), DecodingError);
  EXPECT_THROW(r.optionalBoolean("s"), DecodingError);

  // Lenient: anything but the expected type is nothing.
  EXPECT_EQ(r.lenientString("i"), std::nullopt);
  EXPECT_EQ(r.lenientBoolean("i"), std::nullopt);
  EXPECT_EQ(r.lenientNumber("s"), std::nullopt);
  EXPECT_EQ(r.lenientBoolean("b"), true);
}

TEST(Json, ErrorsNameTheWholeKeyPath) {
  Value doc = parse(R"({"status":{"items":[{"uptime":1},{"uptime":"long"}]}})");
  Reader r(doc);
  // Each element comes back as a Reader that remembers its index, which is where the [1] in the
  // message below comes from.
  auto items = r.field("status").field("items").asArray();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].integer("uptime"), 1);
  EXPECT_EQ(decodingFailure([&] { items[1].number("uptime"); }),
            "status.items[1].uptime: expected a number, found a string");
  EXPECT_EQ(decodingFailure([&] { r.field("status").string("x"); }), "status.x: missing");
  EXPECT_EQ(decodingFailure([&] { r.field("status").field("items").expectObject(); }),
            "status.items: expected an object, found an array");
  // A new Reader made from the bare value starts without a path, so the message has no prefix.
  EXPECT_EQ(decodingFailure([&] { Reader(items[0].value()).asArray(); }), "expected an array, found an object");
  // Looking up a key in something that is no object blames the container, so the path stops at
  // items and leaves out x.
  EXPECT_EQ(decodingFailure([&] { r.field("status").field("items").integer("x"); }),
            "status.items: expected an object, found an array");
  // The second argument begins the path. For a number with a fraction the message gives the number
  // itself, as "a number" would not explain the refusal.
  EXPECT_EQ(decodingFailure([&] { Reader(parse("{\"n\":1.5}"), "cfg").integer("n"); }),
            "cfg.n: expected an integer, found 1.5");
}

}  // namespace
