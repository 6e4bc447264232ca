// The tool formatters and JSON readers, in en-US with the time zone pinned.
#include "LarkspireCar/Tools/ToolsFormat.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {
namespace {

using platform::Date;
// Feeds fixed inputs to ToolsFormat and to the JSON readers tInt, tNumber, tText and tNull, and
// compares the results with exact texts and values. Many tests hold a small table of inputs and
// expected results and run one loop over it. The fixture changes the process-wide ICU locale and
// time zone before each test and puts them back afterwards, so the expected texts do not depend on
// the machine. The mark below is what several formatters give for a missing or unusable value.
const std::string dash = "\u2013";
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

class ToolsFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    savedLocale_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    savedZone_.reset(icu::TimeZone::createDefault());
    // adoptDefault takes ownership of the new zone, so nothing here deletes it; createDefault
    // above returned a copy that savedZone_ owns.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    // setDefault copies the zone it is given, unlike adoptDefault, so savedZone_ can still free
    // its own.
    icu::TimeZone::setDefault(*savedZone_);
  }
  static std::string plain(std::string s) {
    // ICU may put a no-break space inside a formatted time, depending on its locale data. Both
    // kinds become plain spaces, so expectations can be typed normally. The search ends because
    // the replacement never contains what is sought.
    for (std::string nb : {"\u202f", "\u00a0"})
      for (std::size_t at; (at = s.find(nb)) != std::string::npos;) s.replace(at, nb.size(), " ");
    return s;
  }

  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

TEST_F(ToolsFormatTest, AMissingValueGivesTheEnDashOrNothing) {
  // Pins the mark to its UTF-8 bytes, so a compiler using another execution character set fails
  // here first.
  EXPECT_EQ(dash, "\xE2\x80\x93");
  EXPECT_EQ(ToolsFormat::bytes(std::nullopt), dash);
  EXPECT_EQ(ToolsFormat::relative(std::nullopt), dash);
  EXPECT_EQ(ToolsFormat::stamp(std::nullopt), dash);
  EXPECT_EQ(ToolsFormat::duration(std::nullopt), dash);
  EXPECT_EQ(ToolsFormat::number(std::nullopt, 2), dash);
  EXPECT_EQ(ToolsFormat::shortText(std::nullopt), dash);
  EXPECT_EQ(ToolsFormat::shortText(""), dash);
  // Known codes get their fixed spelling and a text already in that form stays as it is. An
  // unlisted code is made readable instead: the underscore becomes a space and the first letter a
  // capital.
  for (const auto& [code, shown] : {std::pair{"usb_c", "USB-C"}, std::pair{"USB-C", "USB-C"}, std::pair{"wifi", "Wi-Fi"},
                                     std::pair{"bluetooth_le", "Bluetooth le"}})
    EXPECT_EQ(ToolsFormat::transport(code), shown) << code;
  // humanize and uncamel give an empty text for empty input, not the mark.
  EXPECT_EQ(ToolsFormat::humanize(std::nullopt), "");
  EXPECT_EQ(ToolsFormat::humanize(""), "");
  EXPECT_EQ(ToolsFormat::uncamel(""), "");
  EXPECT_FALSE(ToolsFormat::dateMs(std::nullopt));
  EXPECT_FALSE(ToolsFormat::dateSeconds(std::nullopt));
  EXPECT_FALSE(ToolsFormat::dateIso(std::nullopt));
  EXPECT_FALSE(ToolsFormat::dateIso(""));
}

TEST_F(ToolsFormatTest, NumbersThatAreNotFiniteCountAsMissing) {
  for (double bad : {nan, inf, -inf}) {
    EXPECT_EQ(ToolsFormat::bytes(bad), dash);
    EXPECT_EQ(ToolsFormat::duration(bad), dash);
    EXPECT_EQ(ToolsFormat::number(bad, 1), dash);
    EXPECT_FALSE(ToolsFormat::dateMs(bad));
    EXPECT_FALSE(ToolsFormat::dateSeconds(bad));
    EXPECT_FALSE(tInt(JSONValue(bad)));
    EXPECT_FALSE(tNumber(JSONValue(bad)));
  }
  // C's own number parsing accepts these words, so text must pass the same finite check as a
  // number.
  EXPECT_FALSE(tInt(JSONValue("nan")));
  EXPECT_FALSE(tInt(JSONValue("inf")));
  // Converting a double outside the target integer's range is undefined in C++, so the range has
  // to be tested before the cast.
  EXPECT_FALSE(tInt(JSONValue(1e19)));  // beyond a signed 64-bit integer
  EXPECT_FALSE(tNumber(JSONValue("nan")));
}

