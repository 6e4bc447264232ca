/*
 * Holds the text helpers, the URL type, the host check and ZavodError to exact expected results.
 * Most tests walk a local table, and because EXPECT does not stop a test, one run reports each
 * wrong row along with its input. The tests share no state and can run in any order. The path
 * tests build on each other in meaning: two tables fix what encodePath returns, then a third test
 * joins its output to a base URL to show that an encoded id stays one segment.
 */
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"
#include "LarkspireKit/ZavodError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace larkspire {
namespace {

// With true, slashes pass through and separate segments. A segment that is exactly "." or ".."
// gets its dots escaped, since resolving a URL would otherwise remove it: "../status" gives
// "%2E%2E/status", while "..." is an ordinary name and stays. Text outside ASCII is escaped byte
// by byte from its UTF-8 form, so one accented letter gives two escapes.
TEST(PathEncoding, PageNamesKeepTheirSlashes) {
  struct Case {
    const char* name;
    const char* encoded;
  };
  const Case cases[] = {
      {"steering", "steering"},
      {"my page", "my%20page"},
      {"what?", "what%3F"},
      {"a;b", "a%3Bb"},
      {"caf\u00e9", "caf%C3%A9"},
      {"vehicle/steering", "vehicle/steering"},
      {"a#b", "a%23b"},
      {"50%", "50%25"},
      {"!$&'()*+,-.:=_~@", "!$&'()*+,-.:=_~@"},
      {"\"`\\<>[]^{|}", "%22%60%5C%3C%3E%5B%5D%5E%7B%7C%7D"},
      {"tab\there", "tab%09here"},
      {"../status", "%2E%2E/status"},
      {"a/./b", "a/%2E/b"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::encodePath(c.name, true), c.encoded) << c.name;
}

// With false, the slash is escaped too, so the whole input is one segment. Only an input that is
// entirely "." or ".." needs its dots escaped: "../../v1/config" keeps them, because after "%2F"
// replaces the slashes it is no longer a dot segment. Bytes that are not valid UTF-8 are escaped
// one at a time rather than refused.
TEST(PathEncoding, DeviceSegmentsCannotAddSegmentsOrAQuery) {
  struct Case {
    const char* segment;
    const char* encoded;
  };
  const Case cases[] = {
      {"evt-1700000000", "evt-1700000000"},
      {"a/b", "a%2Fb"},
      {"../../v1/config", "..%2F..%2Fv1%2Fconfig"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"arm?force=1", "arm%3Fforce=1"},
      {"x#frag", "x%23frag"},
      {"with space", "with%20space"},
      {"\xff\xfe", "%FF%FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::encodePath(c.segment, false), c.encoded) << c.segment;
}

// Without encoding, the id ".." would make "/v1/events/../photo", which resolves to "/v1/photo",
// and "x#y" would cut the path short at the fragment.
TEST(PathEncoding, AnEncodedSegmentStaysInsideItsPath) {
  auto base = URL::parse("http://127.0.0.1:8781");
  // The pointer-like base is used in the loop below, so a failed parse has to end the test here.
  ASSERT_TRUE(base);
  for (const char* id : {"..", "../../v1/config", "a/b?x=1", "./photo", "x#y"}) {
    auto url = base->resolve("/v1/events/" + text::encodePath(id, false) + "/photo");
    ASSERT_TRUE(url) << id;
    // rfind with position 0 can only match at the very start, so this is a prefix test: it gives 0
    // or npos.
    EXPECT_EQ(url->path().rfind("/v1/events/", 0), 0u) << url->text();
    // A query here would mean that the "?" of "a/b?x=1" had ended the path early.
    EXPECT_FALSE(url->query()) << url->text();
    EXPECT_EQ(url->lastPathComponent(), "photo");
  }
}

// An escape needs two hexadecimal digits of either case; anything else stays as written.
TEST(PercentDecoding, TwoHexDigitsMakeAByte) {
  struct Case {
    const char* in;
    // A std::string rather than a C string, because the output for "%00" is a single zero byte, at
    // which a C string would end.
    std::string out;
  };
  // After a percent sign that starts no escape, reading goes on at the very next character: in
  // "%%41" the first sign is followed by "%4", stays as written, and "%41" then gives "A".
  const std::vector<Case> cases{
      {"a%2Fb%2fc", "a/b/c"}, {"%41%62%7e", "Ab~"}, {"%e2%82%ac", "\u20ac"}, {"%00", std::string(1, '\0')},
      {"%4", "%4"},           {"%", "%"},          {"%G1%1G", "%G1%1G"},    {"%%41", "%A"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percentDecode(c.in), c.out) << c.in;
}

TEST(Trimming, SpacesAndLineBreaks) {
  EXPECT_EQ(text::trimSpaces(" \t host \t"), "host");
  // Both of these spaces take several bytes in UTF-8, so trimming has to go by whole characters
  // and not by bytes.
  EXPECT_EQ(text::trimSpaces("\u00a0host\u3000"), "host");
  EXPECT_EQ(text::trimSpaces("host\n"), "host\n");  // line breaks are not spaces
  EXPECT_EQ(text::trimSpaces("  "), "");
  EXPECT_EQ(text::trimSpacesAndLineBreaks("\r\n {} \r"), "{}");
  // The line and paragraph separators, next line, vertical tab and form feed all count as line
  // breaks here.
  EXPECT_EQ(text::trimSpacesAndLineBreaks("\u2028{}\u0085\u2029\x0b\x0c"), "{}");
  EXPECT_EQ(text::trimSpacesAndLineBreaks("a b"), "a b");
  EXPECT_EQ(text::trimSpacesAndLineBreaks("\xff "), "\xff");  // a bad byte is never trimmed
}

// The limit concerns magnitude, so it holds for both signs: 999999999999999 is written out in
// full, and 1e15 already takes the exponent form. Negative zero loses its sign.
TEST(NumberText, WholeNumbersBelowTenToTheFifteenAreIntegers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3, "3"},
      {3.0, "3"},
      {-7, "-7"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {0.00005, "5e-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::numberText(c.value), c.text) << c.value;
  EXPECT_EQ(text::numberText(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(text::numberText(std::numeric_limits<double>::infinity()), "inf");
}

// The text must be used up to its last character, with no space on either side. That is stricter
// than strtod, which skips leading space and stops quietly at "12" in "12abc". Hexadecimal floats
// count as literals: "0x1p4" is 1 times 2 to the 4th, 16.
TEST(NumberText, WholeTextMustBeOneLiteral) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12", 12},        {"-3.5", -3.5},       {"1e3", 1000},      {"+4", 4},
      {"0x1p4", 16},     {".5", 0.5},          {"1E-2", 0.01},     {" 12", std::nullopt},
      {"12 ", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
      {"1,5", std::nullopt}, {"\t1", std::nullopt},   {"--1", std::nullopt},
  };
  // An empty optional equals only another empty one, so a failed parse cannot pass for the number
  // 0.
  for (const auto& c : cases) EXPECT_EQ(text::parseNumber(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(*text::parseNumber("Infinity")));
  // NaN is unequal to itself, so it could not be a row of the table above.
  EXPECT_TRUE(std::isnan(*text::parseNumber("NaN")));
  // The explicit length keeps the zero byte in the string. A parser that stopped at that byte
  // would see "1" and accept it.
  EXPECT_FALSE(text::parseNumber(std::string("1\0", 2)));
}

TEST(ZavodErrorText, DefaultFormNamesTheCaseAndQuotesItsValues) {
  struct Case {
    ZavodError error;
    const char* text;
  };
  const Case cases[] = {
      {ZavodError::http(401, "unauthorized"), "http(status: 401, body: \"unauthorized\")"},
      {ZavodError::http(500, ""), "http(status: 500, body: \"\")"},
      {ZavodError::http(400, "say \"no\"\n\\"), "http(status: 400, body: \"say \\\"no\\\"\\n\\\\\")"},
      {ZavodError::notImplemented("status"), "notImplemented(action: \"status\")"},
      {ZavodError::transport("non-HTTP response"), "transport(\"non-HTTP response\")"},
      {ZavodError::transport("a\tb\rc\x1b"), "transport(\"a\\tb\\rc\\u{1B}\")"},
      {ZavodError::decoding("bad"), "decoding(\"bad\")"},
      {ZavodError::badURL(), "badURL"},
      {ZavodError::notConfigured(), "notConfigured"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

// The same text under two cases must differ, so comparing payloads alone is not enough. The what()
// texts are compared with STREQ because what() returns a C string, and EXPECT_EQ would compare the
// pointers.
TEST(ZavodErrorText, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(ZavodError::http(401, "x"), ZavodError::http(401, "x"));
  EXPECT_NE(ZavodError::http(401, "x"), ZavodError::http(401, "y"));
  EXPECT_NE(ZavodError::http(401, "x"), ZavodError::http(403, "x"));
  EXPECT_NE(ZavodError::transport("x"), ZavodError::decoding("x"));
  EXPECT_EQ(ZavodError::badURL(), ZavodError::badURL());
  EXPECT_NE(ZavodError::badURL(), ZavodError::notConfigured());
  // No sentence of its own: the platform's generic text.
  EXPECT_STREQ(ZavodError::badURL().what(),
               "The operation couldn\u2019t be completed. (LarkspireKit.ZavodError error 4.)");
  // A 501: the person reads what the zavod lacks, in the app's words.
  EXPECT_STREQ(ZavodError::notImplemented("reboot").what(), "The zavod doesn\u2019t offer this action.");
}

// A name made of numbers must be a full IPv4 address: four parts, each at most 255, without
// leading zeros, which some parsers read as octal. A label may have 63 characters but not 64, and
// no hyphen at either end. IPv6 is accepted bare or in brackets. Ports, users, paths and escapes
// are refused, so the text can name nothing but a host.
TEST(RequestHost, OnlyHostNamesAndAddressesNameAHost) {
  struct Case {
    std::string host;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"127.0.0.5", true},
      {"100.64.0.12", true},
      {"zavod.netbird.cloud", true},
      {"zavod", true},
      {"my-zavod.local.", true},
      {"::1", true},
      {"[fd00::5]", true},
      {"fe80::1:2:3", true},
      {std::string(63, 'a') + ".example", true},
      {"", false},
      {"127.0.0.5/../../etc", false},
      {"http://127.0.0.5:8781/", false},
      {"127.0.0.5:8781", false},
      {"user@127.0.0.5", false},
      {"127.0.0.5#", false},
      {"127.0.0.5?x", false},
      {"host name", false},
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"010.0.0.1", false},
      {"1.2.3.4.5", false},
      {"-zavod", false},
      {"zavod-.lan", false},
      {"a..b", false},
      {std::string(64, 'a') + ".example", false},
      {std::string(254, 'a'), false},
      {"[127.0.0.1]", false},
      {"[::1", false},
      {"caf\u00e9.lan", false},
      {"%31%32%37.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRequestHost(c.host), c.accepted) << c.host;
  // An IPv6 address needs brackets in a URL, since its colons would run into the port's. Brackets
  // already there are not doubled.
  EXPECT_EQ(urlHost("::1"), "[::1]");
  EXPECT_EQ(urlHost("[::1]"), "[::1]");
  EXPECT_EQ(urlHost("10.0.0.1"), "10.0.0.1");
}

// Both the path and the query of the base must vanish from the result, so nothing of
// "/some/base?q=1" may show up below.
TEST(URLResolution, AbsolutePathsReplaceTheBasePath) {
  auto base = URL::parse("http://192.168.60.1:8781/some/base?q=1");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->host(), "192.168.60.1");
  EXPECT_EQ(base->port(), 8781);
  EXPECT_EQ(base->resolve("/v1/status")->text(), "http://192.168.60.1:8781/v1/status");
  EXPECT_EQ(base->resolve("/v1/orrery/api/software/status?history=0")->text(),
            "http://192.168.60.1:8781/v1/orrery/api/software/status?history=0");
  EXPECT_EQ(base->resolve("/v1/orrery/api//x")->path(), "/v1/orrery/api//x");
  // Dot segments are resolved, whereas the empty segment in the line above is kept.
  EXPECT_EQ(base->resolve("/v1/a/../b")->path(), "/v1/b");
  // A raw space, a letter outside ASCII or a broken escape makes resolve fail instead of being
  // repaired, so callers have to encode first.
  EXPECT_FALSE(base->resolve("/v1/a b"));
  EXPECT_FALSE(base->resolve("/v1/caf\u00e9"));
  EXPECT_FALSE(base->resolve("/v1/%zz"));
}

// A base needs a scheme that starts with a letter, and a port made of digits only. The host of an
// IPv6 URL keeps its brackets.
TEST(URLResolution, WhatParsesAsABaseURL) {
  EXPECT_TRUE(URL::parse("http://[::1]:8781"));
  EXPECT_EQ(URL::parse("http://[::1]:8781")->host(), "[::1]");
  EXPECT_TRUE(URL::parse("http://zavod.local:8781"));
  EXPECT_FALSE(URL::parse("http://bad host:8781"));
  EXPECT_FALSE(URL::parse("http://host:-1"));
  EXPECT_FALSE(URL::parse("http://host:80x"));
  EXPECT_FALSE(URL::parse("1http://host"));
  EXPECT_FALSE(URL::parse("/relative"));
}

// The component comes back decoded and a trailing slash is ignored. The root path gives "/", which
// sets it apart from a URL with no path at all, which gives "".
TEST(URLResolution, LastPathComponent) {
  struct Case {
    const char* url;
    const char* last;
  };
  const Case cases[] = {
      {"http://h/v1/control/arm", "arm"},
      {"http://h/v1/status", "status"},
      {"http://h/v1/orrery/api/", "api"},
      {"http://h/v1/events/a%20b", "a b"},
      {"http://h/", "/"},
      {"http://h", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(URL::parse(c.url)->lastPathComponent(), c.last) << c.url;
}

}  // namespace
}  // namespace larkspire
