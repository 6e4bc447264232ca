// The scripts a Skelvane page receives: the embed script, live lines with the frame field
// spliced in, and navigation snapshots replayed after each load.
#include "LarkspireCar/App/SkelvaneHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Page {
  std::vector<std::string> scripts;
  std::optional<std::string> field;
  SkelvaneHost host(SkelvaneHost::Mode mode = SkelvaneHost::Mode::preview) {
    return SkelvaneHost(
        mode, [this](std::string s) { scripts.push_back(std::move(s)); }, [this] { return field; });
  }
};

TEST(SkelvaneHost, ModesAndEmbedScript) {
  EXPECT_EQ(SkelvaneHost::embedScript(SkelvaneHost::Mode::tile),
            "window.SKELVANE_EMBED = { mode: 'tile', live: true };");
  EXPECT_EQ(SkelvaneHost::modeFrom("preview"), SkelvaneHost::Mode::preview);
  EXPECT_EQ(SkelvaneHost::modeFrom("Full"), std::nullopt);
  EXPECT_EQ(SkelvaneHost::rawValue(SkelvaneHost::Mode::full), "full");
}

TEST(SkelvaneHost, LinesBeforeTheLoadAreDropped) {
  Page page;
  auto host = page.host();
  host.push(R"({"v":1})");
  host.didFinishLoad();
  host.push(R"({"v":2})");
  EXPECT_THAT(page.scripts, ElementsAre(R"(window.skelvane && window.skelvane.push({"v":2}))"));
}

TEST(SkelvaneHost, TheFrameFieldBecomesTheFirstMember) {
  Page page;
  page.field = R"("torvane":{"active":true,"fps":12.5,"slow":0})";
  auto host = page.host();
  host.didFinishLoad();
  host.push(R"({"speed":20,"engaged":true})");
  host.push("{}");  // too short to take the field
  EXPECT_THAT(page.scripts,
              ElementsAre(R"(window.skelvane && window.skelvane.push({"torvane":{"active":true,"fps":12.5,"slow":0},"speed":20,"engaged":true}))",
                          "window.skelvane && window.skelvane.push({})"));
}

TEST(SkelvaneHost, OnlyOneJsonObjectGoesIntoTheScript) {
  Page page;
  auto host = page.host();
  host.didFinishLoad();
  for (const char* line : {R"({"a":1}); alert(1); ({)", "[1,2]", "42", "null", "", R"({"a":1} {"b":2})",
                           "{\"a\":\"\\u2028\"} //"})
    host.push(line);
  EXPECT_THAT(page.scripts, IsEmpty());
}

TEST(SkelvaneHost, NavigationIsKeptAndReplayedAfterEveryLoad) {
  Page page;
  auto host = page.host();
  host.pushNav(R"({"maneuver":"left"})");
  host.pushNav(R"({"maneuver":"right"})");
  EXPECT_THAT(page.scripts, IsEmpty());
  host.didFinishLoad();
  host.pushNav("null");
  host.didFinishLoad();  // a reload replays the latest
  const std::string nav = "window.skelvane && window.skelvane.nav && window.skelvane.nav(";
  EXPECT_THAT(page.scripts, ElementsAre(nav + R"({"maneuver":"right"}))", nav + "null)", nav + "null)"));
  host.pushNav("alert(1)");
  EXPECT_EQ(page.scripts.size(), 3u);
}

}  // namespace
}  // namespace larkspire::car
