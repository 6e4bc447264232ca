// The ICU formatters in en-US with the time zone pinned.
#include "platform/ui/Format.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace format = platform::ui::format;
using platform::Date;

namespace {

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    savedLocale_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    savedZone_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    icu::TimeZone::setDefault(*savedZone_);
  }

  // Locale data puts a narrow no-break space before the day period; compare with plain spaces.
  static std::string plain(std::string s) {
    for (std::string nb : {"\u202f", "\u00a0"})
      for (std::size_t at; (at = s.find(nb)) != std::string::npos;) s.replace(at, nb.size(), " ");
    return s;
  }

  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

TEST_F(FormatTest, RelativeDatesNamedAndNumeric) {
  const Date now = Date::fromSince1970(1'800'000'000);
  struct Case {
    double offset;
    const char* named;
    const char* numeric;
  };
  const Case cases[] = {
      {0, "now", "in 0 seconds"},
      {-30, "30 seconds ago", "30 seconds ago"},
      {-90, "1 minute ago", "1 minute ago"},
      {2 * 3600 + 5, "in 2 hours", "in 2 hours"},
      {-86400, "yesterday", "1 day ago"},
      {86400, "tomorrow", "in 1 day"},
      {-3 * 86400, "3 days ago", "3 days ago"},
      {-7 * 86400, "last week", "1 week ago"},
      {-40 * 86400, "last month", "1 month ago"},
      {-800 * 86400, "2 years ago", "2 years ago"},
  };
  for (const Case& c : cases) {
    Date at = Date::fromSince1970(now.since1970() + c.offset);
    EXPECT_EQ(format::relativeDate(at, now, format::RelativeStyle::named), c.named) << c.offset;
    EXPECT_EQ(format::relativeDate(at, now, format::RelativeStyle::numeric), c.numeric) << c.offset;
  }
  EXPECT_EQ(format::relativeDate(Date::fromSince1970(std::nan("")), now), "\u2013");
}

TEST_F(FormatTest, DateTimeIsAnAbbreviatedDateWithAShortTime) {
  EXPECT_EQ(plain(format::dateTime(Date::fromSince1970(1'797'500'040))), "Dec 17, 2026, 4:34 AM");
}

// A device's garbage dates (beyond the years 1 to 9999) show the missing mark, never a number of
// years that fills lines; the years at both ends still read as dates.
TEST_F(FormatTest, DatesOutsideTheWritableYearsShowTheMissingMark) {
  const Date now = Date::fromSince1970(1'800'000'000);
  const double garbage[] = {1e20, -1e20, 1e308, -1e308, 253402300800, -62135596801,
                            std::numeric_limits<double>::infinity(), std::nan("")};
  for (double t : garbage) {
    EXPECT_EQ(format::relativeDate(Date::fromSince1970(t), now), "\u2013") << t;
    EXPECT_EQ(format::relativeDate(now, Date::fromSince1970(t)), "\u2013") << "now at " << t;
    EXPECT_EQ(format::dateTime(Date::fromSince1970(t)), "\u2013") << t;
  }
  EXPECT_EQ(format::relativeDate(Date::fromSince1970(253402300799), now), "in 7,972 years");
  EXPECT_EQ(plain(format::dateTime(Date::fromSince1970(253402300799))), "Dec 31, 9999, 6:59 PM");
  EXPECT_NE(format::dateTime(Date::fromSince1970(-62135596800 + 86400)), "\u2013");
}

TEST_F(FormatTest, NumbersCompactNumbersAndDurations) {
  EXPECT_EQ(format::number(1234.5, 2), "1,234.50");
  EXPECT_EQ(format::number(12.125, 2), "12.12");  // half to even
  EXPECT_EQ(format::number(12.5), "12");
  EXPECT_EQ(format::number(std::numeric_limits<double>::infinity()), std::nullopt);
  // Beyond a quadrillion a number is garbage: no formatter writes its hundreds of digits, but
  // every one writes a finite number short, as a number.
  EXPECT_EQ(format::number(9.99e14), "999,000,000,000,000");
  struct Large {
    double value;
    const char* text;
  };
  for (const Large& l : {Large{1e308, "1E308"}, Large{-1.7976931348623157e308, "-1.8E308"}, Large{1.0000001e15, "1E15"},
                         Large{2.7603793843951295e29, "2.76E29"}, Large{1e300, "1E300"}})
    for (auto text : {format::number(l.value, 2), format::shortestNumber(l.value), format::compactNumber(l.value)})
      EXPECT_EQ(text, l.text) << l.value;
  for (double none : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")})
    for (auto text : {format::number(none, 2), format::shortestNumber(none), format::compactNumber(none)})
      EXPECT_EQ(text, std::nullopt) << none;

  struct Compact {
    double value;
    const char* text;
  };
  for (const Compact& c : {Compact{950, "950"}, Compact{1234, "1.2K"}, Compact{3'400'000, "3.4M"},
                           Compact{-12'000, "-12K"}, Compact{2.5e9, "2.5B"}})
    EXPECT_EQ(format::compactNumber(c.value), c.text) << c.value;
  EXPECT_EQ(format::compactNumber(std::nan("")), std::nullopt);

  struct Span {
    double seconds;
    const char* text;
  };
  for (const Span& s : {Span{7500, "2h 5m"}, Span{3600, "1h"}, Span{3599, "59m 59s"}, Span{45, "45s"},
                        Span{0, "0s"}, Span{86400, "1d"}, Span{86399, "23h 59m"}, Span{97200, "1d 3h"},
                        Span{59.9, "59s"}, Span{-125, "-2m 5s"}})
    EXPECT_EQ(format::duration(s.seconds), s.text) << s.seconds;
  EXPECT_EQ(format::duration(std::nan("")), std::nullopt);
  EXPECT_EQ(format::duration(1e300), std::nullopt);
}

TEST_F(FormatTest, CutsNeverSplitACharacter) {
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // 👨‍👩‍👧, 18 bytes
  const std::string accent = "e\xcc\x81";  // e + combining acute, one character of 3 bytes
  struct Case {
    std::string text;
    std::size_t count;
    std::string prefix;
  };
  const Case prefixes[] = {
      {"0123456789abcdef", 8, "01234567"},
      {"abc", 8, "abc"},
      {"", 8, ""},
      {family + family + "x", 2, family + family},
      {accent + accent + accent, 2, accent + accent},
  };
  for (const Case& c : prefixes) EXPECT_EQ(format::prefixCharacters(c.text, c.count), c.prefix) << c.text;

  EXPECT_EQ(format::cutBytes("hello", 10), "hello");
  EXPECT_EQ(format::cutBytes("hello", 3), "hel");
  EXPECT_EQ(format::cutBytes("ab" + family, 19), "ab");  // the family does not fit whole
  EXPECT_EQ(format::cutBytes("ab" + family, 20), "ab" + family);
  EXPECT_EQ(format::cutBytes(accent + accent, 5), accent);
  // Ill-formed input comes out valid.
  EXPECT_EQ(format::cutBytes("ok\xff", 100), "ok\xef\xbf\xbd");
  EXPECT_EQ(format::validUtf8("\xc3"), "\xef\xbf\xbd");
}

}  // namespace
