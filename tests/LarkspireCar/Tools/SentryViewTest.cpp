// The sentry screens through the test host over the fake device: the events grid with its
// figures, states and deletions, an event's stills loaded one at a time with their failures and
// the event's deletion, and the notification channels read from hostile replies.
#include "LarkspireCar/Tools/SentryView.h"

#include "LarkspireCar/Tools/ToolsImageCache.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSentry.h"
#include "platform/ui/Outline.h"
#include "support/SamplePictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// The grid, the event screen and the test share one store, so a deletion on either screen shows on
// the other and can be checked here directly.
class SentryScreenTest : public ToolsTest {
 protected:
  // The events screen in a navigation stack whose events open on this test's store.
  ui::View stack() {
    // Tapping a tile pushes a route. route.event() is dereferenced only after the kind check; any
    // other route shows a marker text, since those screens aren't under test.
    return ui::NavigationStack(ui::Group({ui::make<SentryView>(store)}).navigationDestination<ToolsRoute>([this](const ToolsRoute& route) {
      if (route.kind() == ToolsRoute::Case::sentryEvent) return ui::make<SentryEventView>(*route.event(), store);
      return ui::Text("elsewhere");
    }));
  }

  // One 5 s period of the notifications' poll on the virtual clock, the read it starts and its
  // reply read; false when no read went.
  bool nextNotificationsPoll() {
    // Counted before the clock moves, so that only a read started by this period ends the wait
    // below.
    const auto reads = device.requestsFor(orreryRoot + "sentry/notifications").size();
    testLoop.pump(5s);
    if (!loop.runUntil([&] { return device.requestsFor(orreryRoot + "sentry/notifications").size() > reads; })) return false;
    // The request being recorded doesn't mean the screen has its answer; this lets the reply be
    // handled before the caller looks at the outline.
    readReplies();
    return true;
  }

  // Every message the store set, as the toast shows it (the toast clears it on its own).
  std::vector<std::string> toasts() const { return *toasts_; }

  fakes::FakeSentry sentry{device};
  SentryStore store;

 private:
  std::shared_ptr<std::vector<std::string>> toasts_ = std::make_shared<std::vector<std::string>>();
  // Must stay below store and toasts_: members are initialised in declaration order, and this
  // initialiser observes the one while its callback writes to the other.
  platform::Observable::Token watch_ = store.observe([this] {
    // Observers run on every change of the store, so a message still standing from the last call
    // is recorded once. Two equal toasts in a row therefore also count as one.
    if (store.toast && (toasts_->empty() || toasts_->back() != *store.toast)) toasts_->push_back(*store.toast);
  });
};

