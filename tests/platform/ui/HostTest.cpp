/*
 * Runs screens and views under a loop whose clock moves only as far as a test pumps it, and checks
 * what a user would find: the text outline, the values written through bindings and the order in
 * which tasks and screens come and go. A test usually hands a view to a TestHost, acts on it by
 * label or uid, and reads the result after the loop has turned. Screens and tasks report to a
 * Journal or a log that the test owns and they hold by reference, so that record is declared
 * before the host. Calls on the underlying host are used where the return value, or the moment
 * before a turn, matters.
 */
#include "platform/Task.h"
#include "platform/ui/Chart.h"
#include "platform/ui/Map.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ui = platform::ui;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

// What the view tasks of a test did, in order.
struct Journal {
  std::vector<std::string> lines;
  void add(std::string s) { lines.push_back(std::move(s)); }
};

// A task that logs its start, then sleeps until cancelled and logs that.
platform::Async<void> waitLogged(Journal& journal, std::string name) {
  // The name is taken by value so that it lives in the coroutine frame across the sleeps; the
  // journal is held by reference and has to outlive the task.
  journal.add("start " + name);
  try {
    // The loop has no exit of its own. When an hour runs out it just sleeps again, so pumping 5h
    // wakes it several times without adding a line to the journal.
    for (;;) co_await platform::sleep(1h);
  } catch (const platform::CancellationError&) {
    journal.add("cancel " + name);
    // Rethrown so that the task ends as cancelled and not as finished. A coroutine that awaits
    // this one then sees the cancellation too.
    throw;
  }
}

// ----- Navigation -----

struct DriveLink {
  // The C++ type of a link's value picks the destination: a DriveLink goes to the builder
  // registered with navigationDestination<DriveLink>, and routeId tells that builder which drive
  // to show.
  std::string routeId;
};

// A screen whose constructor and destructor write to the journal, so a test can tell one
// long-lived object from several short-lived ones. The star count lives in the object alone and
// starts at 0 again in a new one.
class DriveDetail : public ui::Screen {
 public:
  DriveDetail(Journal& journal, std::string routeId) : journal_(journal), routeId_(std::move(routeId)) {
    // Reads the member, because the parameter has already been moved from by the initializer list.
    journal_.add("make " + routeId_);
  }
  ~DriveDetail() override { journal_.add("drop " + routeId_); }

  // Runs again for each render and builds new views. The actions capture this, so the count they
  // raise is the one the next body shows.
  ui::View body() override {
    return ui::VStack({
               ui::Text("Drive " + routeId_),
               ui::Text("Stars " + std::to_string(stars_)),
               ui::Button("Star", [this] { ++stars_; }),
               ui::Button("Close", [this] { dismiss(); }),
           })
        .navigationTitle(routeId_);
  }

 private:
  Journal& journal_;
  std::string routeId_;
  // A plain field that notifies nobody. The new count still shows because handling the tap brings
  // a render with it.
  int stars_ = 0;
};

class DriveList : public ui::Screen {
 public:
  explicit DriveList(Journal& journal) : journal_(journal) {}
  ui::View body() override {
    std::vector<std::string> ids{"a", "b"};
    // The destination is attached to the list inside the stack, and the stack looks it up when a
    // row's DriveLink is pushed. No detail screen exists until then, which is why the journal is
    // still empty when only the list is shown.
    return ui::NavigationStack(
        ui::List({ui::ForEach(ids, [&](const std::string& id) {
                    return ui::NavigationLink(DriveLink{id}, ui::Text("Drive " + id));
                  })})
            .navigationTitle("Drives")
            .navigationDestination<DriveLink>([this](const DriveLink& l) {
              return ui::make<DriveDetail>(std::ref(journal_), l.routeId);
            }));
  }

 private:
  Journal& journal_;
};

TEST(Host, PushedValuesShowTheirDestinationAndKeepItsScreenUntilPopped) {
  ui::TestLoop loop;
  // Declared before the host because locals are destroyed in reverse order: screens and tasks that
  // are still alive when the host goes may write their last lines here.
  Journal journal;
  ui::TestHost ui(loop, ui::make<DriveList>(std::ref(journal)));
  // Rows that are links are marked with ">", and the ids come from the ForEach over the strings
  // "a" and "b".
  EXPECT_EQ(ui.outline(),
            "Drives [navigation title]\n"
            "  List\n"
            "    > Drive a [id=a]\n"
            "    > Drive b [id=b]\n");

  ui.tap("Drive b");
  EXPECT_EQ(ui.outline(),
            "b [navigation title]\n"
            "  Drive b\n"
            "  Stars 0\n"
            "  [button Star]\n"
            "  [button Close]\n");
  ui.tap("Star");
  ui.tap("Star");
  EXPECT_TRUE(ui.has("Stars 2"));  // the same screen object across renders
  // Three renders or more have passed since the push, yet there is a single "make": the stack
  // keeps the pushed screen and asks it for a new body only.
  EXPECT_THAT(journal.lines, ElementsAre("make b"));

  ui.back();
  EXPECT_THAT(ui.outline(), HasSubstr("Drives [navigation title]"));
  // The "drop" line shows that popping releases the screen at once, with no later turn needed by
  // the test.
  EXPECT_THAT(journal.lines, ElementsAre("make b", "drop b"));

  // A pushed screen's dismiss pops it; pushing again makes a fresh screen.
  ui.tap("Drive b");
  // The two stars given before went with the first object.
  EXPECT_TRUE(ui.has("Stars 0"));
  ui.tap("Close");
  EXPECT_THAT(ui.outline(), HasSubstr("> Drive a"));
  EXPECT_THAT(journal.lines, ElementsAre("make b", "drop b", "make b", "drop b"));
}

// Two taps on a row before the push has landed (a double click, however fast the loop) push
// once, and a tap on what the pushed level covers acts on nothing.
TEST(Host, ALinkTappedAgainBeforeItsPushLandedOrUnderThePushPushesOnce) {
  ui::TestLoop loop;
  Journal journal;
  ui::TestHost ui(loop, ui::make<DriveList>(std::ref(journal)));
  // The uids are taken while both rows are visible, so that events can still be aimed at them once
  // the pushed level covers them.
  const std::string a = ui.find("Drive a").uid, b = ui.find("Drive b").uid;
  ui::Event tap{ui::EventKind::tap};
  // Calls perform on the host directly: it reports whether the event acted on something, and the
  // test decides itself when the loop turns, so the push is still pending for the next two calls.
  EXPECT_TRUE(ui.host().perform(b, tap));
  EXPECT_FALSE(ui.host().perform(b, tap)) << "the same link again, in the same turn";
  // A pending push holds for the whole stack and not just for the link that asked for it;
  // otherwise this tap would put a second level on top of b.
  EXPECT_FALSE(ui.host().perform(a, tap)) << "another link of the stack, in the same turn";
  ui.pump();
  EXPECT_FALSE(ui.host().perform(b, tap)) << "the link under the level it pushed";
  EXPECT_FALSE(ui.host().perform(a, tap)) << "another link under it";
  ui.pump();
  EXPECT_THAT(journal.lines, ElementsAre("make b"));
  EXPECT_TRUE(ui.host().historyBack());
  ui.pump();
  // A second level would have made this return true, so it backs up the single "make b" in the
  // journal.
  EXPECT_FALSE(ui.host().historyBack()) << "one level was pushed";
  // The uid found at the start still names the link after a push and a pop, so uids stay the same
  // across these renders.
  EXPECT_TRUE(ui.host().perform(a, tap)) << "the link shown again pushes";
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("Drive a\n"));
}

// A stack with a sheet that holds a stack of its own, and one whose content refuses a swipe.
class DrivesWithSheets : public ui::Screen {
 public:
  ui::View body() override {
    // A local of body, so the sheet's content lambda below copies it; that lambda may be called
    // after body has returned, when a reference would dangle.
    auto detail = [](const DriveLink& l) { return ui::Text("Drive " + l.routeId + " shown").navigationTitle(l.routeId); };
    return ui::NavigationStack(ui::VStack({ui::NavigationLink(DriveLink{"a"}, ui::Text("Drive a")),
                                           ui::Button("Filters", [this] { filters_ = true; }),
                                           ui::Button("Saving", [this] { saving_ = true; })})
                                   .navigationDestination<DriveLink>(detail))
        .sheet(ui::bind(filters_),
               [detail] {
                 // A stack of its own with the link as its root. It registers the destination
                 // again, and a push inside the sheet leaves the stack behind it as it was.
                 return ui::NavigationStack(
                     ui::NavigationLink(DriveLink{"sort"}, ui::Text("Sort order")).navigationDestination<DriveLink>(detail));
               })
        .sheet(ui::bind(saving_), [] { return ui::Text("Saving the drive").interactiveDismissDisabled(); });
  }

