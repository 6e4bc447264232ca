// The image cache over loopback: fetched once, budgets of count and bytes, failures kept out;
// and the remote image's states.
#include "LarkspireCar/Tools/ToolsImageCache.h"
#include "ToolsTest.h"
#include "support/SamplePictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace larkspire::car::testing {
namespace {

using larkspire::testing::pngHeader;
using larkspire::testing::samplePng;
using ::testing::HasSubstr;

class ToolsImageCacheTest : public ToolsTest {};

TEST_F(ToolsImageCacheTest, APictureIsFetchedOnceAndWhatIsNoPictureNeverStays) {
  device.script("GET", orreryRoot + "sentry/image/e1/front", fakes::Reply::text(200, samplePng(), "image/png"));
  device.script("GET", orreryRoot + "sentry/image/e1/back", fakes::Reply::text(200, "<svg/>", "image/svg+xml"));
  ToolsImageCache cache;
  auto first = value(settle(cache.load("sentry/image/e1/front")));
  auto again = value(settle(cache.load("sentry/image/e1/front")));
  EXPECT_EQ(first.hash(), again.hash());
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/image/e1/front").size(), 1u);
  ASSERT_TRUE(cache.image("sentry/image/e1/front"));

  for (int i = 0; i < 2; ++i) {
    ZavodError e = error(settle(cache.load("sentry/image/e1/back")));
    EXPECT_EQ(e, ZavodError::decoding("not an image"));
    EXPECT_FALSE(cache.image("sentry/image/e1/back"));
  }
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/image/e1/back").size(), 2u);

  // A device error passes through; a canvas beyond the pixel limit is refused by its header.
  device.script("GET", orreryRoot + "sentry/image/e1/gone", fakes::Reply::text(404, R"({"error":"No such image"})"));
  EXPECT_EQ(ToolsAPI::describe(error(settle(cache.load("sentry/image/e1/gone")))), "No such image");
  device.script("GET", orreryRoot + "sentry/image/e1/huge", fakes::Reply::text(200, pngHeader(50000, 50000)));
  ZavodError huge = error(settle(cache.load("sentry/image/e1/huge")));
  EXPECT_EQ(huge.kind(), ZavodError::Case::decoding);
  EXPECT_THAT(huge.text(), HasSubstr("too large"));
  EXPECT_EQ(cache.count(), 1u);
}

TEST_F(ToolsImageCacheTest, TheCacheKeepsToItsCountAndItsBytesDroppingTheLeastRecentlyUsed) {
  // A whole PNG with bytes of its own after it (which a decoder, as a browser, leaves unread),
  // `size` bytes in all.
  auto sized = [](std::uint32_t n, std::size_t size) {
    std::string bytes = samplePng() + std::to_string(n);
    bytes.resize(size, 'x');
    return platform::ui::ImageBytes::decode(std::move(bytes));
  };
  auto picture = [&](std::uint32_t n) { return sized(n, 100); };
  // Each picture is 100 bytes.
  ToolsImageCache byCount(3, 10'000);
  for (std::uint32_t i = 1; i <= 3; ++i) byCount.store(picture(i), "p" + std::to_string(i));
  ASSERT_TRUE(byCount.image("p1"));  // p1 is now the most recently used
  byCount.store(picture(4), "p4");
  EXPECT_FALSE(byCount.image("p2"));
  EXPECT_TRUE(byCount.image("p1"));
  EXPECT_EQ(byCount.count(), 3u);

  ToolsImageCache byBytes(120, 250);
  byBytes.store(picture(1), "a");
  byBytes.store(picture(2), "b");
  EXPECT_EQ(byBytes.bytes(), 200u);
  byBytes.store(picture(3), "c");
  EXPECT_FALSE(byBytes.image("a"));
  EXPECT_EQ(byBytes.bytes(), 200u);
  // Replacing a path counts its bytes once; a picture beyond the whole budget is not kept.
  byBytes.store(picture(5), "c");
  EXPECT_EQ(byBytes.bytes(), 200u);
  byBytes.store(sized(9, 400), "big");
  EXPECT_FALSE(byBytes.image("big"));
  EXPECT_EQ(byBytes.count(), 2u);

  ToolsImageCache standard;
  for (std::uint32_t i = 1; i <= 130; ++i) standard.store(picture(i), "s" + std::to_string(i));
  EXPECT_EQ(standard.count(), 120u);
  EXPECT_FALSE(standard.image("s1"));
}

TEST_F(ToolsImageCacheTest, ARemoteImageShowsASpinnerThenThePictureOrTheFailureSymbol) {
  device.script("GET", orreryRoot + "cameras/road", fakes::Reply::text(200, samplePng()));
  device.script("GET", orreryRoot + "cameras/cabin", fakes::Reply::text(200, "not a picture"));
  device.script("GET", orreryRoot + "cameras/slow", fakes::Reply::hold());
  platform::ui::TestHost ui(testLoop, platform::ui::VStack({ToolsRemoteImage{"cameras/road"},
                                                            ToolsRemoteImage{"cameras/cabin", ToolsRemoteImage::ContentMode::fit},
                                                            ToolsRemoteImage{"cameras/slow"}}));
  ASSERT_TRUE(loop.runUntil([&] {
    std::string o = ui.host().outline();
    return o.find("[image 4x3") != std::string::npos && o.find("photo.badge.exclamationmark") != std::string::npos;
  })) << ui.host().outline();
  EXPECT_THAT(ui.host().outline(), HasSubstr("[progress"));  // the slow one
  // A second view of the same path shows the kept picture without asking again.
  ui.show(ToolsRemoteImage{"cameras/road"});
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("[image 4x3 image/png]"));
  EXPECT_EQ(device.requestsFor(orreryRoot + "cameras/road").size(), 1u);
}

}  // namespace
}  // namespace larkspire::car::testing