TEST_F(SentryScreenTest, TheEventsScreenFromNothingToAGridAndThroughFailures) {
  // The empty body carries no error text, so the message falls back to the status: "The zavod
  // answered 500."
  device.script("GET", orreryRoot + "sentry/events", fakes::Reply::text(500, ""));
  ui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "Can't load"));
  std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("The zavod answered 500."));
  // Before any list has arrived each figure shows an en dash, not a zero that could pass for a
  // real count.
  EXPECT_THAT(outline, HasSubstr("Events\n  \u2013\n  Storage\n  \u2013\n  Latest\n  \u2013"));
  EXPECT_THAT(outline, HasSubstr("[button [trash] Delete all events, destructive, disabled]"));
  EXPECT_THAT(outline, Not(HasSubstr("[exclamationmark.triangle.fill]"))) << "no banner before a list";

  device.script("GET", orreryRoot + "sentry/events", testing::json(fakes::FakeSentry::sampleEvents()));
  ui.tap("Try again");
  ASSERT_TRUE(waitFor(ui, "Alarm"));
  outline = ui.outline();
  // The sample's capacity of 50 gives "of 50", and its 1.5e9 bytes read as "1.5 GB", in decimal
  // units.
  for (const char* text : {"Events\n  3\n  of 50", "1.5 GB", "[camera] 3", "Unknown time", "Sentry settings", "Notifications"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  // Newest first, the undated event last; one still gives no count, none gives the placeholder.
  const auto alarm = outline.find("[id=evt-alarm-2]"), bump = outline.find("[id=evt-bump-1]"), quiet = outline.find("[id=evt-quiet-3]");
  EXPECT_LT(alarm, bump);
  EXPECT_LT(bump, quiet);
  EXPECT_EQ(outline.find("[camera]", bump), std::string::npos);
  EXPECT_THAT(outline.substr(quiet), HasSubstr("[photo]"));

  device.script("GET", orreryRoot + "sentry/events", testing::json(R"({"error":"Sentry is busy."})", 503));
  // A refresh that fails after a good load shows its message beside the tiles; the full "Can't
  // load" state is for a store that never loaded.
  ui.refresh(ui.findRole(ui::Kind::scrollView));
  ASSERT_TRUE(waitFor(ui, "Sentry is busy."));
  EXPECT_THAT(ui.outline(), HasSubstr("[id=evt-alarm-2]")) << "the last list stays";
}

TEST_F(SentryScreenTest, AnEmptyListSaysSoAndHasNothingToDelete) {
  // The capacity is text here and must still be read as a number, giving "of 20".
  sentry.setEvents(R"({"events":[],"capacity":"20"})");
  ui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "No Sentry events"));
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("When Sentry sees something while the car is parked, the photos show up here."));
  EXPECT_THAT(outline, HasSubstr("Events\n  0\n  of 20"));
  EXPECT_THAT(outline, HasSubstr("Latest\n  \u2013"));
  EXPECT_THAT(outline, HasSubstr("Delete all events, destructive, disabled]"));
}

TEST_F(SentryScreenTest, DeletingFromATileAsksFirstAndARefusalShowsWhy) {
  ui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "Alarm"));
  // Each tile has its own delete button, so it is found by the event's id and not by its label.
  ui.tap(ui.findId("delete-evt-bump-1"));
  ASSERT_THAT(ui.outline(), HasSubstr("Delete this event?"));
  EXPECT_THAT(ui.outline(), HasSubstr("The event and its photos are removed from the zavod. This can't be undone."));
  ui.tap("Cancel");
  // Neither the tap on the tile's button nor Cancel may send anything; only the confirmation does.
  EXPECT_TRUE(device.requestsFor(orreryRoot + "sentry/events/delete").empty());

  sentry.setDeleteReply(testing::json(R"({"error":"Sentry is recording."})", 409));
  ui.tap(ui.findId("delete-evt-bump-1"));
  // "Delete" can match more than one element; the confirmation's button is the last of them.
  ui.tap(ui.findAll("Delete").back());
  ASSERT_TRUE(waitFor(ui, "Sentry is recording."));
  EXPECT_THAT(ui.outline(), HasSubstr("[id=evt-bump-1]"));

  // An empty reply ends the scripted refusal and lets the fake carry out deletions again.
  sentry.setDeleteReply(std::nullopt);
  ui.tap(ui.findId("delete-evt-bump-1"));
  ui.tap(ui.findAll("Delete").back());
  // Waits for both effects of the reload: the shorter list and the cleared error. Checking the
  // list alone could let the outline be read with the old message still in it.
  ASSERT_TRUE(loop.runUntil([&] { return store.events.size() == 2 && !store.error; }));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Event deleted"});
  EXPECT_THAT(ui.outline(), Not(HasSubstr("[id=evt-bump-1]")));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Sentry is recording."))) << "the reload clears the failure";
  const auto posts = device.requestsFor(orreryRoot + "sentry/events/delete");
  // The refused deletion and the accepted one; the cancelled one sent nothing, so posts[1] is the
  // accepted one.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(JSONValue::parse(posts[1].body), JSONValue::parse(R"({"eventId":"evt-bump-1"})"));
}

