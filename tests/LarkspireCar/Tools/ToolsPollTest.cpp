// Polling on the virtual clock and the confirmation dialog, through the test host.
#include "LarkspireCar/Tools/ToolsPoll.h"

#include "platform/Task.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// When each poll started, in milliseconds of the virtual clock from the test's start.
struct Polls {
  // Read when a Polls is made. The tests make it after the loop and before the host, so the first
  // poll is expected at 0.
  platform::Duration start = platform::Clock::current().continuous();
  std::vector<long> at;
  // How long one poll lasts. It is read during each poll, so a test can change it while the host
  // is running.
  platform::Duration takes = 0s;

  // The action keeps a pointer to this object, so a Polls must not be moved or copied into place
  // afterwards and must outlive the host. Declaring it before the host ensures that.
  std::function<platform::Async<void>()> action() {
    return [this]() -> platform::Async<void> {
      // Recorded before the sleep, so the list holds starts, and a poll that is cut short still
      // counts.
      at.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::current().continuous() - start).count()));
      if (takes > 0s) co_await platform::sleep(takes);
    };
  }
};

TEST(ToolsPoll, PollsAtOnceThenAfterEachIntervalCountedFromTheEndOfAPoll) {
  struct Case {
    double every;
    platform::Duration takes;
    std::vector<long> starts;  // in the first 5 s
  };
  // Paces of 0 and 0.1 s both end up at one poll every 250 ms, which gives twenty starts from 0 to
  // 4750.
  const Case cases[] = {
      {0.75, 0s, {0, 750, 1500, 2250, 3000, 3750, 4500}},
      {2, 0s, {0, 2000, 4000}},
      {2, 5s, {0}},              // a 5 s poll every 2 s: one poll every 7 s, never two at once
      {0, 0s, {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750, 4000, 4250, 4500, 4750}},
      {0.1, 0s, {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750, 4000, 4250, 4500, 4750}},
  };
  for (const Case& c : cases) {
    platform::ui::TestLoop loop;
    Polls polls;
    polls.takes = c.takes;
    platform::ui::TestHost ui(loop, toolsPoll(platform::ui::Text("Monitor"), c.every, polls.action()));
    // One millisecond short of 5 s, so a poll due at exactly 5000 ms stays out of the list.
    ui.pump(4999ms);
    EXPECT_EQ(polls.at, c.starts) << c.every;
    if (c.takes == 5s) {
      // Now at 14999 ms. Each round is a 5 s poll and a 2 s wait, so starts fall at 0, 7000 and
      // 14000, and the next would be at 21000.
      ui.pump(10s);
      EXPECT_THAT(polls.at, ElementsAre(0, 7000, 14000));
    }
  }
}

TEST(ToolsPoll, AChangeOfPaceDuringAWaitCountsFromTheEndOfTheLastPoll) {
  platform::ui::TestLoop loop;
  Polls polls;
  platform::Duration every = 10s;
  // The pace is given as a function over a reference, so a new value of every is seen during a
  // wait that has already begun.
  platform::ui::TestHost ui(loop, toolsPoll(platform::ui::Text("Sounds"), [&every] { return every; }, polls.action()));
  ui.pump(10s);  // polls at 0 and 10 s; the wait is 10 s
  ui.pump(3100ms);
  every = 1s;  // a load while the screen waits starts a job
  ui.pump(2s);  // 1 s from the last poll has long passed: at the next look, then every second
  // The change comes at 13100 ms. Looks are 250 ms apart, counted from the poll at 10000, so the
  // next one is at 13250 and polls at once.
  EXPECT_THAT(polls.at, ElementsAre(0, 10000, 13250, 14250));
  every = 10s;  // and back: 10 s from the last poll
  ui.pump(20s);
  // The slower pace is set at 15100, before the poll due at 15250. The wait is then measured from
  // 14250, giving 24250 and 34250.
  EXPECT_THAT(polls.at, ElementsAre(0, 10000, 13250, 14250, 24250, 34250));
}

TEST(ToolsPoll, StopsWhenTheSceneIsNotActiveOrTheViewLeavesAndPollsAtOnceOnReturn) {
  platform::ui::TestLoop loop;
  Polls polls;
  platform::ui::TestHost ui(loop, toolsPoll(platform::ui::Text("Monitor"), 2, polls.action()));
  ui.pump(1s);
  ui.setScenePhase(platform::ui::ScenePhase::inactive);
  ui.pump(10s);
  EXPECT_THAT(polls.at, ElementsAre(0));
  ui.setScenePhase(platform::ui::ScenePhase::active);
  ui.pump();
  // The scene was inactive from 1 s to 11 s. The polls due in between are not made up for:
  // returning brings a single one at once.
  EXPECT_THAT(polls.at, ElementsAre(0, 11000));

  // Leaving during a poll: that poll ends, nothing follows.
  polls.takes = 3s;
  ui.pump(2s);  // a poll starts at 13 s
  ui.show(platform::ui::Text("Elsewhere"));
  ui.pump(20s);
  EXPECT_THAT(polls.at, ElementsAre(0, 11000, 13000));
}

