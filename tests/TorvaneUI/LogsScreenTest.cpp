// The logs screen over a real log buffer: rows in their tones, the follow rule and the scrolls to
// the end it asks for, the held-back takes of a busy log, sharing and clearing, and a full log
// built only around what shows, its rows known by their lines' sequence numbers.
#include "TorvaneUI/LogsScreen.h"
#include "platform/ui/LazyStack.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace pui = platform::ui;

// The distance left is content height minus offset minus visible height. Offset 259 leaves 400 -
// 259 - 100 = 41 points and is not at the end, while 260 leaves exactly 40 and is. Content shorter
// than the view gives a negative distance, which counts as at the end, and so does an empty list.
TEST(LogsScreenTest, AtEndWithinFortyPointsOfTheContentsEnd) {
  struct Case {
    pui::ScrollGeometry geometry;
    bool atEnd;
  };
  for (const Case& c : std::vector<Case>{{{0, 100, 400}, false},
                                         {{259, 100, 400}, false},
                                         {{260, 100, 400}, true},
                                         {{300, 100, 400}, true},
                                         {{0, 600, 400}, true},
                                         {{0, 100, 0}, true}})
    EXPECT_EQ(LogsScreen::atEnd(c.geometry), c.atEnd) << c.geometry.contentOffset << " of " << c.geometry.contentHeight;

  EXPECT_EQ(LogsScreen::sharedText({}), "");
  EXPECT_EQ(LogsScreen::sharedText({"one"}), "one");
  // Three lines take two separators, so an empty last line shows up as a closing newline.
  EXPECT_EQ(LogsScreen::sharedText({"one", "two", ""}), "one\ntwo\n") << "one newline between lines, none added after the last";
}

class LogsScreenHostTest : public ::testing::Test {
 protected:
  pui::Found reader() { return host.findRole(pui::Kind::scrollReader); }
  std::string target() { return host.host().find(reader().uid)->string("scrollTarget"); }
  // The target is the same anchor for each move to the end, so the tests tell a new scroll request
  // from an old one by this number growing.
  double serial() { return host.host().find(reader().uid)->number("scrollSerial"); }
  // Reports a scroll position as the view would, then pumps so that the screen has settled whether
  // it follows before the test appends more lines.
  void scroll(pui::ScrollGeometry geometry) {
    host.scroll(host.findRole(pui::Kind::scrollView), geometry);
    host.pump();
  }
  // A toolbar item's control of `kind`; a test fails when there is none.
  pui::Found toolbarControl(pui::Kind kind) {
    pui::Found found = host.toolbarControl(kind);
    EXPECT_TRUE(found) << static_cast<int>(kind);
    return found;
  }

  // The declaration order matters: the host is built from the loop and the buffer, so both stand
  // before it and are destroyed after it.
  pui::TestLoop loop;
  // The last two lines are equal in time and text, which lets a test see that rows are not merged
  // by their text.
  std::unique_ptr<LogBuffer> logs =
      LogBuffer::preview({"09:00:00.000 INFO server: serving", "09:00:01.000 WARNING app: slow link",
                          "09:00:02.000 ERROR engine: failed", "09:00:02.000 ERROR engine: failed"});
  pui::TestHost host{loop, pui::NavigationStack(pui::make<LogsScreen>(*logs))};
};

TEST_F(LogsScreenHostTest, RowsInTheirTonesAndTheEndInViewWhenShown) {
  host.pump();
  const std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Logs [navigation title]"));
  EXPECT_EQ(host.findAll("09:00:02.000 ERROR engine: failed").size(), 2u) << "equal lines are two rows";
  struct Tone {
    std::string line;
    pui::Color color;
  };
  for (const Tone& t : std::vector<Tone>{{"09:00:00.000 INFO server: serving", pui::Color::primary},
                                         {"09:00:01.000 WARNING app: slow link", pui::Color::orange},
                                         {"09:00:02.000 ERROR engine: failed", pui::Color::red}}) {
    const pui::Found row = host.find(t.line);
    ASSERT_TRUE(row) << t.line;
    // The paint is read from the row's node because the outline carries the text without its
    // colour.
    const auto* paint = row.node->attrAs<pui::Paint>("foreground");
    ASSERT_NE(paint, nullptr) << t.line;
    EXPECT_EQ(*paint, pui::Paint(t.color)) << t.line;
  }
  EXPECT_TRUE(host.findId(LogsScreen::bottomAnchor)) << "the end marker follows the last line";
  EXPECT_EQ(target(), LogsScreen::bottomAnchor) << "shown: the list scrolls to its end";
  EXPECT_FALSE(toolbarControl(pui::Kind::button).node->flag("disabled"));
  EXPECT_FALSE(host.has("No Logs"));
  const pui::Found share = toolbarControl(pui::Kind::shareLink);
  ASSERT_TRUE(share);
  EXPECT_EQ(share.node->text, "Torvane Logs");
  EXPECT_EQ(share.node->string("item"), LogsScreen::sharedText(logs->lines()));
  EXPECT_FALSE(share.node->flag("disabled"));
}