TEST_F(SentryScreenTest, DeletingAllShowsItRunsThenTheEmptyGrid) {
  sentry.setEvents(R"({"events":[{"eventId":"only","systemTimeMs":1797490800000}]})");
  // Keeps the deletion running long enough for its progress text and the disabled button to be
  // seen.
  sentry.setDeleteDelay(300ms);
  ui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "[id=only]"));
  ui.tap("Delete all events");
  // The number goes into a fixed sentence, so a single event also reads "1 Sentry events".
  ASSERT_THAT(ui.outline(), HasSubstr("Delete all 1 Sentry events?"));
  EXPECT_THAT(ui.outline(), HasSubstr("Every event and its photos are removed from the zavod. This can't be undone."));
  ui.tap("Delete all");
  ASSERT_TRUE(waitFor(ui, "Deleting all events\u2026"));
  EXPECT_THAT(ui.outline(), HasSubstr("Delete all events, destructive, disabled]"));
  // The list empties at once; the deletion ends with the reload after it.
  ASSERT_TRUE(waitFor(ui, "No Sentry events"));
  // The empty grid can appear while the deletion is still running, so its end is awaited
  // separately. The pump after it draws the last change before the outline is read.
  ASSERT_TRUE(loop.runUntil([&] { return !store.deletingAll(); }));
  ui.pump();
  EXPECT_EQ(toasts(), std::vector<std::string>{"All events deleted"});
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Deleting all events\u2026")));
}

TEST_F(SentryScreenTest, AnEventsStillsComeOneAtATimeAndAFailureStaysWithItsCamera) {
  sentry.setEvents(R"({"events":[{"eventId":"seq 1","kind":"warning","images":["cabin","wide","narrow","rear"]}]})");
  // The screen is given its event directly, without the grid. The id has a space, so the image
  // paths scripted below carry it as seq%201.
  const SentryEvent event{"seq 1", "warning", std::nullopt, {"cabin", "wide", "narrow", "rear"}};
  device.script("GET", orreryRoot + "sentry/image/seq%201/wide", testing::json(R"({"error":"gone"})", 404));
  fakes::Reply slow = fakes::Reply::text(200, fakes::sampleJpeg(64, 48, 0x3fa060), "image/jpeg");
  // Holds the third still in flight, which gives a moment with all four states at once: cabin
  // shown, wide failed, narrow loading and rear not yet asked for.
  slow.delay = 400ms;
  device.script("GET", orreryRoot + "sentry/image/seq%201/narrow", slow);
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryEventView>(event, store)));
  ASSERT_TRUE(waitFor(ui, "Photo unavailable"));
  // The failure of wide must not stop the sequence: narrow is requested after it.
  ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor(orreryRoot + "sentry/image/seq%201/narrow").empty(); }));
  std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Event [navigation title]"));
  EXPECT_THAT(outline, HasSubstr("[share Sentry Cabin]"));
  EXPECT_THAT(outline, Not(HasSubstr("[share Sentry Road (wide)]")));
  // Each still's share button is named by its camera for a screen reader, not "Share" for all.
  const auto* shareLabel = ui.findId("share-cabin").node->attrAs<ui::View>("label");
  ASSERT_TRUE(shareLabel);
  EXPECT_EQ(shareLabel->node().string("accessibilityLabel"), "Share Cabin");
  // "Road" is the label of narrow, the still that is being held back.
  EXPECT_THAT(outline, HasSubstr("Road\n  [progress]"));
  EXPECT_TRUE(device.requestsFor(orreryRoot + "sentry/image/seq%201/rear").empty()) << "one still at a time";
  ASSERT_TRUE(waitFor(ui, "[share Sentry Rear]"));
  outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("[share Sentry Road]"));
  EXPECT_THAT(outline, HasSubstr("Road (wide)\n  [photo.badge.exclamationmark] Photo unavailable"));
  // The order of the requests is the camera list's.
  std::vector<std::string> order;
  // The offset 21 skips "sentry/image/" (13 characters) and "seq%201/" (8, with the space still
  // escaped), which leaves only the camera's name.
  for (const auto& r : device.requests())
    if (r.path().starts_with(orreryRoot + "sentry/image/")) order.push_back(r.path().substr(orreryRoot.size() + 21));
  EXPECT_EQ(order, (std::vector<std::string>{"cabin", "wide", "narrow", "rear"}));
}

