#include "LarkspireCar/Navigation/Geo.h"

#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using platform::location::Coordinate;

TEST(Geo, DistanceIsGeodesicOnTheWgs84Ellipsoid) {
  struct Case {
    Coordinate from, to;
    double metres;
  };
  const Case cases[] = {
      {{0, 0}, {0, 1}, 111319.49079327357},        // one degree of the equator
      {{0, 0}, {1, 0}, 110574.38855779878},        // one degree of meridian from the equator
      {{37.7749, -122.4194}, {37.7749, -122.4194}, 0},
      {{40.6, -73.8}, {51.6, -0.5}, 5551759.4},  // JFK to Heathrow, to a decimetre
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(Geo::distance(c.from, c.to), c.metres, c.metres > 1e6 ? 0.1 : 1e-6);
    EXPECT_NEAR(Geo::distance(c.to, c.from), c.metres, c.metres > 1e6 ? 0.1 : 1e-6);
  }
}

TEST(Geo, NearestProjectsOntoTheClosestSegment) {
  // East along the equator, then north.
  const std::vector<Coordinate> line{{0, 0}, {0, 0.001}, {0.001, 0.001}};
  auto onFirst = Geo::nearest({0.0002, 0.00025}, line, {0, 2});
  ASSERT_TRUE(onFirst);
  EXPECT_EQ(onFirst->segment, 0);
  EXPECT_NEAR(onFirst->t, 0.25, 1e-9);
  EXPECT_NEAR(onFirst->distance, 0.0002 * Geo::metresPerDegreeLatitude, 1e-6);

  auto onSecond = Geo::nearest({0.0006, 0.0012}, line, {0, 2});
  ASSERT_TRUE(onSecond);
  EXPECT_EQ(onSecond->segment, 1);
  EXPECT_NEAR(onSecond->t, 0.6, 1e-6);

  // Beyond the end of the last segment: clamped to its end point.
  auto beyond = Geo::nearest({0.002, 0.001}, line, {0, 2});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->segment, 1);
  EXPECT_EQ(beyond->t, 1.0);
}

TEST(Geo, EqualDistancesPickTheEarlierSegment) {
  // Out and back over the same points: both segments are equally near.
  const std::vector<Coordinate> outAndBack{{0, 0}, {0, 0.001}, {0, 0}};
  auto match = Geo::nearest({0.0001, 0.0005}, outAndBack, {0, 2});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->segment, 0);
  auto later = Geo::nearest({0.0001, 0.0005}, outAndBack, {1, 2});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->segment, 1);
}

TEST(Geo, ZeroLengthSegmentIsMeasuredToItsPoint) {
  const std::vector<Coordinate> repeated{{0, 0.001}, {0, 0.001}};
  auto match = Geo::nearest({0, 0}, repeated, {0, 1});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->t, 0);
  EXPECT_NEAR(match->distance, 0.001 * Geo::metresPerDegreeLatitude, 1e-9);
}

TEST(Geo, NothingToSearchGivesNone) {
  const std::vector<Coordinate> line{{0, 0}, {0, 0.001}, {0, 0.002}};
  EXPECT_FALSE(Geo::nearest({0, 0}, {}, {0, 10}));
  EXPECT_FALSE(Geo::nearest({0, 0}, {{0, 0}}, {0, 10}));
  EXPECT_FALSE(Geo::nearest({0, 0}, line, {2, 10}));   // clamped to 2..2
  EXPECT_FALSE(Geo::nearest({0, 0}, line, {-5, 0}));   // clamped to 0..0
  EXPECT_FALSE(Geo::nearest({0, 0}, line, {1, 1}));
  auto clamped = Geo::nearest({0, 0.0025}, line, {-5, 50});
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->segment, 1);
}

}  // namespace
}  // namespace larkspire::car