TEST_F(LogsScreenHostTest, NewLinesMoveTheListOnlyWhileFollowingAndComeAtMostFourTimesASecond) {
  // Waits longer than the quarter second between takes, so the append below counts as the first
  // change after a quiet spell and is not held back.
  host.pump(300ms);
  const double shown = serial();
  // 400 - 360 - 100 is -60, which is past the end and so within the 40 points.
  scroll({360, 100, 400});  // at the end
  logs->append("09:00:03.000 INFO session: frame 1");
  host.pump();
  EXPECT_TRUE(host.has("09:00:03.000 INFO session: frame 1")) << "the first change after a quiet spell shows at once";
  EXPECT_GT(serial(), shown) << "following: the list moves to the new end";

  // A burst: held back until the interval since the last take has passed, then shown at once.
  const double followed = serial();
  // The append above was taken a moment ago, so these fall inside its interval. After 100 ms they
  // are still held back; after 300 ms in all the interval is over and they arrive together.
  for (int i = 0; i < 50; ++i) logs->append("09:00:04.000 INFO session: burst " + std::to_string(i));
  host.pump(100ms);
  EXPECT_FALSE(host.has("09:00:04.000 INFO session: burst 49"));
  host.pump(200ms);
  EXPECT_TRUE(host.has("09:00:04.000 INFO session: burst 49"));
  EXPECT_GT(serial(), followed);

  // Scrolled up more than 40 points from the end: new lines no longer move the list.
  scroll({100, 100, 1400});
  // Here 1400 - 100 - 100 leaves 1200 points to the end. The number is read after the scroll, so a
  // move made before it cannot be mistaken for one caused by the next line.
  const double still = serial();
  host.pump(300ms);
  logs->append("09:00:05.000 INFO session: while reading");
  host.pump(300ms);
  EXPECT_TRUE(host.has("09:00:05.000 INFO session: while reading"));
  EXPECT_EQ(serial(), still) << "not following";

  // Back within 40 points: following again.
  scroll({1270, 100, 1400});
  // 1400 - 1270 - 100 leaves 30 points, under the limit of 40.
  host.pump(300ms);
  logs->append("09:00:06.000 INFO session: back");
  host.pump(300ms);
  EXPECT_GT(serial(), still);
}

TEST_F(LogsScreenHostTest, ClearEmptiesTheListAndDisablesShareAndClear) {
  host.pump();
  // The toolbar's button is the one that clears; sharing is a control of another kind, so the
  // lookup by kind does not confuse them.
  host.tap(toolbarControl(pui::Kind::button));
  host.pump();
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_TRUE(host.has("No Logs")) << "the placeholder shows at once, not after the interval";
  EXPECT_FALSE(host.has("09:00:00.000 INFO server: serving"));
  EXPECT_TRUE(toolbarControl(pui::Kind::button).node->flag("disabled"));
  EXPECT_TRUE(toolbarControl(pui::Kind::shareLink).node->flag("disabled"));
}

TEST_F(LogsScreenHostTest, AFullLogBuildsOnlyTheRowsNearTheEndAndATrimMovesNoRow) {
  host.pump();
  // The preview's four lines go first, so that "line N" is also the N-th row and the buffer is
  // filled exactly to its capacity without a trim.
  logs->clear();
  for (std::size_t i = 0; i < LogBuffer::capacity; ++i) logs->append("line " + std::to_string(i));
  host.pump(300ms);
  EXPECT_TRUE(host.has("line 4999"));
  EXPECT_FALSE(host.has("line 0")) << "far from the end: not built";
  const std::size_t built = host.findAllRole(pui::Kind::text).size();
  EXPECT_GT(built, 40u);
  EXPECT_LT(built, 150u) << "only a window of the 5000 rows is built";
  const pui::Found stack = host.findRole(pui::Kind::lazyVStack);
  // The space above the first run has to stand for more than 4000 rows, or the scrollable height
  // would shrink to the few rows built.
  EXPECT_GT(pui::lazyRunsOf(*stack.node)->runs.at(0).above, 4000 * LogsScreen::rowHeight) << "the rows not built stand as space";

  // The page shows the last rows; a line arrives and the buffer drops its oldest 500.
  host.showRows(stack, 4960, 4999);
  host.pump(300ms);
  const std::string last = host.find("line 4999").uid;
  // The row's identity, the render count and the scroll number are taken before the append, so
  // that the checks below measure what this one line causes.
  const std::size_t renders = host.renderCount();
  const double followed = serial();
  logs->append("line 5000");
  host.pump(300ms);
  ASSERT_EQ(logs->lines().size(), 4501u);
  EXPECT_EQ(host.find("line 4999").uid, last) << "a row is known by its line's sequence number, not its place";
  EXPECT_TRUE(host.has("line 5000"));
  EXPECT_GT(serial(), followed) << "following: the list moves to the new end";
  EXPECT_EQ(host.renderCount() - renders, 1u) << "the move to the end is in the same render as the line";
  EXPECT_LT(host.findAllRole(pui::Kind::text).size(), 150u);
}

}  // namespace
}  // namespace torvane::ui