TEST_F(SentryScreenTest, AStillWhoseHeaderIsRightButWhoseBodyIsNotIsUnavailableAndNotShared) {
  // One camera per broken picture, and one whole still beside them.
  const auto broken = larkspire::testing::brokenPictures(fakes::sampleJpeg(64, 48, 0x3fa060));
  std::vector<std::string> cameras;
  std::string list;
  // Builds the cameras twice, as names for the event and as JSON for the device's list. Every
  // entry ends in a comma, which is why "cabin" has to close the JSON array below.
  for (std::size_t i = 0; i < broken.size(); ++i) {
    cameras.push_back("cam" + std::to_string(i));
    list += "\"" + cameras.back() + "\",";
    device.script("GET", orreryRoot + "sentry/image/seq%202/" + cameras.back(),
                  fakes::Reply::text(200, broken[i].second, "image/jpeg"));
  }
  // cabin has no scripted reply, so the fake serves its own whole picture.
  cameras.push_back("cabin");
  sentry.setEvents(R"({"events":[{"eventId":"seq 2","kind":"warning","images":[)" + list + R"("cabin"]}]})");
  const SentryEvent event{"seq 2", "warning", std::nullopt, cameras};
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryEventView>(event, store)));
  // Stills load in list order and cabin is last, so once it can be shared, every broken one before
  // it has had its turn.
  ASSERT_TRUE(waitFor(ui, "[share Sentry Cabin]"));
  const std::string outline = ui.outline();
  for (std::size_t i = 0; i < broken.size(); ++i) {
    // The expected caption goes through the same label rule as the screen, so the test doesn't
    // depend on how "cam0" is written out.
    const std::string label = SentryEvent::cameraLabel(cameras[i]);
    EXPECT_THAT(outline, HasSubstr(label + "\n  [photo.badge.exclamationmark] Photo unavailable")) << broken[i].first;
    // A status of 200 and a JPEG content type are not enough: a still is offered for sharing only
    // if its picture decodes.
    EXPECT_THAT(outline, Not(HasSubstr("[share Sentry " + label + "]"))) << broken[i].first;
  }
}

TEST_F(SentryScreenTest, AnEventWithoutStillsAsksForNothing) {
  const SentryEvent event{"bare", "alarm", std::nullopt, {}};
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryEventView>(event, store)));
  ASSERT_TRUE(waitFor(ui, "No photos"));
  EXPECT_THAT(ui.outline(), HasSubstr("This event was recorded without a camera still."));
  // An event without a moment shows an en dash in place of its time.
  EXPECT_THAT(ui.outline(), HasSubstr("Alarm\n  \u2013"));
  // The text alone doesn't prove that no request follows it, so the loop runs on for a while
  // before the requests are checked.
  loop.runUntilIdle(100ms);
  for (const auto& r : device.requests()) EXPECT_FALSE(r.path().starts_with(orreryRoot + "sentry/image/")) << r.target;
}

