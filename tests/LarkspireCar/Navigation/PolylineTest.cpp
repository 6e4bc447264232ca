/*
 * Checks how encoded route text is turned into coordinates, with literals for known values and a
 * fake encoder for larger ones. The decoder reads numbers in chunks of five bits, pairs them as
 * latitude and longitude steps and adds them up. Input it cannot read ends the decoding without an
 * error, so the tests compare the points kept before the bad place.
 */
#include "LarkspireCar/Navigation/Polyline.h"

#include "fakes/ValhallaFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace larkspire::car {
namespace {

using fakes::valhalla::encodePolyline;
using fakes::valhalla::encodeValue;
using platform::location::Coordinate;

// The worked example of the encoded polyline format: (38.5, -120.2), (40.7, -120.95),
// (43.252, -126.453) at precision 5.
constexpr std::string_view publishedExample = "_p~iF~ps|U_ulLnnqC_mqNvxq`@";

void expectPoints(const std::vector<Coordinate>& actual, const std::vector<Coordinate>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].latitude, expected[i].latitude, 1e-12) << "point " << i;
    EXPECT_NEAR(actual[i].longitude, expected[i].longitude, 1e-12) << "point " << i;
  }
}

TEST(Polyline, PublishedExampleAtPrecisionSixIsScaledByATenth) {
  expectPoints(Polyline::decode(publishedExample, 6), {{3.85, -12.02}, {4.07, -12.095}, {4.3252, -12.6453}});
  expectPoints(Polyline::decode(publishedExample, 5), {{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}});
}

TEST(Polyline, PublishedSingleValueExample) {
  // -179.9832104 encodes to "`~oia@" at precision 5.
  expectPoints(Polyline::decode("`~oia@??", 6), {{-17.998321, 0}});
}

TEST(Polyline, EmptyAndNonPositivePrecisionGiveNothing) {
  EXPECT_TRUE(Polyline::decode("", 6).empty());
  EXPECT_TRUE(Polyline::decode(publishedExample, 0).empty());
  EXPECT_TRUE(Polyline::decode(publishedExample, -3).empty());
}

// A question mark is character 63, the format's offset, so it carries a zero chunk with no
// continuation.
TEST(Polyline, TwoZeroValuesMakeOnePointAndOneMakesNone) {
  expectPoints(Polyline::decode("??", 6), {{0, 0}});
  EXPECT_TRUE(Polyline::decode("?", 6).empty());
}

TEST(Polyline, TruncatedTextKeepsTheWholePointsBeforeTheCut) {
  // Cut after the third value: the second point's latitude is dropped.
  expectPoints(Polyline::decode("_p~iF~ps|U_ulL", 6), {{3.85, -12.02}});
  // Cut inside the fourth value (its continuation chunk has no end).
  expectPoints(Polyline::decode("_p~iF~ps|U_ulLn", 6), {{3.85, -12.02}});
  // Cut inside the very first value.
  EXPECT_TRUE(Polyline::decode("_p~i", 6).empty());
}

TEST(Polyline, SevenChunksDecodeAndAnEighthEndsDecoding) {
  // Zigzag coding doubles a value, so 2^34 - 1 becomes 2^35 - 2 and -2^34 becomes 2^35 - 1: both
  // just fit the 35 bits of seven chunks, and one more needs an eighth.
  const std::int64_t largest = (std::int64_t{1} << 34) - 1;
  ASSERT_EQ(encodeValue(largest).size(), 7u);
  ASSERT_EQ(encodeValue(-(std::int64_t{1} << 34)).size(), 7u);
  ASSERT_EQ(encodeValue(largest + 1).size(), 8u);

  auto sevens = Polyline::decode("??" + encodeValue(largest) + encodeValue(-(std::int64_t{1} << 34)), 6);
  expectPoints(sevens, {{0, 0}, {static_cast<double>(largest) / 1e6, -static_cast<double>(std::int64_t{1} << 34) / 1e6}});

  auto eighth = Polyline::decode("??" + encodeValue(largest + 1) + "??", 6);
  expectPoints(eighth, {{0, 0}});
  // An endless run of continuation chunks stops at the eighth.
  expectPoints(Polyline::decode("??" + std::string(1000, '~'), 6), {{0, 0}});
}

TEST(Polyline, BadCharactersEndDecoding) {
  const std::string head = "_p~iF~ps|U";
  // Head and tail together are the published example, so skipping the bad character would yield
  // three points instead of one.
  const std::string tail = "_ulLnnqC_mqNvxq`@";
  // The zero byte is built by count, since a literal would end at it and give an empty string.
  for (std::string bad : {std::string("\xC3\xA9"), std::string(" "), std::string("\n"), std::string(1, '\0'),
                          std::string("\x80"), std::string("\xFF")}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(bad[0])));
    expectPoints(Polyline::decode(head + bad + tail, 6), {{3.85, -12.02}});
  }
  // Inside a value: the partial value is dropped with its point.
  expectPoints(Polyline::decode(head + "_ul\xC3\xA9L" + tail, 6), {{3.85, -12.02}});
}

TEST(Polyline, RoundTripsARealisticShape) {
  std::vector<Coordinate> points;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(-0.01, 0.01);
  Coordinate p{37.774929, -122.419416};
  for (int i = 0; i < 500; ++i) {
    points.push_back(p);
    p.latitude += step(rng);
    p.longitude += step(rng);
  }
  auto decoded = Polyline::decode(encodePolyline(points, 6), 6);
  ASSERT_EQ(decoded.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Half a unit of the sixth decimal is the most one rounding can cost, so the bound also fails
    // if errors add up over the 500 points.
    EXPECT_NEAR(decoded[i].latitude, points[i].latitude, 5e-7);
    EXPECT_NEAR(decoded[i].longitude, points[i].longitude, 5e-7);
  }
}

TEST(Polyline, HostileBytesNeverCrashOrOverrun) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> printable(63, 126);
  for (int round = 0; round < 200; ++round) {
    std::string text(static_cast<std::size_t>(round * 7), '\0');
    for (auto& c : text) c = static_cast<char>(round % 2 ? byte(rng) : printable(rng));
    auto points = Polyline::decode(text, 6);
    // A point takes at least two characters, one for each coordinate, which bounds the count
    // whatever the bytes are.
    EXPECT_LE(points.size(), text.size() / 2);
  }
}

}  // namespace
}  // namespace larkspire::car
