// Sentry events as the device lists them: reading hostile event objects, their order, what the
// screens show of them, and the shared store's load and deletions against the fake device.
#include "LarkspireCar/Tools/SentryStore.h"

#include "LarkspireCar/Tools/SoftwareTestSupport.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSentry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::done;
using testing::orreryRoot;
using testing::ToolsTest;

// Reduces a list to its ids in list order, so an order check reads as a plain list and a failed
// one prints names instead of whole events.
std::vector<std::string> ids(const std::vector<SentryEvent>& events) {
  std::vector<std::string> out;
  for (const SentryEvent& e : events) out.push_back(e.id);
  return out;
}

TEST(SentryEvent, ReadsEventObjectsLeniently) {
  // An empty event means read must refuse the object, which differs from an event read with
  // defaults.
  struct Case {
    const char* json;
    std::optional<SentryEvent> event;
  };
  // Takes seconds where the JSON carries milliseconds: systemTimeMs 1000 is at(1), and the text
  // "1700000000000" is at(1700000000).
  const auto at = [](double seconds) { return std::optional(platform::Date::fromSince1970(seconds)); };
  // Only the id decides whether there is an event: 42 becomes "42", but an empty, null, array or
  // absent id refuses the whole object. Other members fall back. A missing or empty kind reads as
  // "event", and true reads as "Yes". In images a number becomes text, while empty texts, nulls,
  // objects and arrays are skipped; images that are no array at all give none, even a lone "wide".
  const Case cases[] = {
      {R"({"eventId":"a","kind":"alarm","systemTimeMs":1000,"images":["wide"]})", SentryEvent{"a", "alarm", at(1), {"wide"}}},
      {R"({"eventId":42,"images":["wide",7,"",null,"cabin",{},[]]})", SentryEvent{"42", "event", std::nullopt, {"wide", "7", "cabin"}}},
      {R"({"eventId":"t","systemTimeMs":"1700000000000"})", SentryEvent{"t", "event", at(1700000000), {}}},
      {R"({"eventId":"k","kind":"","images":"wide"})", SentryEvent{"k", "event", std::nullopt, {}}},
      {R"({"eventId":"b","kind":true,"systemTimeMs":true,"images":{"0":"wide"}})", SentryEvent{"b", "Yes", std::nullopt, {}}},
      // Moments that are no finite number count as missing.
      {R"({"eventId":"n","systemTimeMs":"nan"})", SentryEvent{"n", "event", std::nullopt, {}}},
      {R"({"eventId":"i","systemTimeMs":"-inf"})", SentryEvent{"i", "event", std::nullopt, {}}},
      {R"({"eventId":"h","systemTimeMs":"1e999"})", SentryEvent{"h", "event", std::nullopt, {}}},
      {R"({"eventId":"x","systemTimeMs":"soon"})", SentryEvent{"x", "event", std::nullopt, {}}},
      {R"({"eventId":""})", std::nullopt},
      {R"({"eventId":null,"kind":"alarm"})", std::nullopt},
      {R"({"eventId":["a"]})", std::nullopt},
      {R"({"kind":"alarm"})", std::nullopt},
      {R"("a")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SentryEvent::read(JSONValue::parse(c.json)), c.event) << c.json;
}

TEST(SentryEvent, ListsAreNewestFirstWithUndatedAndUnreadableMomentsLast) {
  struct Case {
    const char* reply;
    std::vector<std::string> order;
  };
  // Events without a usable moment keep the reply's order after the dated ones, as u1, n, d, inf,
  // u2 do after t, and equal moments keep it too (same1 before same2). 1.7e308 is finite but far
  // past the year 9999, so big ranks as undated. Entries without a readable id are skipped, and a
  // reply that is no object with an events array gives an empty list.
  const Case cases[] = {
      {R"({"events":[{"eventId":"a","systemTimeMs":1000},{"eventId":"b","systemTimeMs":3000},{"eventId":"c"}]})", {"b", "a", "c"}},
      // A moment before 1970 or past the year 9999 is none a device's clock can read.
      {R"({"events":[{"eventId":"u1"},{"eventId":"n","systemTimeMs":"nan"},{"eventId":"d","systemTimeMs":-5},)"
       R"({"eventId":"inf","systemTimeMs":"inf"},{"eventId":"t","systemTimeMs":7},{"eventId":"u2"}]})",
       {"t", "u1", "n", "d", "inf", "u2"}},
      {R"({"events":[{"eventId":"same1","systemTimeMs":7},{"eventId":"big","systemTimeMs":1.7e308},{"eventId":"same2","systemTimeMs":7}]})",
       {"same1", "same2", "big"}},
      {R"({"events":[{"eventId":""},7,null,{"eventId":"ok"}]})", {"ok"}},
      {R"({"events":{"eventId":"a"}})", {}},
      {R"({"storageBytes":5})", {}},
      {R"([{"eventId":"a"}])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(SentryStore::readEvents(JSONValue::parse(c.reply))), c.order) << c.reply;
}

TEST(SentryEvent, WhatTheScreensShowOfAnEvent) {
  // "wide" is preferred wherever it stands in the list; without it the first camera is taken, and
  // no images give no camera.
  const std::pair<std::vector<std::string>, std::optional<std::string>> thumbnails[] = {
      {{"cabin", "wide"}, "wide"}, {{"cabin", "road"}, "cabin"}, {{}, std::nullopt}, {{"Wide", "x"}, "Wide"}};
  for (const auto& [images, camera] : thumbnails) EXPECT_EQ((SentryEvent{"e", "event", {}, images}.thumbnailCamera()), camera);

  // Names match in exact case, so "Wide" stays as it is and doesn't become "Road (wide)". A name
  // outside the known ones gets spaces for its underscores and hyphens and a capital first letter.
  const std::pair<const char*, const char*> labels[] = {
      {"wide", "Road (wide)"}, {"cabin", "Cabin"}, {"driver", "Cabin"}, {"narrow", "Road"}, {"road", "Road"},
      {"rear_left-pillar", "Rear left pillar"}, {"Wide", "Wide"}, {"", ""},
  };
  for (const auto& [camera, label] : labels) EXPECT_EQ(SentryEvent::cameraLabel(camera), label) << camera;

  // Kinds match in exact case as well: "alarm" is critical, but "Alarm" falls to the info colour
  // like any unknown kind.
  const std::pair<const char*, ui::Color> colours[] = {
      {"alarm", ToolsColor::critical()}, {"critical", ToolsColor::critical()}, {"alert", ToolsColor::critical()},
      {"warning", ToolsColor::warning()}, {"Alarm", ToolsColor::info()}, {"event", ToolsColor::info()}, {"bump", ToolsColor::info()},
  };
  for (const auto& [kind, colour] : colours) EXPECT_EQ((SentryEvent{"e", kind, {}, {}}.kindColor()), colour) << kind;
  EXPECT_EQ((SentryEvent{"e", "motion_near-car", {}, {}}.kindLabel()), "Motion near car");

  // The id has to stay one path segment, so its slashes become %2F. An id that is just ".." has
  // its dots escaped too, because a bare ".." segment means the parent directory in a URL path;
  // the dots inside "a/../b" can stay once the slashes are escaped.
  const std::pair<SentryEvent, const char*> paths[] = {
      {{"evt 1", "event", {}, {}}, "sentry/image/evt%201/wide"},
      {{"a/../b", "event", {}, {}}, "sentry/image/a%2F..%2Fb/wide"},
      {{"..", "event", {}, {}}, "sentry/image/%2E%2E/wide"},
  };
  for (const auto& [event, path] : paths) EXPECT_EQ(event.imagePath("wide"), path) << event.id;
  EXPECT_EQ((SentryEvent{"e", "event", {}, {}}.imagePath("rear/left")), "sentry/image/e/rear%2Fleft");
}

// The fake attaches to the device of the base class, which is constructed before these members.
// The store is declared last and so is destroyed before the fake that answers it.
class SentryStoreTest : public ToolsTest {
 protected:
  fakes::FakeSentry sentry{device};
  SentryStore store;
};

TEST_F(SentryStoreTest, LoadsTheListAndKeepsItThroughFailures) {
  settle(done(store.load()));
  EXPECT_TRUE(store.loaded);
  // The fake's sample events, already in the store's order: newest first, with the undated
  // evt-quiet-3 last.
  EXPECT_THAT(ids(store.events), ElementsAre("evt-alarm-2", "evt-bump-1", "evt-quiet-3"));
  EXPECT_EQ(store.storageBytes, 1.5e9);
  EXPECT_EQ(store.capacity, 50);
  EXPECT_FALSE(store.error);

  // The message comes from the error member of the body. A failed load sets only error: loaded,
  // the three events and the capacity stay from the load before.
  device.script("GET", orreryRoot + "sentry/events", fakes::Reply::text(503, R"({"error":"Sentry is starting."})"));
  settle(done(store.load()));
  EXPECT_EQ(store.error, "Sentry is starting.");
  EXPECT_TRUE(store.loaded);
  EXPECT_EQ(store.events.size(), 3u);
  EXPECT_EQ(store.capacity, 50);

  // Figures that are missing or unreadable are dropped, not kept.
  device.script("GET", orreryRoot + "sentry/events", testing::json(R"({"storageBytes":"lots","capacity":1e300})"));
  // This reply succeeds, so it replaces everything, unlike the 503 above. Without an events member
  // the list becomes empty, "lots" is no number, and 1e300 is one but is still rejected as a
  // capacity.
  settle(done(store.load()));
  EXPECT_FALSE(store.error);
  EXPECT_TRUE(store.events.empty());
  EXPECT_FALSE(store.storageBytes);
  EXPECT_FALSE(store.capacity);

  device.script("GET", orreryRoot + "sentry/events", testing::json("not json"));
  settle(done(store.load()));
  // Only the start of the message is fixed here, so the rest of its wording may change without
  // breaking the test.
  EXPECT_THAT(*store.error, ::testing::StartsWith("Unexpected reply: "));
}

TEST_F(SentryStoreTest, AFirstFailedLoadLeavesTheStoreUnloaded) {
  // With no API in use the load ends in a message that tells the user what to set. loaded stays
  // false, which lets a screen tell "nothing yet" from a failure over an older list.
  ToolsAPI::use(nullptr);
  settle(done(store.load()));
  EXPECT_FALSE(store.loaded);
  EXPECT_EQ(store.error, "Set the zavod address and token on the Drive tab.");
}

TEST_F(SentryStoreTest, DeletingOneEventPostsItsIdDropsItAndReloads) {
  settle(done(store.load()));
  // A copy, because the deletion changes store.events and a reference into the vector would not
  // survive that.
  const SentryEvent alarm = store.events.front();
  EXPECT_TRUE(value(settle(store.deleteEvent(alarm))));
  const auto posts = device.requestsFor(orreryRoot + "sentry/events/delete");
  ASSERT_EQ(posts.size(), 1u);
  // Both sides are parsed, so spacing in the body doesn't matter.
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"eventId":"evt-alarm-2"})"));
  EXPECT_EQ(store.toast, "Event deleted");
  EXPECT_THAT(ids(store.events), ElementsAre("evt-bump-1", "evt-quiet-3"));
  // One read from the first load and one from the reload. The post to sentry/events/delete isn't
  // counted, though its path begins the same way.
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/events").size(), 2u) << "the deletion reloads";
  EXPECT_TRUE(store.deleting().empty());
}

TEST_F(SentryStoreTest, ARefusedDeletionKeepsTheEventAndSaysWhy) {
  settle(done(store.load()));
  sentry.setDeleteReply(fakes::Reply::text(409, R"({"error":"Sentry is recording; try again in a minute."})", "application/json"));
  EXPECT_FALSE(value(settle(store.deleteEvent(store.events.front()))));
  EXPECT_EQ(store.error, "Sentry is recording; try again in a minute.");
  EXPECT_FALSE(store.toast);
  EXPECT_EQ(store.events.size(), 3u);
  EXPECT_TRUE(store.deleting().empty());

  // The refusal set above still holds, so this deletion fails too. The list must be whole
  // afterwards, with no toast and the running flag down.
  settle(done(store.deleteAll()));
  EXPECT_EQ(store.events.size(), 3u);
  EXPECT_FALSE(store.toast);
  EXPECT_FALSE(store.deletingAll());
}

TEST_F(SentryStoreTest, ASecondDeletionWhileOneRunsSendsNothing) {
  settle(done(store.load()));
  // Holds the reply back so that the second call overlaps the first.
  sentry.setDeleteDelay(300ms);
  const SentryEvent alarm = store.events.front();
  std::optional<Outcome<bool>> first, second;
  start(store.deleteEvent(alarm), first);
  // start doesn't wait for the result. The second deletion may begin only once the id is in
  // deleting(), or the test would not prove that the two overlap.
  ASSERT_TRUE(loop.runUntil([&] { return !store.deleting().empty(); }));
  EXPECT_TRUE(store.deleting().contains("evt-alarm-2"));
  start(store.deleteEvent(alarm), second);
  ASSERT_TRUE(loop.runUntil([&] { return first && second; }));
  EXPECT_TRUE(value(std::move(*first)));
  EXPECT_FALSE(value(std::move(*second)));
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/events/delete").size(), 1u);

  // done() gives deleteAll, which has no result of its own, an int outcome that can be waited for.
  std::optional<Outcome<int>> all1, all2;
  start(done(store.deleteAll()), all1);
  ASSERT_TRUE(loop.runUntil([&] { return store.deletingAll(); }));
  start(done(store.deleteAll()), all2);
  ASSERT_TRUE(loop.runUntil([&] { return all1 && all2; }));
  // Two posts in all: one for the single event above and one for the first deleteAll. The second
  // deleteAll finishes without sending.
  EXPECT_EQ(device.requestsFor(orreryRoot + "sentry/events/delete").size(), 2u);
  EXPECT_FALSE(store.deletingAll());
}

TEST_F(SentryStoreTest, DeletingAllEmptiesTheListAtOnceThenShowsWhatTheDeviceStillHas) {
  settle(done(store.load()));
  sentry.setDeleteDelay(200ms);
  std::optional<Outcome<int>> result;
  // The list's size at each notification. It holds 3 events before and 1 at the end, so a 0 can
  // only come from the list being emptied in between.
  std::vector<std::size_t> seen;
  auto token = store.observe([&] { seen.push_back(store.events.size()); });
  // The device keeps one event that arrives while the deletion runs.
  start(done(store.deleteAll()), result);
  // The device's list is swapped only after the deletion request has arrived, while its reply is
  // still delayed, so the reload finds the late event.
  ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor(orreryRoot + "sentry/events/delete").empty(); }));
  sentry.setEvents(R"({"events":[{"eventId":"late","systemTimeMs":5}],"storageBytes":10})");
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  // The observer refers to locals of this test, while the store lives on in the fixture, so it is
  // removed before they go.
  store.unobserve(token);
  EXPECT_EQ(JSONValue::parse(device.requestsFor(orreryRoot + "sentry/events/delete")[0].body),
            JSONValue::parse(R"({"all":true,"confirmed":true})"));
  EXPECT_EQ(store.toast, "All events deleted");
  EXPECT_THAT(ids(store.events), ElementsAre("late"));
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0u), seen.end()) << "the list was empty before the reload";
}

// The screen tests decode these bytes as stills, so they depend on the sample being a whole JPEG
// with the size asked for.
TEST(FakeSentry, StillsAreRealJpegsOfTheirSize) {
  const std::string jpeg = fakes::sampleJpeg(320, 180, 0x3f7fd0);
  auto picture = ui::ImageBytes::decode(jpeg);
  EXPECT_EQ(picture.info(), (ui::ImageInfo{"image/jpeg", 320, 180}));
  EXPECT_LT(jpeg.size(), 20000u);
}

}  // namespace
}  // namespace larkspire::car