 private:
  // Each flag is both the request to present and the record of it: a button sets it to true, and
  // closing the sheet writes false through the binding.
  ui::State<bool> filters_ = false, saving_ = false;
};

TEST(Host, BrowserBackDoesWhatTheAppsBackDoesToWhatIsInFrontAndForwardPushesOrReopensAgain) {
  ui::TestLoop loop;
  ui::TestHost ui(loop, ui::make<DrivesWithSheets>());
  ui::Host& host = ui.host();
  // With nothing to go back to, the host returns false and changes nothing, so a caller can tell a
  // handled Back from an unhandled one.
  EXPECT_FALSE(host.historyBack()) << "nothing pushed, nothing presented";
  EXPECT_FALSE(host.historyForward());

  ui.tap("Drive a");
  EXPECT_TRUE(ui.has("Drive a shown"));
  EXPECT_TRUE(host.historyBack());
  ui.pump();
  EXPECT_TRUE(ui.has("Filters"));
  EXPECT_TRUE(host.historyForward());
  ui.pump();
  EXPECT_TRUE(ui.has("Drive a shown"));
  // Forward uses up what Back left behind: one pop allows one push again.
  EXPECT_FALSE(host.historyForward()) << "pushed again once";
  // The app's own Back leaves the same way forward.
  ui.back();
  EXPECT_TRUE(host.historyForward());
  ui.pump();
  EXPECT_TRUE(ui.has("Drive a shown"));
  ui.back();

  // A sheet's stack pops first, then the sheet closes; the stack under it is left alone.
  ui.tap("Filters");
  ui.tap("Sort order");
  EXPECT_TRUE(ui.has("Drive sort shown"));
  // Back works from the inside out. The first call pops "sort" within the sheet and the second
  // closes the sheet, so it takes two calls to reach the window's own stack.
  EXPECT_TRUE(host.historyBack());
  ui.pump();
  EXPECT_TRUE(ui.has("Sort order"));
  EXPECT_TRUE(host.historyBack());
  ui.pump();
  EXPECT_FALSE(ui.has("Sort order"));
  EXPECT_TRUE(ui.has("Drive a"));

  // Forward reopens the sheet Back closed, then pushes again inside it; Back walks it down again.
  EXPECT_TRUE(host.historyForward());
  ui.pump();
  EXPECT_TRUE(ui.has("Sort order"));
  EXPECT_TRUE(host.historyForward());
  ui.pump();
  EXPECT_TRUE(ui.has("Drive sort shown"));
  EXPECT_FALSE(host.historyForward()) << "reopened and pushed again once";
  EXPECT_TRUE(host.historyBack());
  ui.pump();
  EXPECT_TRUE(host.historyBack());
  ui.pump();
  EXPECT_FALSE(ui.has("Sort order"));

  // What was popped is forgotten by a push of something else.
  ui.tap("Drive a");
  ui.back();
  ui.tap("Drive a");
  // The last push carries the same value as the level that was popped, and still there is nothing
  // to go forward to: a new push clears the record whatever it holds.
  EXPECT_FALSE(host.historyForward());
  ui.back();

  // A sheet whose content refuses a swipe stays.
  ui.tap("Saving");
  // The sheet is in front and refuses, so Back reports false and does not fall through to whatever
  // lies behind the sheet.
  EXPECT_FALSE(host.historyBack());
  ui.pump();
  EXPECT_TRUE(ui.has("Saving the drive"));
}

TEST(Host, ScreensLowerInTheStackKeepTheirStateButTheirTasksStop) {
  ui::TestLoop loop;
  Journal journal;
  struct Root : ui::Screen {
    // This field and the count below belong to the screen object, which lives on while the pushed
    // level covers its content.
    Journal& journal;
    int taps = 0;
    explicit Root(Journal& j) : journal(j) {}
    ui::View body() override {
      // The task sits on the stack's root content and not on the stack itself, so covering that
      // content with another level is enough to end it. The link's value is the int 1, which
      // matches the destination registered for int.
      return ui::NavigationStack(
          ui::VStack({ui::Text("Taps " + std::to_string(taps)), ui::Button("Tap", [this] { ++taps; }),
                      ui::NavigationLink("Open", 1)})
              .task([this] { return waitLogged(journal, "root"); })
              .navigationDestination<int>([](const int&) { return ui::Text("Level one"); }));
    }
  };
  ui::TestHost ui(loop, ui::make<Root>(std::ref(journal)));
  ui.tap("Tap");
  ui.tap("Open");
  EXPECT_TRUE(ui.has("Level one"));
  ui.back();
  EXPECT_TRUE(ui.has("Taps 1"));
  // The push cancels the task and the pop starts a new one from the beginning. A task on a root
  // level therefore has to be able to start over, while the count of 1 is kept.
  EXPECT_THAT(journal.lines, ElementsAre("start root", "cancel root", "start root"));
}

TEST(Host, ABoundPathOpensWhereItSaysAndFollowsPushesAndPops) {
  ui::TestLoop loop;
  struct Settings : ui::Screen {
    // One entry in the path means that the stack opens one level deep, on "Page logs". The entry
    // is built as a std::string because a bare literal would have another type and miss the
    // std::string destination.
    ui::State<ui::NavigationPath> path{ui::NavigationPath{std::string("logs")}};
    ui::View body() override {
      return ui::NavigationStack(
          ui::bind(path),
          ui::VStack({ui::Text("Settings"), ui::NavigationLink("Connect", std::string("connect"))})
              .navigationDestination<std::string>([](const std::string& page) {
                // Every page offers a link to a longer name, so the same destination can be
                // stacked on itself: "logs" leads to "logs/more".
                return ui::VStack({ui::Text("Page " + page),
                                   ui::NavigationLink("Deeper", std::string(page + "/more"))});
              }));
    }
  };
  // A slot through which the screen hands its own address to the test, since the host holds the
  // screen and the test creates it only indirectly.
  auto screen = std::make_shared<Settings*>();
  struct Probe : Settings {
    // The pointer is converted to the base type here; the test needs just the path that Settings
    // declares.
    explicit Probe(std::shared_ptr<Settings*> out) { *out = this; }
  };
  ui::TestHost ui(loop, ui::make<Probe>(screen));
  // Must come after the host is built: the slot holds a null pointer until Probe's constructor has
  // run. The reference is good for as long as the host keeps the screen.
  Settings& settings = **screen;
  EXPECT_TRUE(ui.has("Page logs"));
  ui.tap("Deeper");
  EXPECT_TRUE(ui.has("Page logs/more"));
  // The tap on a link wrote to the bound path: it now holds "logs" and "logs/more". Back takes the
  // last one off again.
  EXPECT_EQ(settings.path->size(), 2u);
  ui.back();
  EXPECT_EQ(settings.path->size(), 1u);
  // The other direction of the binding: assigning an empty path from code pops the stack to its
  // root, without any event from the user.
  settings.path = ui::NavigationPath{};
  EXPECT_TRUE(ui.has("Settings"));
  ui.tap("Connect");
  // The path holds its entries as std::any, so the exact type has to be named; any_cast throws
  // std::bad_any_cast for a different one.
  EXPECT_EQ(std::any_cast<std::string>(settings.path->at(0)), "connect");
}

TEST(Host, SpawnKeepsAnActionsCoroutineLambdaAlive) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    // Shared, so that the button's action and the running coroutine each own a part of the result
    // and need no pointer to the screen.
    std::shared_ptr<ui::State<std::string>> result = std::make_shared<ui::State<std::string>>();
    ui::View body() override {
      return ui::VStack({ui::Button("Test connection",
                                    [result = result] {
                                      // The captures of a coroutine lambda live in the lambda
                                      // object and not in the coroutine frame. This lambda is a
                                      // temporary that would be gone after the statement, and the
                                      // body would read dead captures when it resumes, so
                                      // ui::spawn has to keep the lambda until the coroutine ends.
                                      ui::spawn([result, text = std::string("Connected")]() -> platform::Async<void> {
                                        co_await platform::sleep(15s);
                                        *result = text;
                                      });
                                    }),
                         ui::Text(result->get())});
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>());
  ui.tap("Test connection");
  // Moves the loop's clock by the full 15 seconds of the sleep, so the coroutine resumes and
  // writes its text before the check.
  ui.pump(15s);
  EXPECT_TRUE(ui.has("Connected"));
}