TEST_F(ToolsFormatTest, BytesDurationsNumbersAndShortTexts) {
  struct Bytes {
    double in;
    const char* out;
  };
  // Units are decimal and a fraction of a byte is dropped: 999.9 stays 999 rather than becoming
  // 1000. 1500 is 1.5 KB, shown as a whole 2 KB, while megabytes keep one decimal.
  for (const Bytes& b : {Bytes{999.9, "999 bytes"}, Bytes{0, "Zero KB"}, Bytes{1500, "2 KB"}, Bytes{2'500'000, "2.5 MB"}})
    EXPECT_EQ(ToolsFormat::bytes(b.in), b.out) << b.in;
  EXPECT_EQ(ToolsFormat::bytes(999.9), ToolsFormat::bytes(999));

  struct Span {
    double s;
    const char* out;
  };
  // At most two neighbouring units appear, a zero second unit is left out, and the rest is cut,
  // not rounded. 200000 s is 2 days (172800) and 27200 s, which gives 7 h; the last 2000 s are
  // dropped. A negative span carries one sign in front.
  for (const Span& s : {Span{86400, "1d"}, Span{86399, "23h 59m"}, Span{3600, "1h"}, Span{3599, "59m 59s"},
                        Span{7500, "2h 5m"}, Span{200000, "2d 7h"}, Span{-90, "-1m 30s"}})
    EXPECT_EQ(ToolsFormat::duration(s.s), s.out) << s.s;

  // With no decimals asked for, the tie goes to the even neighbour: 12.5 gives 12, not 13.
  EXPECT_EQ(ToolsFormat::number(12.5), "12");
  EXPECT_EQ(ToolsFormat::number(12.3456, 2), "12.35");
  EXPECT_EQ(ToolsFormat::number(12, 2), "12.00");
  EXPECT_EQ(ToolsFormat::number(1234567.891, 1), "1,234,567.9");

  EXPECT_EQ(ToolsFormat::shortText("0123456789abcdef0123456789abcdef01234567"), "01234567");
  EXPECT_EQ(ToolsFormat::shortText("abcde"), "abcde");
  // Length is counted in visible characters, not bytes or code points: the two four-byte code
  // points in front count as one, so seven digits follow to make eight.
  EXPECT_EQ(ToolsFormat::shortText("\xf0\x9f\x87\xa8\xf0\x9f\x87\xa6" "1234567890"), "\xf0\x9f\x87\xa8\xf0\x9f\x87\xa6" "1234567");
}

// What no field of a device can mean shows the mark alone: sizes and counts below zero, figures
// beyond 10^15, moments at or before 1970 (a device's "never") and past the year 9999.
TEST_F(ToolsFormatTest, ValuesOutsideTheirFieldShowTheMark) {
  struct Text {
    std::string shown, expected;
  };
  // The limit of 10^15 is itself still shown. A negative number is fine for number but not for
  // count or bytes, and count writes its digits without grouping.
  const Text texts[] = {
      {ToolsFormat::bytes(-1), dash},
      {ToolsFormat::bytes(-5), dash},
      {ToolsFormat::bytes(1), "1 byte"},
      {ToolsFormat::count(-5), dash},
      {ToolsFormat::count(-1), dash},
      {ToolsFormat::count(std::nullopt), dash},
      {ToolsFormat::count(0), "0"},
      {ToolsFormat::count(12345), "12345"},
      {ToolsFormat::number(1e308, 1), dash},
      {ToolsFormat::number(-1e300, 2), dash},
      {ToolsFormat::number(1e15, 0), "1,000,000,000,000,000"},
      {ToolsFormat::number(-12.5, 1), "-12.5"},
      {ToolsFormat::stamp(ToolsFormat::dateSeconds(-1)), dash},
      {ToolsFormat::stamp(ToolsFormat::dateSeconds(0)), dash},
      {ToolsFormat::relative(ToolsFormat::dateMs(1e300)), dash},
      {ToolsFormat::relative(ToolsFormat::dateMs(-1e300)), dash},
      {ToolsFormat::stamp(ToolsFormat::dateSeconds(253402300800)), dash},  // 10000-01-01
  };
  for (const Text& t : texts) EXPECT_EQ(plain(t.shown), t.expected);
  EXPECT_EQ(plain(ToolsFormat::stamp(ToolsFormat::dateSeconds(1797494040))), "Dec 17, 2026, 2:54 AM");

  struct Range {
    std::optional<double> value;
    double lower, upper;
    bool kept;
  };
  // Both bounds belong to the range. Infinity is refused even with an infinite upper bound, where
  // a comparison alone would let it through.
  const Range ranges[] = {{0, 0, 100, true},  {100, 0, 100, true}, {100.01, 0, 100, false}, {-0.5, 0, 100, false},
                          {nan, 0, 100, false}, {inf, 0, inf, false}, {std::nullopt, 0, 1, false}};
  for (const Range& r : ranges) EXPECT_EQ(ToolsFormat::within(r.value, r.lower, r.upper).has_value(), r.kept);
}