TEST_F(SentryScreenTest, DeletingAnEventShowsItRunsSaysWhyItFailedAndLeavesWhenDone) {
  ui::TestHost ui(testLoop, stack());
  ASSERT_TRUE(waitFor(ui, "Alarm"));
  ui.tap(ui.findId("sentry-event-evt-alarm-2"));
  // The caption of the event's wide still, which shows that the tap opened the event's screen.
  ASSERT_TRUE(waitFor(ui, "Road (wide)"));

  sentry.setDeleteReply(testing::json(R"({"error":"Sentry is recording."})", 409));
  ui.tap("Delete");
  ASSERT_THAT(ui.outline(), HasSubstr("Delete this event?"));
  ui.tap(ui.findAll("Delete").back());
  // The screen puts "Not deleted: " before the device's own message and stays open, so the user
  // can try again.
  ASSERT_TRUE(waitFor(ui, "Not deleted: Sentry is recording."));
  EXPECT_THAT(ui.outline(), HasSubstr("Road (wide)")) << "the screen stays";

  sentry.setDeleteReply(std::nullopt);
  // Leaves time to see the running state and to confirm a second time before the reply arrives.
  sentry.setDeleteDelay(400ms);
  ui.tap("Delete");
  ui.tap(ui.findAll("Delete").back());
  ASSERT_TRUE(waitFor(ui, "Deleting this event\u2026"));
  // Starting a new attempt removes the message of the failed one.
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Not deleted")));
  // A second confirmation while it runs sends nothing.
  ui.tap("Delete");
  ui.tap(ui.findAll("Delete").back());
  // The grid's title is back, so the event's screen has left the stack by itself once the deletion
  // succeeded.
  ASSERT_TRUE(waitFor(ui, "Sentry [navigation title]"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("[id=evt-alarm-2]")));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Event deleted"});
  // One refused and one accepted post. The confirmation given while the second was running added
  // none.
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/events/delete").size(), 2u);
}

TEST(SentryNotificationsView, ChannelRowsFromTheirMembers) {
  struct Case {
    const char* value;
    std::string outline;
  };
  const SentryNotificationsView::Channel ntfy{"ntfy", "ntfy", "bell"};
  // Without a true configured the row says "Not set up", though a true enabled still adds its "On"
  // line. Both flags accept loose values: "yes" and 1 are true, "off" is false. An empty lastState
  // reads as "idle", and "Retry_WAIT-now" as "retry wait now". pending is shown for 3 but not for
  // 0, -2 or "1e300", and an empty lastError adds no line.
  const Case cases[] = {
      {"null", "[bell]\nntfy\nNot set up\n"},
      {R"({"configured":false,"enabled":true})", "[bell]\nntfy\nNot set up\nOn\n"},
      {R"({"configured":true,"enabled":false,"pending":3})", "[bell]\nntfy\nOff\n3 pending\n"},
      {R"({"configured":"yes","enabled":1,"pending":0,"lastState":""})", "[bell]\nntfy\nOn \u00b7 last idle\nOn\n"},
      {R"({"configured":true,"enabled":true,"pending":-2,"lastState":"Retry_WAIT-now"})", "[bell]\nntfy\nOn \u00b7 last retry wait now\nOn\n"},
      {R"({"configured":true,"enabled":"off","lastError":""})", "[bell]\nntfy\nOff\n"},
      {R"({"lastError":"HTTP 502","pending":"1e300"})", "[bell]\nntfy\nNot set up\nHTTP 502\n"},
  };
  for (const Case& c : cases) {
    std::string outline = ui::renderOutline(SentryNotificationsView::channelRow(ntfy, JSONValue::parse(c.value)));
    std::string flat;
    // Drops indentation so that the row's nesting doesn't matter: a space goes if it starts the
    // text or follows a line break or another space. "[bell]\n  ntfy" becomes "[bell]\nntfy",
    // while the single spaces in "Not set up" stay.
    for (std::size_t i = 0; i < outline.size(); ++i) {
      if (outline[i] == ' ' && (i == 0 || outline[i - 1] == '\n' || outline[i - 1] == ' ')) continue;
      flat += outline[i];
    }
    // Cuts the text at the first id tag. Without one, find returns npos and substr keeps it all.
    EXPECT_EQ(flat.substr(0, flat.find(" [id")), c.outline) << c.value << "\n" << outline;
  }
}