// ----- Sheets -----

struct Summary {
  std::string id;
  bool operator==(const Summary&) const = default;
};

// A sheet that names its task after the summary it shows, so the journal tells which item's task
// started or was cancelled. Done goes through dismiss, which ends up clearing the item that
// presented the sheet.
class SummarySheet : public ui::Screen {
 public:
  SummarySheet(Journal& journal, Summary s) : journal_(journal), summary_(std::move(s)) {}
  ui::View body() override {
    return ui::VStack({ui::Text("Summary " + summary_.id), ui::Button("Done", [this] { dismiss(); })})
        .task([this] { return waitLogged(journal_, summary_.id); });
  }

 private:
  Journal& journal_;
  Summary summary_;
};

// Holds the presented item: a value means that a sheet is up, and an empty optional means none.
// Changes are made through set, which notifies the host; writing the field alone would not.
struct SummaryCenter : platform::Observable {
  std::optional<Summary> presented;
};

TEST(Host, ASheetByItemIsReplacedWhenTheItemChangesAndDismissClearsIt) {
  ui::TestLoop loop;
  Journal journal;
  SummaryCenter center;
  // The binding pairs the object with a pointer to its member, so the host can read the item and
  // also clear it when the sheet closes.
  ui::TestHost ui(loop, ui::Text("Home").sheet<Summary>(ui::bind(center, &SummaryCenter::presented),
                                                       [&](const Summary& s) {
                                                         return ui::make<SummarySheet>(std::ref(journal), s);
                                                       }));
  EXPECT_EQ(ui.outline(), "Home\n");

  center.set(center.presented, Summary{"one"});
  EXPECT_EQ(ui.outline(),
            "Home\n"
            "Sheet [in front]\n"
            "  Summary one\n"
            "  [button Done]\n");
  // Goes from one item straight to another, with no empty value in between. The sheet is rebuilt
  // for the new item, and the first item's task is not carried over.
  center.set(center.presented, Summary{"two"});
  EXPECT_TRUE(ui.has("Summary two"));
  // The old task's cancellation and the new task's start come in either order.
  EXPECT_THAT(journal.lines, UnorderedElementsAre("start one", "cancel one", "start two"));

  ui.dismiss();  // a swipe down
  // Closing from the user's side writes back through the binding. If the item kept its value, the
  // next render would present the same sheet again.
  EXPECT_EQ(center.presented, std::nullopt);
  EXPECT_EQ(ui.outline(), "Home\n");
  EXPECT_EQ(journal.lines.back(), "cancel two");

  center.set(center.presented, Summary{"three"});
  ui.tap("Done");  // the sheet's own dismiss
  // dismiss called inside the sheet's content takes the same way back to the binding as the swipe
  // did.
  EXPECT_EQ(center.presented, std::nullopt);
}

TEST(Host, ASheetByFlagKeepsItsScreenWhileShown) {
  ui::TestLoop loop;
  Journal journal;
  struct Home : ui::Screen {
    Journal& journal;
    // A plain bool is enough here, as the actions that change it are events and are followed by a
    // render.
    bool showConnection = false;
    explicit Home(Journal& j) : journal(j) {}
    ui::View body() override {
      return ui::Button("Connect", [this] { showConnection = true; })
          .sheet(ui::bind(showConnection), [this] { return ui::make<DriveDetail>(std::ref(journal), "sheet"); });
    }
  };
  ui::TestHost ui(loop, ui::make<Home>(std::ref(journal)));
  ui.tap("Connect");
  ui.tap("Star");
  EXPECT_TRUE(ui.has("Stars 1"));
  ui.tap("Close");
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Sheet")));
  // The tap on Star rendered the sheet again, yet the screen was made once: while the flag stays
  // true, the content keeps its object. Closing the sheet then drops it.
  EXPECT_THAT(journal.lines, ElementsAre("make sheet", "drop sheet"));
}

TEST(Host, ASheetThatDisablesInteractiveDismissalStaysUntilItClosesItself) {
  ui::TestLoop loop;
  struct Busy : ui::Screen {
    ui::View body() override {
      // The refusal applies to dismissal from outside. The button's own call to dismiss still
      // closes the sheet.
      return ui::Button("Close", [this] { dismiss(); }).interactiveDismissDisabled();
    }
  };
  // True from the start, so the sheet is up after the first render without a tap.
  bool shown = true;
  ui::TestHost ui(loop, ui::Text("Home").sheet(ui::bind(shown), [] { return ui::make<Busy>(); }));
  // The return value tells that nothing was dismissed, and the flag below confirms that the
  // binding was not written.
  EXPECT_FALSE(ui.host().dismiss());
  EXPECT_TRUE(shown);
  ui.tap("Close");
  EXPECT_FALSE(shown);
}

TEST(Host, ASheetTakesTheTintOfTheViewPresentingItUnlessItSetsItsOwn) {
  ui::TestLoop loop;
  // One sheet at a time: the first has no tint of its own, the second sets green, and both are
  // presented from inside a stack tinted pink.
  bool plain = true, own = false;
  ui::TestHost ui(loop, ui::VStack({ui::Text("Home")
                                        .sheet(ui::bind(plain), [] { return ui::Button("Save", [] {}); })
                                        .sheet(ui::bind(own), [] { return ui::Button("Keep", [] {}).tint(ui::Color::green); })})
                            .tint(ui::Color::pink));
  auto sheetTint = [&] {
    // Lets a pending render finish before the tree is read; the references taken below are into
    // the tree of that render.
    ui.pump();
    const ui::View& window = ui.host().window();
    // Two children are the content and one sheet, and the sheet comes last. EXPECT is used and not
    // ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(window.node().children.size(), 2u);
    // From the last child, the sheet, to its first child, the button. The pointer is null when the
    // button carries no tint, which becomes an empty optional.
    const auto* tint = window.node().children.back().node().children.at(0).node().attrAs<ui::Paint>("tint");
    return tint ? std::optional(*tint) : std::nullopt;
  };
  EXPECT_EQ(sheetTint(), ui::Paint(ui::Color::pink)) << "drawn in front of the window, it still inherits";
  plain = false;
  own = true;
  // The two flags are plain locals that nobody observes, and no event was performed, so the render
  // has to be asked for.
  ui.host().render();
  EXPECT_EQ(sheetTint(), ui::Paint(ui::Color::green));
}

// ----- Alerts and dialogs -----