TEST_F(ToolsFormatTest, DatesFromMillisecondsSecondsAndIsoText) {
  EXPECT_EQ(ToolsFormat::dateMs(1500)->since1970(), 1.5);
  EXPECT_EQ(ToolsFormat::dateSeconds(1500)->since1970(), 1500);
  struct Iso {
    const char* text;
    std::optional<double> seconds;
  };
  // The offset is subtracted to reach UTC: 08:54+01:00 and 02:54-05:00 are both 07:54Z. A text
  // without a time or zone, with month 13, with a point but no digits after it, or with anything
  // left over gives no date.
  const Iso cases[] = {
      {"2026-12-17T07:54:00Z", 1797494040},
      {"2026-12-17T07:54:00.250Z", 1797494040.25},
      {"2026-12-17T08:54:00+01:00", 1797494040},
      {"2026-12-17T02:54:00-05:00", 1797494040},
      {"2026-12-17", std::nullopt},
      {"2026-12-17T07:54:00", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-17T07:54:00.Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-12-17T07:54:00Z trailing", std::nullopt},
  };
  for (const Iso& c : cases) {
    auto d = ToolsFormat::dateIso(std::string(c.text));
    // ASSERT ends the test on a mismatch, so c.seconds is known to hold a value when it is read
    // below.
    ASSERT_EQ(d.has_value(), c.seconds.has_value()) << c.text;
    if (d) EXPECT_DOUBLE_EQ(d->since1970(), *c.seconds) << c.text;
  }
}

TEST_F(ToolsFormatTest, RelativeTimesAndStamps) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(clock);
  Date now = Date::now();
  EXPECT_EQ(ToolsFormat::relative(Date::fromSince1970(now.since1970() - 86400)), "yesterday");
  EXPECT_EQ(ToolsFormat::relative(Date::fromSince1970(now.since1970() + 7200)), "in 2 hours");
  EXPECT_EQ(ToolsFormat::relative(Date::fromSince1970(now.since1970() - 300)), "5 minutes ago");
  EXPECT_EQ(plain(ToolsFormat::stamp(Date::fromSince1970(1797494040))), "Dec 17, 2026, 2:54 AM");
}

TEST_F(ToolsFormatTest, HumanizeAndUncamel) {
  struct Case {
    const char* in;
    const char* humanized;
    const char* uncameled;
  };
  // humanize turns underscores and hyphens into spaces and leaves inner capitals alone. uncamel
  // does the reverse: each capital after the first character becomes a space and its small letter,
  // so batteryVoltage gives "Battery voltage" and a run of capitals falls apart.
  const Case cases[] = {
      {"engine_ready-check", "Engine ready check", "Engine_ready-check"},
      {"batteryVoltage", "BatteryVoltage", "Battery voltage"},
      {"HTTPStatus", "HTTPStatus", "H t t p status"},
      {"cpu2Temp", "Cpu2Temp", "Cpu2 temp"},
      {"_idle", " idle", "_idle"},
      {"\xc3\x9f" "eta", "SSeta", "SSeta"},  // ß upper-cases to two letters
      {"two Words", "Two Words", "Two  words"},  // a space brings no space of its own, a capital does
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolsFormat::humanize(std::string(c.in)), c.humanized) << c.in;
    EXPECT_EQ(ToolsFormat::uncamel(c.in), c.uncameled) << c.in;
  }
}

TEST_F(ToolsFormatTest, JsonReaders) {
  JSONValue reply = JSONValue::parse(
      R"({"count":12.9,"neg":-12.9,"text":"12.9","word":"abc","flag":true,"none":null,"empty":"","nullText":"null",)"
      R"("big":42,"obj":{},"arr":[]})");
  // Fractions are cut towards zero, so -12.9 gives -12 where rounding down would give -13. Numeric
  // text is read the same way, and a boolean is not taken as 0 or 1.
  EXPECT_EQ(tInt(reply["count"]), 12);
  EXPECT_EQ(tInt(reply["neg"]), -12);
  EXPECT_EQ(tInt(reply["text"]), 12);
  EXPECT_EQ(tInt(reply["word"]), std::nullopt);
  EXPECT_EQ(tInt(reply["flag"]), std::nullopt);
  EXPECT_EQ(tInt(reply["none"]), std::nullopt);
  EXPECT_EQ(tInt(reply["missing"]), std::nullopt);

  // Three answers are kept apart: true for a JSON null, false for another value, even the text
  // "null", and nothing for an absent key.
  EXPECT_EQ(tNull(reply["none"]), true);
  EXPECT_EQ(tNull(reply["nullText"]), false);
  EXPECT_EQ(tNull(reply["empty"]), false);
  EXPECT_EQ(tNull(reply["missing"]), std::nullopt);

  // An empty text counts as missing, and so do objects and arrays, while numbers and booleans are
  // turned into text.
  EXPECT_EQ(tText(reply["empty"]), std::nullopt);
  EXPECT_EQ(tText(reply["big"]), "42");
  EXPECT_EQ(tText(reply["count"]), "12.9");
  EXPECT_EQ(tText(reply["flag"]), "Yes");
  EXPECT_EQ(tText(reply["obj"]), std::nullopt);
  EXPECT_EQ(tText(reply["arr"]), std::nullopt);
  EXPECT_EQ(tText(reply["none"]), std::nullopt);
  EXPECT_EQ(tText(reply["word"]), "abc");
}

}  // namespace
}  // namespace larkspire::car