TEST_F(SentryScreenTest, TheNotificationsScreenReadsWhatItCanAndKeepsItsLastReply) {
  // Members of the wrong type are mixed with good ones: a null and a number as channels, "yes" as
  // a flag, a phone with no members and one whose lastAt is no time.
  sentry.setNotifications(
      R"({"channels":{"webhook":{"configured":true,"enabled":true},"appPush":null,"sixth":{"enabled":true},"discord":5},)"
      R"("queueFull":"yes","appSubscriptions":[{"lastResult":"ok"},{"label":"Mara","appId":"app.x","lastResult":"sent","lastAt":"x"},{}],)"
      R"("relayEnrollment":{"registeredCount":2},"subscriptionCount":4})");
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryNotificationsView>()));
  ASSERT_TRUE(waitFor(ui, "Channels"));
  std::string outline = ui.outline();
  // The rows follow the screen's order, not the reply's, where webhook comes before appPush. Both
  // appPush with null and discord with 5 still get a row.
  const auto app = outline.find("Cindervale app push"), hook = outline.find("Webhook"), discord = outline.find("Discord");
  EXPECT_LT(app, hook);
  EXPECT_LT(hook, discord);
  // A phone without a label is called "Phone", and a missing or unreadable lastAt shows as an en
  // dash. An enrollment without a state is "Unknown", while its count is still shown.
  for (const char* text : {"The delivery queue is full.", "Phones subscribed to app push", "Phone", "ok \u00b7 \u2013", "sent \u00b7 \u2013",
                           "Push relay", "Enrollment: Unknown", "Registered phones: 2", "Browser subscriptions: 4",
                           "larkspire can't receive Sentry pushes"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  // Channels that the reply doesn't name get no row, in contrast to those it names with an
  // unusable value.
  EXPECT_THAT(outline, Not(HasSubstr("Browser push")));
  EXPECT_THAT(outline, Not(HasSubstr("ntfy\n")));

  // A failure after a reply keeps it on screen without a word; a later reply replaces it.
  device.script("GET", orreryRoot + "sentry/notifications", fakes::Reply::text(500, ""));
  ASSERT_TRUE(nextNotificationsPoll());
  EXPECT_THAT(ui.outline(), HasSubstr("Push relay"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("500")));
  // An array is valid JSON, so this counts as a reply, not as a failure. It has no members to
  // read, so the relay section goes, while the heading and the fixed notice stay.
  device.script("GET", orreryRoot + "sentry/notifications", testing::json("[1,2]"));
  ASSERT_TRUE(nextNotificationsPoll());
  outline = ui.outline();
  EXPECT_THAT(outline, Not(HasSubstr("Push relay")));
  EXPECT_THAT(outline, HasSubstr("Channels"));
  EXPECT_THAT(outline, HasSubstr("larkspire can't receive Sentry pushes"));
}

TEST_F(SentryScreenTest, NotificationsFirstFailureThenTheNextPoll) {
  // With no earlier reply to keep, a failure is shown together with a way to try again, unlike the
  // silent failure after a first reply.
  device.script("GET", orreryRoot + "sentry/notifications", fakes::Reply::text(502, ""));
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryNotificationsView>()));
  ASSERT_TRUE(waitFor(ui, "The zavod answered 502."));
  EXPECT_THAT(ui.outline(), HasSubstr("Try again"));
  device.script("GET", orreryRoot + "sentry/notifications", testing::json(fakes::FakeSentry::sampleNotifications()));
  // Stops as soon as the list shows and gives up after three periods. The poll's result is ignored
  // because the screen's text decides; the pump draws what the reply changed.
  for (int i = 0; i < 3 && !ui.has("Channels"); ++i) {
    nextNotificationsPoll();
    ui.pump();
  }
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Channels"));
  EXPECT_THAT(outline, HasSubstr("HTTP 502 from ntfy.sh"));
  EXPECT_THAT(outline, HasSubstr("2 pending"));
  EXPECT_THAT(outline, HasSubstr("Enrollment: Not enrolled"));
}

}  // namespace
}  // namespace larkspire::car