TEST(Host, DismissingAnAlertWritesBackItsBinding) {
  ui::TestLoop loop;
  int retries = 0;
  struct Screen : ui::Screen {
    // Refers to the test's own counter, which can be read without reaching into the screen.
    int& retries;
    bool failed = false;
    explicit Screen(int& r) : retries(r) {}
    ui::View body() override {
      return ui::Button("Fail", [this] { failed = true; })
          .alert("Couldn't do that", ui::bind(failed),
                 {ui::Button("Retry", [this] { ++retries; }), ui::Button("Cancel", ui::Role::cancel)},
                 ui::Text("The zavod did not answer."));
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>(std::ref(retries)));
  ui.tap("Fail");
  EXPECT_EQ(ui.outline(),
            "[button Fail]\n"
            "Alert \"Couldn't do that\" [in front]\n"
            "  The zavod did not answer.\n"
            "  [button Retry]\n"
            "  [button Cancel, cancel]\n");
  ui.tap("Retry");
  EXPECT_EQ(retries, 1);
  // The Retry action only counts; it does not touch the flag. The alert is gone because tapping
  // one of its buttons closes it and writes false through the binding.
  EXPECT_EQ(ui.outline(), "[button Fail]\n");

  ui.tap("Fail");
  ui.dismiss();
  EXPECT_EQ(ui.outline(), "[button Fail]\n");
  // Letting the alert go answers as Cancel, which has no action here, so the count stays at 1.
  EXPECT_EQ(retries, 1);
}

// An alert with a field, whose Save (its default button) waits for a name.
struct RenameAlert : ui::Screen {
  // Starts as true, so the alert is up on the first render.
  bool naming = true;
  std::string name;
  std::vector<std::string>& saved;
  explicit RenameAlert(std::vector<std::string>& s) : saved(s) {}
  ui::View body() override {
    // Whether Save is disabled is worked out when body runs. Typing a name has to reach the field
    // and cause a render before the button can be used.
    return ui::Text("Models").alert("Rename", ui::bind(naming),
                                    {ui::TextField("Name", ui::bind(name)),
                                     ui::Button("Save", [this] { saved.push_back(name); }).disabled(name.empty()),
                                     ui::Button("Cancel", ui::Role::cancel)});
  }
};

TEST(Host, AnAlertCanHoldATextField) {
  ui::TestLoop loop;
  std::vector<std::string> saved;
  ui::TestHost ui(loop, ui::make<RenameAlert>(std::ref(saved)));
  // Types through the binding; the render that follows finds a name that is not empty and enables
  // Save.
  ui.type("Name", "tiny");
  EXPECT_THAT(ui.outline(), HasSubstr("[field Name: \"tiny\"]"));
  ui.tap("Save");
  EXPECT_THAT(saved, ElementsAre("tiny"));
  EXPECT_EQ(ui.outline(), "Models\n");
}

// Return in an alert's field taps its default button, but not while that button is disabled
// (Save while the name is empty): the alert stays, with what was typed.
TEST(Host, ReturnInAnAlertsFieldLeavesADisabledDefaultButtonAlone) {
  ui::TestLoop loop;
  std::vector<std::string> saved;
  ui::TestHost ui(loop, ui::make<RenameAlert>(std::ref(saved)));
  // Performed on the host itself to see the refusal as a return value. The field keeps its alert,
  // and nothing is saved.
  EXPECT_FALSE(ui.host().perform(ui.find("Name").uid, ui::Event{ui::EventKind::submit}));
  ui.pump();
  EXPECT_THAT(saved, ElementsAre());
  EXPECT_THAT(ui.outline(), HasSubstr("[field Name: \"\"]"));
  ui.type("Name", "Coast road");
  ui.submit(ui.find("Name"));
  EXPECT_THAT(saved, ElementsAre("Coast road"));
  EXPECT_EQ(ui.outline(), "Models\n");
}

// Return in a sheet's field taps the sheet's default action while it is enabled; a field with a
// submit action of its own keeps Return to it.
TEST(Host, ReturnInASheetsFieldIsTheSheetsDefaultAction) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    bool open = true;
    std::string token, port;
    std::vector<std::string>& log;
    explicit Screen(std::vector<std::string>& l) : log(l) {}
    ui::View body() override {
      // Builds the sheet's content from the current fields, so the disabled state of Save follows
      // the token as it is typed.
      return ui::Text("Car").sheet(ui::bind(open), [this] {
        return ui::NavigationStack(
            ui::Form({ui::Section("Server", {ui::SecureField("UI Token", ui::bind(token)),
                                             ui::TextField("Port", ui::bind(port)).onSubmit([this] { log.push_back("port " + port); })}),
                      ui::Section(ui::View(), {ui::Button("Save", [this] {
                                                 // Made the sheet's default action by the
                                                 // defaultAction shortcut set below. It has to close
                                                 // the sheet itself by clearing open, whereas an
                                                 // alert closes on a tap of its button.
                                                 log.push_back("saved " + token);
                                                 open = false;
                                               })
                                                   .disabled(token.empty())
                                                   .keyboardShortcut("defaultAction")})})
                .toolbar({ui::ToolbarItem("cancellationAction", ui::Button("Cancel", [this] { open = false; }))}));
      });
    }
  };
  std::vector<std::string> log;
  ui::TestHost ui(loop, ui::make<Screen>(std::ref(log)));
  EXPECT_FALSE(ui.host().perform(ui.find("UI Token").uid, ui::Event{ui::EventKind::submit})) << "Save is disabled";
  ui.type("Port", "8080");
  // Port has a submit action of its own, which runs in place of Save. The token is still empty at
  // this point, so Save could not have run in any case.
  ui.submit(ui.find("Port"));
  ui.type("UI Token", "secret");
  // With "secret" typed, Save is enabled. Return in this field has no action of its own and goes
  // to Save, which logs and closes the sheet.
  ui.submit(ui.find("UI Token"));
  EXPECT_THAT(log, ElementsAre("port 8080", "saved secret"));
  EXPECT_EQ(ui.outline(), "Car\n");
}

// Escape and the browser's Back answer an alert as its cancel button does (its action runs);
// Return in its field is its default action, the first button without a role.
TEST(Host, AnAlertLetGoAnswersAsItsCancelButtonAndReturnInItsFieldSaves) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    bool naming = false;
    std::string name;
    std::vector<std::string>& log;
    explicit Screen(std::vector<std::string>& l) : log(l) {}
    ui::View body() override {
      // The order of the buttons matters: Delete comes first but has a role, so the default action
      // passes over it and falls on Save.
      return ui::Button("Rename", [this] { naming = true; })
          .alert("Rename drive", ui::bind(naming),
                 {ui::TextField("Name", ui::bind(name)), ui::Button("Delete", ui::Role::destructive, [this] { log.push_back("deleted"); }),
                  ui::Button("Save", [this] { log.push_back("saved " + name); }),
                  ui::Button("Cancel", ui::Role::cancel, [this] { log.push_back("cancelled"); })});
    }
  };
  std::vector<std::string> log;
  ui::TestHost ui(loop, ui::make<Screen>(std::ref(log)));
  ui.tap("Rename");
  ui.dismiss();
  EXPECT_THAT(log, ElementsAre("cancelled"));
  EXPECT_EQ(ui.outline(), "[button Rename]\n");

  ui.tap("Rename");
  // Back counts the alert as the thing in front: it returns true, runs the action of Cancel and
  // closes the alert, just as dismiss did before.
  EXPECT_TRUE(ui.host().historyBack());
  ui.pump();
  EXPECT_THAT(log, ElementsAre("cancelled", "cancelled"));
  EXPECT_EQ(ui.outline(), "[button Rename]\n");

  ui.tap("Rename");
  ui.type("Name", "Coast road");
  ui.submit(ui.find("Name"));
  // Return has saved and not deleted, though Delete is the first button in the list.
  EXPECT_THAT(log, ElementsAre("cancelled", "cancelled", "saved Coast road"));
  EXPECT_EQ(ui.outline(), "[button Rename]\n");
}

// An alert without a cancel button closes when let go, running none of its buttons' actions;
// one without a plain button has no default action: Return in its field leaves it up.
TEST(Host, AnAlertWithoutACancelButtonClosesWhenLetGo) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    bool shown = true;
    int shutdowns = 0;
    std::string code;
    ui::View body() override {
      // The only button is destructive. It serves neither as the default for Return nor as the
      // answer when the alert is let go, so the shutdown needs a tap on the button itself.
      return ui::Text("Shutdowns " + std::to_string(shutdowns))
          .alert("Shut down", ui::bind(shown),
                 {ui::TextField("Code", ui::bind(code)), ui::Button("Shut Down", ui::Role::destructive, [this] { ++shutdowns; })});
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>());
  // Returns false because there is no button for Return to tap; the outline then shows the alert
  // still up.
  EXPECT_FALSE(ui.host().perform(ui.find("Code").uid, ui::Event{ui::EventKind::submit}));
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("Alert \"Shut down\" [in front]"));
  ui.dismiss();
  EXPECT_EQ(ui.outline(), "Shutdowns 0\n");
}

TEST(Host, AConfirmationDialogByItemShowsTheItemsTextsAndClearsIt) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    // Holding a text presents the dialog, and clearing it closes the dialog.
    ui::State<std::optional<std::string>> confirm;  // stands for a request record
    std::vector<std::string> done;
    ui::View body() override {
      return ui::Button("Reboot", [this] { confirm = std::string("Reboot the zavod?"); })
          .confirmationDialog<std::string>(
              confirm->value_or(""), ui::bind(confirm), true,
              [this](const std::string& c) {
                // Built from the item while it is there. The action copies c, as the reference
                // passed to this builder need not last until the button is tapped.
                return std::vector<ui::View>{
                    ui::Button("Reboot", ui::Role::destructive, [this, c] { done.push_back(c); }),
                    ui::Button("Cancel", ui::Role::cancel)};
              });
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>());
  ui.tap("Reboot");
  EXPECT_EQ(ui.outline(),
            "[button Reboot]\n"
            "Dialog \"Reboot the zavod?\" [in front]\n"
            "  [button Reboot, destructive]\n"
            "  [button Cancel, cancel]\n");
  // The dialog's button comes after the window's in reading order.
  ui.tap(ui.findAll("Reboot").back());
  EXPECT_EQ(ui.outline(), "[button Reboot]\n");
}

// ----- Lifetime -----

