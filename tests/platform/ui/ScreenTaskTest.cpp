// A task a screen starts never writes to freed memory: it holds the screen until it ends, and is
// cancelled when the screen goes or (started to finish) runs to its end; an action made to start
// one does nothing once the screen has gone; a late dismiss closes nothing but its own screen.
#include "platform/Task.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct Journal {
  std::vector<std::string> lines;
  ui::TaskAction kept;  // an action a screen handed out
};

struct Open {
  std::string name;
};

// A pushed screen whose "Load" starts a 5 s request as a task of its own and writes the result
// into its state; "Save" does the same with a task that finishes when the screen leaves, and
// then dismisses; "Hand out" gives the journal an action that starts a load; "Late close"
// starts a plain task (not tied to the screen) that dismisses through the environment it had
// when it started, 5 s later.
class Loader : public ui::Screen {
 public:
  Loader(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  ~Loader() override { journal_.lines.push_back("drop " + name_); }

  ui::View body() override {
    return ui::VStack({ui::Text(name_ + ": " + *result_),
                       ui::Button("Load",
                                  [this] {
                                    spawnTask([this]() -> platform::Async<void> {
                                      co_await platform::sleep(5s);
                                      result_ = "loaded";
                                      journal_.lines.push_back("wrote " + name_);
                                    });
                                  }),
                       ui::Button("Save",
                                  [this] {
                                    spawnTask(
                                        [this]() -> platform::Async<void> {
                                          co_await platform::sleep(5s);
                                          result_ = "saved";
                                          journal_.lines.push_back("saved " + name_);
                                          dismiss();
                                        },
                                        ui::OnLeave::finish);
                                  }),
                       ui::Button("Hand out",
                                  [this] {
                                    journal_.kept = taskAction([this]() -> platform::Async<void> {
                                      co_await platform::sleep(5s);
                                      journal_.lines.push_back("wrote " + name_);
                                    });
                                  }),
                       ui::Button("Late close", [this] {
                         ui::spawn([close = environment().dismiss]() -> platform::Async<void> {
                           co_await platform::sleep(5s);
                           close();
                         });
                       })});
  }

 private:
  Journal& journal_;
  std::string name_;
  ui::State<std::string> result_{"none"};
};

class Root : public ui::Screen {
 public:
  explicit Root(Journal& journal) : journal_(journal) {}
  ui::View body() override {
    return ui::NavigationStack(
        ui::VStack({ui::NavigationLink(Open{"first"}, ui::Text("Open first")),
                    ui::NavigationLink(Open{"second"}, ui::Text("Open second"))})
            .navigationTitle("Root")
            .navigationDestination<Open>(
                [this](const Open& o) { return ui::make<Loader>(std::ref(journal_), o.name); }));
  }

 private:
  Journal& journal_;
};

TEST(ScreenTasks, ATaskOfAScreenWritesWhileItIsShown) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Open first");
  ui.tap("Load");
  ui.pump(5s);
  EXPECT_TRUE(ui.has("first: loaded"));
  EXPECT_THAT(journal.lines, ElementsAre("wrote first"));
}

TEST(ScreenTasks, ATaskOfAPoppedScreenIsCancelledAndKeepsTheScreenUntilItEnds) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Open first");
  ui.tap("Load");
  ui.back();
  ui.pump(10s);
  // Cancelled at its wait: nothing written, and the screen object outlived the task (under
  // the sanitizers a write to a freed screen would fail here).
  EXPECT_THAT(journal.lines, ElementsAre("drop first"));
  EXPECT_THAT(ui.outline(), HasSubstr("Root"));
}

TEST(ScreenTasks, ATaskThatFinishesRunsToItsEndAfterItsScreenLeavesAndDismissesNothing) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Open first");
  ui.tap("Save");
  ui.back();
  ui.tap("Open second");  // at the same depth the first one had
  ui.pump(10s);
  // Written after the screen left, into the screen it still held; its dismiss closed nothing.
  EXPECT_THAT(journal.lines, ElementsAre("saved first", "drop first"));
  EXPECT_TRUE(ui.has("second: none"));
}

TEST(ScreenTasks, AnActionMadeByAScreenStartsItsTaskWhileTheScreenIsShownOnly) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Open first");
  ui.tap("Hand out");
  ASSERT_TRUE(journal.kept);
  journal.kept();
  ui.pump(5s);
  EXPECT_THAT(journal.lines, ElementsAre("wrote first"));
  journal.kept();  // its task is cancelled when the screen leaves
  ui.back();
  ui.pump(10s);
  journal.kept();  // the screen has gone: nothing starts
  ui.pump(10s);
  EXPECT_THAT(journal.lines, ElementsAre("wrote first", "drop first"));
}

TEST(ScreenTasks, ALateDismissFromAPoppedScreenLeavesTheScreenNowAtItsPlace) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Open first");
  ui.tap("Late close");
  ui.back();
  ui.tap("Open second");  // at the same depth the first one had
  ui.pump(10s);
  EXPECT_TRUE(ui.has("second: none"));

  // Its own screen's dismiss still pops it.
  ui.tap("Late close");
  ui.pump(5s);
  EXPECT_THAT(ui.outline(), HasSubstr("Root"));
}

}  // namespace