TEST(ToolsPoll, IntervalsFromSecondsAreWholeMillisecondsWithAFloor) {
  EXPECT_EQ(toolsPollInterval(0.75), 750ms);
  EXPECT_EQ(toolsPollInterval(2), 2000ms);
  // 1.9 ms is cut to 1, not rounded to 2.
  EXPECT_EQ(toolsPollInterval(0.0019), 1ms);  // the floor applies to the wait itself
  EXPECT_EQ(toolsPollInterval(-1), 250ms);
  EXPECT_EQ(toolsPollInterval(std::nan("")), 250ms);
  // Too large for a count of milliseconds, so it falls back to 250 ms like a negative or NaN
  // interval.
  EXPECT_EQ(toolsPollInterval(1e300), 250ms);
}

// A small screen with two buttons, each putting a new ToolsConfirm into confirm_. The dialog is
// bound to that state, so filling it brings the dialog up. The actions only add a word to the
// test's list, which shows what ran.
class Confirming : public platform::ui::Screen {
 public:
  explicit Confirming(std::vector<std::string>& ran) : ran_(ran) {}
  platform::ui::View body() override {
    return toolsConfirm(
        platform::ui::VStack(
            {platform::ui::Button("Delete",
                                  [this] {
                                    confirm_ = ToolsConfirm("Delete this event?", "Its photos go too.", "Delete",
                                                            taskAction([this]() -> platform::Async<void> {
                                                              ran_.push_back("delete");
                                                              co_return;
                                                            }));
                                  }),
             platform::ui::Button("Restart",
                                  [this] {
                                    confirm_ = ToolsConfirm("", "The device restarts.", "Restart",
                                                            taskAction([this]() -> platform::Async<void> {
                                                              ran_.push_back("restart");
                                                              co_return;
                                                            }),
                                                            false);
                                  })}),
        platform::ui::bind(confirm_));
  }

 private:
  // Belongs to the test, which passes it with std::ref and declares it before the host so that it
  // lives longer.
  std::vector<std::string>& ran_;
  platform::ui::State<std::optional<ToolsConfirm>> confirm_;
};

TEST(ToolsConfirm, ShowsTheRequestAndRunsItsActionOnlyOnTheActionButton) {
  platform::ui::TestLoop loop;
  std::vector<std::string> ran;
  platform::ui::TestHost ui(loop, platform::ui::make<Confirming>(std::ref(ran)));
  ui.tap("Delete");
  std::string o = ui.outline();
  EXPECT_THAT(o, HasSubstr("Delete this event?"));
  EXPECT_THAT(o, HasSubstr("Its photos go too."));
  EXPECT_THAT(o, HasSubstr("[button Delete, destructive]"));
  EXPECT_THAT(o, HasSubstr("[button Cancel, cancel]"));
  ui.tap(ui.findAll("Cancel").back());
  // The message is looked for, not the word Delete, because the screen's own button still shows
  // that word after the dialog closes.
  EXPECT_THAT(ui.outline(), ::testing::Not(HasSubstr("Its photos go too.")));
  EXPECT_TRUE(ran.empty());

  ui.tap("Restart");
  EXPECT_THAT(ui.outline(), HasSubstr("The device restarts."));
  EXPECT_THAT(ui.outline(), HasSubstr("  [button Restart]\n"));  // no destructive role
  EXPECT_THAT(ui.outline(), HasSubstr("Dialog [in front]"));  // an empty title still shows the dialog
  // Two nodes read Restart by now: the screen's button and the dialog's. The last one is the
  // dialog's; the first would only ask again.
  ui.tap(ui.findAll("Restart").back());
  EXPECT_THAT(ran, ElementsAre("restart"));
  EXPECT_THAT(ui.outline(), ::testing::Not(HasSubstr("The device restarts.")));
}

TEST(ToolsConfirm, EveryRequestIsANewOne) {
  auto nothing = platform::ui::detachedAction([]() -> platform::Async<void> { co_return; });
  // The texts and the action are the same in both, so only the id can tell a repeated request from
  // the earlier one.
  ToolsConfirm a("Install?", "", "Install", nothing), b("Install?", "", "Install", nothing);
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.destructive);
}

}  // namespace
}  // namespace larkspire::car