TEST(Host, TaskRunsWhileShownIsCancelledWhenItLeavesAndRestartsWhenItsIdChanges) {
  ui::TestLoop loop;
  Journal journal;
  struct Screen : ui::Screen {
    Journal& journal;
    bool visible = true;
    // Identifies the task: raising it ends the running task and starts another, though the text it
    // is attached to stays on screen.
    int key = 1;
    explicit Screen(Journal& j) : journal(j) {}
    ui::View body() override {
      return ui::VStack({
          ui::Button("Hide", [this] { visible = !visible; }),
          ui::Button("Next", [this] { ++key; }),
          ui::If(visible, [this] {
            // The key is passed as the task's id and is also read inside the lambda, so the
            // journal line names the key that was current when the task started.
            return ui::Text("Polling").task(key, [this] {
              return waitLogged(journal, "poll " + std::to_string(key));
            });
          }),
      });
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>(std::ref(journal)));
  ui.pump(5h);  // a long wait changes nothing
  EXPECT_THAT(journal.lines, ElementsAre("start poll 1"));
  ui.tap("Next");
  // The cancel line and the new start line may come in either order, so only the set of lines is
  // checked.
  EXPECT_THAT(journal.lines, UnorderedElementsAre("start poll 1", "cancel poll 1", "start poll 2"));
  ui.tap("Hide");
  EXPECT_EQ(journal.lines.size(), 4u);
  // Hiding removes the text from the tree, and its task is cancelled along with it.
  EXPECT_EQ(journal.lines.back(), "cancel poll 2");
  ui.tap("Hide");
  // The same button shows the text again. The key lives in the screen and is still 2, so the new
  // task logs "start poll 2" and not 1.
  EXPECT_EQ(journal.lines.back(), "start poll 2");
}

TEST(Host, TaskKeyedBySceneActivityStopsInTheBackgroundAndStartsOnReturn) {
  ui::TestLoop loop;
  Journal journal;
  auto view = ui::EnvironmentReader([&](const ui::Environment& env) {
    // Folds the scene phases into one bool, which serves as the task's id. Going from inactive to
    // background leaves it false, so that step restarts nothing.
    bool active = env.scenePhase == ui::ScenePhase::active;
    // Takes active by value: env is a reference handed to the builder, and the task goes on after
    // the builder has returned.
    return ui::Text("Dashboard").task(active, [&journal, active]() -> platform::Async<void> {
      // A changed id starts a task for false as well. That one ends at once and logs nothing,
      // which is why the journal holds no second start while the app is away.
      if (!active) co_return;
      co_await waitLogged(journal, "run");
    });
  });
  ui::TestHost ui(loop, view);
  ui.setScenePhase(ui::ScenePhase::inactive);
  ui.setScenePhase(ui::ScenePhase::background);
  ui.setScenePhase(ui::ScenePhase::active);
  // The phases give active as true, false, false, true: a start, a cancel, nothing, then a start.
  EXPECT_THAT(journal.lines, ElementsAre("start run", "cancel run", "start run"));
}

TEST(Host, OnChangeRunsForLaterValuesOnlyUnlessAskedForTheInitialOne) {
  ui::TestLoop loop;
  struct Counter : platform::Observable {
    int shutdownRequests = 3;
  } counter;
  std::vector<std::string> seen;
  // The reader's lambda runs again on a render and picks up the counter's current value, which
  // onChange compares with the one from before.
  auto view = ui::EnvironmentReader([&](const ui::Environment&) {
    return ui::Text("Root")
        .onChange<int>(counter.shutdownRequests,
                       [&](const int& o, const int& n) {
                         seen.push_back(std::to_string(o) + "->" + std::to_string(n));
                       })
        .onChange<int>(
            counter.shutdownRequests, [&] { seen.push_back("second"); }, true);
  });
  ui::TestHost ui(loop, view);
  // Both handlers watch the same value, but only the second passes true at the end and so runs for
  // the first render.
  EXPECT_THAT(seen, ElementsAre("second"));
  counter.set(counter.shutdownRequests, 4);
  ui.pump();
  // The change from 3 to 4 calls the two handlers in the order in which they were attached; the
  // first also gets the old value.
  EXPECT_THAT(seen, ElementsAre("second", "3->4", "second"));
  ui.pump();  // no change, no call
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Host, SensoryFeedbackIsRecordedWhenItsTriggerChanges) {
  ui::TestLoop loop;
  // The record of played feedback is not tied to a host, so it is emptied here and again at the
  // end to keep tests from seeing each other's entries.
  ui::clearPlayedFeedback();
  struct Screen : ui::Screen {
    int link = 0;
    ui::View body() override {
      return ui::Button("Next", [this] { link = (link + 1) % 3; })
          .sensoryFeedback<int>(link, [](const int& old, const int& now) -> std::optional<std::string> {
            // The new value is looked at first and the old one second. 0 to 1 gives "success"; 1
            // to 2 fails the first check and gives "warning"; 2 to 0 matches neither and records
            // nothing.
            if (now == 1) return "success";
            if (old == 1) return "warning";
            return std::nullopt;
          });
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>());
  EXPECT_TRUE(ui::playedFeedback().empty());  // nothing on the first render
  ui.tap("Next");                              // 0 -> 1
  ui.tap("Next");                              // 1 -> 2
  ui.tap("Next");                              // 2 -> 0: none
  ui.pump();
  EXPECT_THAT(ui::playedFeedback(), ElementsAre("success", "warning"));
  ui::clearPlayedFeedback();
}

TEST(Host, AppearAndDisappearFollowTheNodeOnScreen) {
  ui::TestLoop loop;
  std::vector<std::string> seen;
  struct Screen : ui::Screen {
    std::vector<std::string>& seen;
    bool shown = true;
    explicit Screen(std::vector<std::string>& s) : seen(s) {}
    ui::View body() override {
      // The toggle writes straight to the flag that decides whether the card is part of the tree,
      // so each toggle adds or removes the card.
      return ui::VStack({ui::Toggle("Show", ui::bind(shown)),
                         ui::If(shown, [this] {
                           return ui::Text("Card")
                               .onAppear([this] { seen.push_back("appear"); })
                               .onDisappear([this] { seen.push_back("disappear"); });
                         })});
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>(std::ref(seen)));
  ui.toggle("Show");
  ui.toggle("Show");
  ui.pump();
  // The first line comes from the first render, and the two toggles add one line each. The hooks
  // follow the card's presence; a render that leaves it in place adds none.
  EXPECT_THAT(seen, ElementsAre("appear", "disappear", "appear"));
}

// A screen with state, a task, appear and disappear hooks and a reader of the environment.
class Badge : public ui::Screen {
 public:
  explicit Badge(Journal& journal) : journal_(journal) {}
  ui::View body() override {
    // The reader sits inside the screen's body, while the task and the hooks are attached around
    // it. One view thus covers the environment, events, state and lifetime together.
    return ui::EnvironmentReader([this](const ui::Environment& env) {
             return ui::VStack({ui::Text(env.colorScheme == ui::ColorScheme::dark ? "Dark" : "Light"),
                                ui::Text("Taps " + std::to_string(taps_)).onTapGesture([this] { ++taps_; })});
           })
        .task([this] { return waitLogged(journal_, "task"); })
        .onAppear([this] { journal_.add("appear"); })
        .onDisappear([this] { journal_.add("disappear"); });
  }

 private:
  Journal& journal_;
  // Goes back to 0 if the screen object is replaced, so a count of 1 after a render proves that
  // the object was kept.
  int taps_ = 0;
};

TEST(Host, ViewsHeldByModifiersLiveLikeChildren) {
  struct Holder {
    const char* name;
    // Puts the given view into one particular slot, so the same checks can be run for each place
    // that can hold a view outside the ordinary list of children.
    std::function<ui::View(ui::View)> hold;
  };
  const Holder holders[] = {
      {"overlay", [](ui::View v) { return ui::Text("Content").overlay(std::move(v), ui::Align::bottom); }},
      {"background", [](ui::View v) { return ui::Text("Content").background(std::move(v)); }},
      {"second overlay", [](ui::View v) { return ui::Text("Content").overlay(ui::Text("First")).overlay(std::move(v)); }},
      {"section header", [](ui::View v) { return ui::List({ui::Section(std::move(v), {ui::Text("Row")})}); }},
      {"section footer", [](ui::View v) { return ui::List({ui::Section(ui::View(), {ui::Text("Row")}, std::move(v))}); }},
      {"row background", [](ui::View v) { return ui::List({ui::Text("Row").listRowBackground(std::move(v))}); }},
      {"menu label", [](ui::View v) { return ui::Menu(std::move(v), {ui::Button("Item")}); }},
  };
  for (const Holder& h : holders) {
    // Adds the slot's name to a failure message, as the assertions are the same lines for all the
    // entries.
    SCOPED_TRACE(h.name);
    ui::TestLoop loop;
    Journal journal;
    // A new loop, journal and host for each slot, so no state or task is carried from one entry to
    // the next.
    ui::TestHost ui(loop, h.hold(ui::make<Badge>(std::ref(journal))));
    EXPECT_THAT(journal.lines, UnorderedElementsAre("start task", "appear"));
    ui.tap("Taps 0");
    EXPECT_TRUE(ui.has("Taps 1"));  // the screen kept its state
    // Changes the environment and not the view: the text turns to "Dark" only if a held view gets
    // the environment and is rendered anew.
    ui.host().setColorScheme(ui::ColorScheme::dark);
    EXPECT_TRUE(ui.has("Dark"));
    ui.show(ui::Text("Elsewhere"));
    // Replacing the root view ends the held view's task and runs its disappear hook, the same as
    // for a child that leaves the tree.
    EXPECT_THAT(journal.lines, UnorderedElementsAre("start task", "appear", "cancel task", "disappear"));
  }
}

TEST(Host, ModifiersOnTheNodeThatShowsAScreenAreItsPresenters) {
  ui::TestLoop loop;
  Journal journal;
  struct Plain : ui::Screen {
    // Has no task or hook of its own, so the lines in the journal can come only from the modifiers
    // put on from outside.
    ui::View body() override { return ui::Text("Plain"); }
  };
  // The modifiers are attached to what make returns, the node that stands for the screen, and not
  // to anything its body builds.
  ui::TestHost ui(loop, ui::make<Plain>()
                            .task([&journal] { return waitLogged(journal, "outer"); })
                            .onAppear([&journal] { journal.add("appear"); }));
  EXPECT_THAT(journal.lines, UnorderedElementsAre("start outer", "appear"));
  ui.show(ui::Text("Elsewhere"));
  EXPECT_THAT(journal.lines, UnorderedElementsAre("start outer", "appear", "cancel outer"));
}

TEST(Host, RefreshIsAwaitedBeforeTheIndicatorGoesAway) {
  ui::TestLoop loop;
  int loads = 0;
  auto view = ui::List({ui::Text("Row")}).refreshable([&]() -> platform::Async<void> {
    // The count is raised after the wait, so loads tells whether the refresh has finished and not
    // merely started.
    co_await platform::sleep(2s);
    ++loads;
  });
  ui::TestHost ui(loop, view);
  ui.startRefresh(ui.find("Row"));  // a pull on a row refreshes its list
  // Halfway through the two seconds: the indicator is up and nothing has been loaded. The next
  // second completes the sleep, and the indicator goes with it.
  ui.pump(1s);
  EXPECT_THAT(ui.outline(), HasSubstr("[refreshing]"));
  EXPECT_EQ(loads, 0);
  ui.pump(1s);
  EXPECT_THAT(ui.outline(), HasSubstr("[refreshable]"));
  EXPECT_EQ(loads, 1);
}

TEST(Host, ManyChangesInOneTurnRenderOnce) {
  ui::TestLoop loop;
  struct Store : platform::Observable {
    int fps = 0;
  } store;
  auto view = ui::EnvironmentReader([&](const ui::Environment&) {
    return ui::Text(std::to_string(store.fps) + " fps");
  });
  ui::TestHost ui(loop, view);
  std::size_t before = ui.renderCount();
  // Five notifications within one turn are gathered into a single render, which shows the last
  // value, 5.
  for (int i = 1; i <= 5; ++i) store.set(store.fps, i);
  EXPECT_EQ(ui.renderCount(), before);  // nothing before the loop turns
  // Asking the test host for the outline lets the loop turn, which is when the pending render
  // runs; reading renderCount does not.
  EXPECT_EQ(ui.outline(), "5 fps\n");
  EXPECT_EQ(ui.renderCount(), before + 1);
  store.set(store.fps, 5);  // the same value: no notification, no render
  ui.pump();
  EXPECT_EQ(ui.renderCount(), before + 1);
}

TEST(Host, WithAFrameIntervalABurstOfChangesRendersOnceAndEventsAtOnce) {
  ui::TestLoop loop;
  struct Store : platform::Observable {
    int cpu = 0;
    std::string state = "parked";
  } store;
  int taps = 0;
  auto view = ui::EnvironmentReader([&](const ui::Environment&) {
    return ui::VStack({ui::Text(std::to_string(store.cpu) + "% " + store.state),
                       ui::Button("Tap " + std::to_string(taps), [&] { ++taps; })});
  });
  ui::TestHost ui(loop, view);
  // From here on, a render caused by a changed store waits until 50 ms have passed, so replies
  // that come close together share one frame.
  ui.host().setFrameInterval(50ms);
  std::size_t before = ui.renderCount();
  // A poll's replies, each in a loop turn of its own a few milliseconds apart.
  store.set(store.cpu, 24);
  loop.pump(5ms);
  store.set(store.state, std::string("driving"));
  loop.pump(5ms);
  // Notifies without changing a value. It belongs to the same burst and must not bring a render of
  // its own.
  store.changed();
  // The changes came at 0, 5 and 10 ms and the clock now stands at 40 ms, still inside the
  // interval. The next 10 ms reach 50, and one render covers all three.
  loop.pump(30ms);
  EXPECT_EQ(ui.host().renderCount(), before);
  loop.pump(10ms);
  EXPECT_EQ(ui.host().renderCount(), before + 1);
  // Read from the host itself, because the test host's own outline turns the loop and could add a
  // render to the ones counted here.
  EXPECT_THAT(ui.host().outline(), HasSubstr("24% driving"));

  // A tap renders at the next turn, also while a change waits for its frame.
  store.set(store.cpu, 25);
  ui.tap("Tap 0");
  loop.pump();
  // One render covers both the tap and the waiting change to 25%.
  EXPECT_EQ(ui.host().renderCount(), before + 2);
  EXPECT_THAT(ui.host().outline(), HasSubstr("25% driving"));
  EXPECT_THAT(ui.host().outline(), HasSubstr("Tap 1"));
  loop.pump(100ms);
  // The frame that the change was waiting for has nothing left to draw, so no further render
  // follows in 100 ms.
  EXPECT_EQ(ui.host().renderCount(), before + 2);
}

TEST(Host, StateFieldsWrittenByATaskReRender) {
  ui::TestLoop loop;
  struct Screen : ui::Screen {
    // Written by a task and not by an event, so it is a State: the assignment itself is what asks
    // for the render.
    ui::State<std::string> result;
    // A member coroutine: its frame holds `this`, not a lambda that is gone.
    platform::Async<void> test() {
      co_await platform::sleep(15s);
      result = "Connected";
    }
    ui::View body() override {
      // The running task uses this after the action has returned, so the screen has to stay alive
      // for those 15 seconds; here the host keeps it. The text is left out for as long as the
      // result is empty.
      return ui::VStack({ui::Button("Test connection", [this] { platform::Task::spawn(test()); }),
                         ui::If(!result->empty(), [this] { return ui::Text(*result); })});
    }
  };
  ui::TestHost ui(loop, ui::make<Screen>());
  ui.tap("Test connection");
  EXPECT_FALSE(ui.has("Connected"));
  ui.pump(15s);
  EXPECT_TRUE(ui.has("Connected"));
}

// ----- Events -----

TEST(Host, DuplicateIdsInAForEachEachGetTheirOwnEvents) {
  ui::TestLoop loop;
  struct Line {
    std::string id, text;
  };
  std::vector<Line> lines{{"x", "first"}, {"x", "second"}, {"y", "third"}};
  std::vector<std::string> tapped;
  auto view = ui::List({ui::ForEach(lines, &Line::id, [&](const Line& l) {
    // Copies the text into the actions, since l refers to an element only for the length of this
    // call.
    return ui::Button(l.text, [&tapped, t = l.text] { tapped.push_back(t); })
        .swipeActions({ui::Button("Delete", ui::Role::destructive,
                                  [&tapped, t = l.text] { tapped.push_back("delete " + t); })});
  })});
  ui::TestHost ui(loop, view);
  auto first = ui.find("first");
  auto second = ui.find("second");
  // Both rows have the id "x". Their uids must differ all the same, or a tap on one row would
  // reach the other.
  EXPECT_NE(first.uid, second.uid);
  ui.tap(second);
  ui.tap(first);
  auto deletes = ui.findAll("Delete");
  // Fatal, because the next lines index into the result and need the second entry to exist.
  ASSERT_EQ(deletes.size(), 3u);
  ui.tap(deletes[1]);
  EXPECT_THAT(tapped, ElementsAre("second", "first", "delete second"));
}

TEST(Host, ControlsWriteTheirBindingsAndDisabledOnesRefuse) {
  ui::TestLoop loop;
  struct Values {
    std::string host, token, mode = "auto";
    double volume = 0.5;
    int saves = 0;
    std::vector<std::string> editing;
  } v;
  struct Form : ui::Screen {
    // The form edits the test's own record by reference, so the values can be checked directly
    // after each control was used.
    Values& v;
    explicit Form(Values& values) : v(values) {}
    ui::View body() override {
      std::vector<std::string> modes{"auto", "eco"};
      return ui::Form({
          ui::TextField("NetBird or hotspot IP", ui::bind(v.host)).onSubmit([this] { ++v.saves; }),
          ui::SecureField("API token", ui::bind(v.token)),
          ui::Button("Save", [this] { ++v.saves; }).disabled(v.host.empty() || v.token.empty()),
          ui::Picker("Mode", ui::bind(v.mode),
                     {ui::ForEach(modes, [](const std::string& m) { return ui::Text(m).tag(m); })}),
          ui::Slider(ui::bind(v.volume), 0, 1, 0.25,
                     [this](bool on) { v.editing.push_back(on ? "began" : "ended"); }),
      });
    }
  };
  ui::TestHost ui(loop, ui::make<Form>(std::ref(v)));

  // The test host reports a tap on a disabled control by throwing, so a test cannot take it for a
  // tap that worked.
  EXPECT_THROW(ui.tap("Save"), std::runtime_error);  // disabled while empty
  ui.type("NetBird or hotspot IP", "127.0.0.2");
  ui.type("API token", "abc");
  ui.tap("Save");
  ui.submit(ui.find("NetBird or hotspot IP"));
  ui.pick("Mode", "eco");
  // The slider runs from 0 to 1 in steps of 0.25. 0.6 lies 0.1 from 0.5 and 0.15 from 0.75, so it
  // lands on 0.5.
  ui.slide(ui.findRole(ui::Kind::slider), 0.6);
  EXPECT_EQ(v.host, "127.0.0.2");
  // One from the tap on Save and one from Return in the host field, whose submit action raises the
  // same counter.
  EXPECT_EQ(v.saves, 2);
  EXPECT_EQ(v.mode, "eco");
  EXPECT_DOUBLE_EQ(v.volume, 0.5);  // snapped to the step
  EXPECT_THAT(v.editing, ElementsAre("began", "ended"));
  // The secure field prints dots in place of the token, while the other controls print their
  // values.
  EXPECT_EQ(ui.outline(),
            "Form\n"
            "  [field NetBird or hotspot IP: \"127.0.0.2\"]\n"
            "  [secure API token: \"•••\"]\n"
            "  [button Save]\n"
            "  [picker Mode: eco] (auto | eco)\n"
            "  [slider 0.5 in 0...1]\n");
}

TEST(Host, TabsKeepTheirSelectionAndTheStateOfTabsNotShown) {
  ui::TestLoop loop;
  Journal journal;
  // The drive screen is handed to the tab once, and the tab view keeps it when another tab is
  // selected.
  auto window = ui::TabView({
      ui::Tab("Drive", "car.fill", ui::make<DriveDetail>(std::ref(journal), "drive")),
      ui::Tab("Tools", "wrench.and.screwdriver.fill", ui::Text("Tools")),
  });
  ui::TestHost ui(loop, window);
  EXPECT_THAT(ui.outline(), HasSubstr("Tabs: *Drive* | Tools"));
  ui.tap("Star");
  ui.selectTab("Tools");
  EXPECT_THAT(ui.outline(), HasSubstr("Tabs: Drive | *Tools*"));
  ui.selectTab("Drive");
  EXPECT_TRUE(ui.has("Stars 1"));
  // Neither a "drop" nor a second "make" appears: leaving a tab hides its screen without
  // destroying it, so the star survives.
  EXPECT_THAT(journal.lines, ElementsAre("make drive"));
}

TEST(Host, MapTapsAndChartSelectionReachTheirHandlers) {
  ui::TestLoop loop;
  std::optional<ui::Coordinate> tapped;
  std::optional<double> selected;
  ui::MapCamera camera{{48.1, 11.5}, 2000};
  auto view = ui::VStack({
      ui::Map(ui::bind(camera), {ui::MapPolyline({{48.1, 11.5}, {48.2, 11.6}}),
                                 ui::Marker("Home", "house.fill", {48.1, 11.5}), ui::UserAnnotation()})
          .onMapTap([&](ui::Coordinate c) { tapped = c; }),
      ui::Chart({ui::LineMark({"Time", 0}, {"Speed", 10}), ui::LineMark({"Time", 1}, {"Speed", 12})})
          .chartXSelection(ui::bind(selected)),
  });
  ui::TestHost ui(loop, view);
  // A point away from the camera's center of 48.1, 11.5, so the check shows that the tapped
  // coordinate arrives and not the center.
  ui.mapTap(ui.findRole(ui::Kind::map), {48.15, 11.55});
  // Writes 1.0 through the binding given to chartXSelection; the optional was empty until then.
  ui.chartSelect(ui.findRole(ui::Kind::chart), 1.0);
  EXPECT_EQ(tapped, (ui::Coordinate{48.15, 11.55}));
  EXPECT_EQ(selected, 1.0);
  EXPECT_EQ(ui.outline(),
            "Map center=48.100000,11.500000 distance=2000\n"
            "  polyline 2 points\n"
            "  marker \"Home\" [house.fill] at 48.100000,11.500000\n"
            "  user location\n"
            "Chart\n"
            "  line Time=0 Speed=10\n"
            "  line Time=1 Speed=12\n");
}

TEST(Host, AScrollReaderFollowsNewLinesUntilTheUserScrollsAway) {
  ui::TestLoop loop;
  struct LogBuffer : platform::Observable {
    std::vector<std::string> lines{"one", "two"};
    void add(std::string line) {
      lines.push_back(std::move(line));
      // The vector is changed in place, so nothing would notice the new line without this call.
      changed();
    }
  } buffer;
  struct Logs : ui::Screen {
    LogBuffer& buffer;
    int& scrolls;
    // Starts as true, so new lines are followed until a scroll event says otherwise.
    bool follow = true;
    Logs(LogBuffer& b, int& s) : buffer(b), scrolls(s) {}
    ui::View body() override {
      return ui::ScrollViewReader([this](const ui::ScrollProxy& proxy) {
        std::vector<int> rows;
        // The row numbers serve as ids, so two equal log lines remain separate rows. The cast
        // keeps the comparison between signed values.
        for (int i = 0; i < static_cast<int>(buffer.lines.size()); ++i) rows.push_back(i);
        return ui::ScrollView({ui::ForEach(rows, [this](int i) { return ui::Text(buffer.lines[i]); }),
                               ui::Spacer().id("logs.bottom")})
            .onScrollGeometryChange([this](const ui::ScrollGeometry& g) {
              // Within 40 of the end still counts as being at the bottom. The scroll in the test
              // gives 0 + 100 against 400 - 40 = 360, so follow becomes false.
              follow = g.contentOffset + g.visibleHeight >= g.contentHeight - 40;
            })
            .onChange<std::size_t>(buffer.lines.size(), [this, proxy] {
              // Checked when the new line arrives and not when the handler is attached, so it uses
              // the latest scroll position known.
              if (!follow) return;
              ++scrolls;
              proxy.scrollTo("logs.bottom", "bottom");
            });
      });
    }
  };
  int scrolls = 0;
  ui::TestHost ui(loop, ui::make<Logs>(buffer, std::ref(scrolls)));
  // Looks the node up again for each check, so the attributes read belong to the latest render and
  // not to an earlier one.
  auto reader = [&] { return ui.host().find(ui.findRole(ui::Kind::scrollReader).uid); };
  // The handler watches the number of lines and does not ask for the initial call, so the first
  // render scrolls nowhere.
  EXPECT_EQ(reader()->string("scrollTarget"), "");

  buffer.add("three");
  ui.pump();
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(reader()->string("scrollTarget"), "logs.bottom");
  EXPECT_EQ(reader()->string("scrollAnchor"), "bottom");

  ui.scroll(ui.findRole(ui::Kind::scrollView), {.contentOffset = 0, .visibleHeight = 100, .contentHeight = 400});
  buffer.add("four");
  ui.pump();
  // The count stays at 1 because the reader has scrolled away, while the outline below still gains
  // the fourth line.
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(ui.outline(), "one [id=0]\ntwo [id=1]\nthree [id=2]\nfour [id=3]\n");
}

TEST(Host, ABodyThatThrowsLeavesTheLastRenderInPlace) {
  ui::TestLoop loop;
  bool broken = false;
  auto view = ui::EnvironmentReader([&](const ui::Environment&) {
    // Thrown while the new tree is being built, so the host must not have replaced the old tree by
    // this point.
    if (broken) throw std::runtime_error("bad state");
    return ui::Button("Break", [&] { broken = true; });
  });
  // Uses the host directly and asks for the render itself, so the exception reaches the test from
  // that call.
  ui::Host host(view);
  broken = true;
  EXPECT_THROW(host.render(), std::runtime_error);
  EXPECT_EQ(host.outline(), "[button Break]\n");
  // Fatal, since the next line reads through the pointer. The button can still be found by its
  // uid, which shows that the old tree is usable and not just its printed form.
  ASSERT_NE(host.find("/0/0"), nullptr);
  EXPECT_EQ(host.find("/0/0")->text, "Break");
}

// ----- A sample screen: list, sheet, alert, task and chart together -----

struct Route {
  std::string routeId;
  std::string title;
  double km = 0;
  const std::string& id() const { return routeId; }
  bool operator==(const Route&) const = default;
};

// Plays the data source of the sample screen. It tells its observers about a change either through
// set or, after editing the list in place, by calling changed itself.
struct DrivesStore : platform::Observable {
  std::vector<Route> routes;
  std::optional<std::string> error;
  int loads = 0;

  platform::Async<void> load() {
    co_await platform::sleep(1s);
    ++loads;
    set(routes, std::vector<Route>{{"r1", "Morning commute", 12.4}, {"r2", "Yesterday", 3.1}});
  }
  void remove(const std::string& id) {
    // Refuses this one id every time, so a test can reach the error path: the routes stay as they
    // are, and the error text brings up the alert.
    if (id == "r2") {
      set(error, std::optional<std::string>("The zavod refused."));
      return;
    }
    // Removes the routes with this id. An id that is not in the list removes none, but the
    // observers are still notified.
    std::erase_if(routes, [&](const Route& r) { return r.routeId == id; });
    changed();
  }
};

class Drives : public ui::Screen {
 public:
  explicit Drives(DrivesStore& store) : store_(store) {}

  ui::View body() override {
    std::vector<ui::View> bars;
    // Builds one bar per route from the store's current list; before the load there are none, and
    // the chart is drawn empty.
    for (const Route& r : store_.routes) bars.push_back(ui::BarMark({"Drive", r.title}, {"Distance", r.km}));
    return ui::List({
               ui::Section("Week", {ui::Chart(std::move(bars)).frame(ui::Frame{.height = 140})}),
               ui::Section("Drives", {ui::ForEach(store_.routes, &Route::routeId, [&](const Route& r) {
                             // Copies the whole route into the action: r refers into the store's
                             // vector, whose elements move or go away on a load or a delete.
                             return ui::Button(r.title, [this, r] { open_ = r; })
                                 .swipeActions({ui::Button("Delete", ui::Role::destructive,
                                                           [this, id = r.routeId] { store_.remove(id); })});
                           })}),
           })
        .navigationTitle("Drives")
        .task([this] { return store_.load(); })
        .sheet<Route>(ui::bind(open_),
                      [](const Route& r) {
                        // The cast cuts off the fraction, so 3.1 km reads "3 km" and 12.4 would
                        // read "12 km".
                        return ui::VStack({ui::Text(r.title), ui::Text(std::to_string(static_cast<int>(r.km)) + " km")});
                      })
        .alert<std::string>("Couldn't delete", ui::bind(store_, &DrivesStore::error),
                            [](const std::string&) { return std::vector<ui::View>{ui::Button("OK")}; },
                            [](const std::string& e) { return ui::Text(e); });
  }

 private:
  DrivesStore& store_;
  // The route shown in the sheet. It is a copy, so an open sheet does not depend on the route
  // still being in the store.
  ui::State<std::optional<Route>> open_;
};

TEST(SampleScreen, ListSheetAlertTaskAndChartDriveThroughTheTestHost) {
  ui::TestLoop loop;
  DrivesStore store;
  ui::TestHost ui(loop, ui::make<Drives>(store));
  // The load is still sleeping at this point, so both sections are there but have no rows or bars.
  EXPECT_EQ(ui.outline(),
            "Drives [navigation title]\n"
            "  List\n"
            "    Section \"Week\"\n"
            "      Chart\n"
            "    Section \"Drives\"\n");

  ui.pump(1s);  // the task's load
  // The render brought on by the loaded routes does not start the task again; it belongs to the
  // view's time on screen and not to each render.
  EXPECT_EQ(store.loads, 1);
  EXPECT_EQ(ui.outline(),
            "Drives [navigation title]\n"
            "  List\n"
            "    Section \"Week\"\n"
            "      Chart\n"
            "        bar Drive=Morning commute Distance=12.4\n"
            "        bar Drive=Yesterday Distance=3.1\n"
            "    Section \"Drives\"\n"
            "      [button Morning commute] [id=r1]\n"
            "        swipe [button Delete, destructive]\n"
            "      [button Yesterday] [id=r2]\n"
            "        swipe [button Delete, destructive]\n");

  ui.tap("Yesterday");
  EXPECT_THAT(ui.outline(), HasSubstr("Sheet [in front]\n  Yesterday\n  3 km\n"));
  ui.dismiss();

  // The delete buttons are found in row order, so index 1 is the row of r2, the id that the store
  // refuses.
  ui.tap(ui.findAll("Delete")[1]);  // refused by the store
  EXPECT_THAT(ui.outline(), HasSubstr("Alert \"Couldn't delete\" [in front]\n"
                                      "  The zavod refused.\n"
                                      "  [button OK]\n"));
  ui.tap("OK");
  // The OK button has no action. The error is cleared because closing the alert writes an empty
  // optional through the binding.
  EXPECT_EQ(store.error, std::nullopt);

  ui.tap(ui.findAll("Delete")[0]);
  // r1 is accepted: its row and its bar go, and with no error set there is no alert.
  EXPECT_FALSE(ui.has("Morning commute"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Alert")));
}

}  // namespace

TEST(Host, ADragReachesTheNearestViewThatTakesOneAndAMapTapCarriesItsToleranceEdge) {
  ui::TestLoop loop;
  std::vector<std::string> seen;
  auto window = ui::VStack({
      ui::VStack({ui::Text("Handle"), ui::Button("Inside", [] {})})
          .onDrag([&](const ui::DragValue& v) { seen.push_back("changed " + std::to_string(int(v.translation))); },
                  [&](const ui::DragValue& v) {
                    seen.push_back("ended " + std::to_string(int(v.predictedEndTranslation)) + " in " +
                                   std::to_string(int(v.spaceHeight)));
                  },
                  6),
      ui::Map(ui::Binding<ui::MapCamera>([] { return ui::MapCamera{}; }, [](ui::MapCamera) {}), {})
          .onMapTap(std::function<void(const ui::MapTap&)>([&](const ui::MapTap& tap) {
            // The edge is optional: only a tap that carries one has a value in right, so it is
            // tested before its longitude is read.
            seen.push_back(tap.right ? "tap with edge " + std::to_string(int(tap.right->longitude)) : "tap alone");
          })),
  });
  ui::TestHost host(loop, window);
  // Aimed at the button, which takes no drags, so the event climbs to the stack around it. That
  // handler sees the translation of -40, then the predicted end of -120 and the space's height of
  // 700.
  host.drag(host.find("Inside"), -40, -120, 700);
  host.mapTap(host.findRole(ui::Kind::map), {37, -122});
  // The second coordinate is the edge, whose longitude of -121 turns up in the last line; the call
  // before has none and gives "tap alone".
  host.mapTap(host.findRole(ui::Kind::map), {37, -122}, {37, -121});
  EXPECT_THAT(seen, ElementsAre("changed -40", "ended -120 in 700", "tap alone", "tap with edge -121"));
}
