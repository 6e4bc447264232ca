// The drives store against the fake device over loopback: the list's order, flags, staleness on
// the monotonic clock and its failure rules; details and summaries with their caches; the drive
// actions with their messages, busy set and reloads; and the two rules that keep the list true
// after an action (a pending reload, no deleted drive back from an older reply).
#include "DrivesTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using platform::Async;
using fakes::Reply;
using testing::jsonReply;
using testing::recordings;

// Runs the drives store against a fake device and checks both what the store holds and which
// requests reached the device. Most operations are simply awaited; where the order of events
// matters, a test spawns the operation, waits for a visible state and checks what happens in
// between. Delays and gates on scripted replies keep that window open. List failures land in
// error, detail failures in detailErrors by route id, rename, preserve and delete failures in
// actionError, and the outcome of setIgnored in the toast. The request counts show when a cache or
// a running load spared the device.
const std::string notConfigured = "Set the zavod address and token on the Drive tab.";

// Reduces a list to its route ids in order, so one comparison checks order, membership and
// duplicates together.
std::vector<std::string> ids(const std::vector<DrivesAPI::Route>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.routeId);
  return out;
}

class DrivesStoreTest : public testing::DrivesTest {};

TEST_F(DrivesStoreTest, ListIsNewestFirstWithUndatedLastAndTheStatisticsAlongside) {
  fake.setDrives(R"([{"routeId":"t10","startTime":10},{"routeId":"none1"},{"routeId":"t30","fileTime":30},)"
                 R"({"routeId":"none2","startTime":0},{"routeId":"t20","startTime":20}])");
  await(drives.load());
  // t30 has only a file time, which serves as its date. none2 has a start time of 0, which counts
  // as no date. The two undated drives keep the order they had in the reply.
  EXPECT_EQ(ids(drives.routes()), (std::vector<std::string>{"t30", "t20", "t10", "none1", "none2"}));
  EXPECT_TRUE(drives.loaded());
  EXPECT_FALSE(drives.loading());
  EXPECT_EQ(drives.error(), std::nullopt);
  EXPECT_EQ(count("drives/stats"), 1u);
  // A list load fetches the statistics as well, and they land in the dashboard store that this one
  // is built on, not in the drives store.
  EXPECT_TRUE(store.stats().has_value());
  EXPECT_TRUE(drives.isMetric());

  struct Flags {
    std::string json;
    bool partial;
  };
  // Either flag alone makes the history partial, and a false one doesn't cancel the other. The
  // last two rows also show that a later load resets the value.
  for (const auto& f : std::vector<Flags>{{R"({"scanIncomplete":true})", true},
                                          {R"({"partialHistory":true,"scanIncomplete":false})", true},
                                          {R"({"partialHistory":false})", false},
                                          {R"({})", false}}) {
    SCOPED_TRACE(f.json);
    fake.setListFlags(f.json);
    await(drives.load());
    EXPECT_EQ(drives.partialHistory(), f.partial);
  }
}

TEST_F(DrivesStoreTest, StaleIsJudgedOnTheMonotonicClock) {
  fake.setDrives(R"([{"routeId":"a"}])");
  await(drives.loadIfStale());  // never loaded: loads
  EXPECT_EQ(requests("local"), 1u);
  // At 29 seconds the list is still fresh, so no request goes out. One more second makes exactly
  // 30, which already counts as stale.
  clock.advance(29s);
  await(drives.loadIfStale());
  EXPECT_EQ(requests("local"), 1u);
  clock.advance(1s);
  await(drives.loadIfStale());
  EXPECT_EQ(requests("local"), 2u);
  await(drives.load());  // a direct load always fetches
  EXPECT_EQ(requests("local"), 3u);
}

TEST_F(DrivesStoreTest, ASecondLoadWhileOneRunsChangesNothing) {
  fake.setDrives(R"([{"routeId":"a"}])");
  Reply slow = jsonReply(R"({"routes":[{"routeId":"slow"}]})");
  slow.delay = 300ms;
  device.script("GET", recordings + "local", slow);
  bool first = false;
  platform::Task::spawn([&]() -> Async<void> {
    co_await drives.load();
    first = true;
  });
  // The second load must start while the first is running, otherwise it would be an ordinary load
  // and the test would prove nothing.
  ASSERT_TRUE(loop.runUntil([&] { return drives.loading(); }));
  // It returns without waiting for the running load, so a caller can't take its end to mean that
  // the list has arrived.
  await(drives.load());
  EXPECT_FALSE(first);
  EXPECT_TRUE(drives.loading());
  waitFor([&] { return first; });
  EXPECT_EQ(requests("local"), 1u);
  EXPECT_EQ(ids(drives.routes()), std::vector<std::string>{"slow"});
}

// A new device setting empties the store at once; a load of the device before, answered after
// it, neither lands its list nor ends the new device's load, which lists the new one's drives.
TEST_F(DrivesStoreTest, ANewDeviceSettingEmptiesTheStoreAndALoadOfTheOneBeforeLeavesItAlone) {
  fake.setDrives(R"([{"routeId":"old","startTime":5}])");
  await(drives.load());
  await(drives.loadDetail("old"));
  ASSERT_EQ(ids(drives.routes()), std::vector<std::string>{"old"});
  ASSERT_TRUE(drives.details().contains("old"));

  Reply held = jsonReply(R"({"routes":[{"routeId":"late"}]})");
  // The gate holds the reply until open is called, which fixes the order of the two devices'
  // answers without relying on timing.
  held.gate = fakes::ReplyGate::make();
  device.script("GET", recordings + "local", held);
  bool oldLoad = false;
  platform::Task::spawn([&]() -> Async<void> {
    co_await drives.load();
    oldLoad = true;
  });
  // The first load made one request, so a count of two means the held one has reached the old
  // device before the setting changes.
  waitFor([&] { return requests("local") == 2; });

  fakes::FakeDevice other;
  fakes::FakeDrives otherDrives(other);
  otherDrives.setDrives(R"([{"routeId":"new","startTime":9}])");
  Reply slow = jsonReply(R"({"routes":[{"routeId":"new","startTime":9}]})");
  slow.gate = fakes::ReplyGate::make();
  other.script("GET", recordings + "local", slow);
  // The expectations follow without the loop being run in between, so the store has to empty
  // itself within configure.
  connection.configure(other.address(), other.port(), "device-token");
  EXPECT_TRUE(drives.routes().empty());
  EXPECT_FALSE(drives.loaded() || drives.loading());
  EXPECT_TRUE(drives.details().empty());

  bool newLoad = false;
  platform::Task::spawn([&]() -> Async<void> {
    co_await drives.load();
    newLoad = true;
  });
  waitFor([&] { return other.requestsFor(recordings + "local").size() == 1; });
  // The old reply is let go while the new device's load is still held. Only in this order could it
  // overwrite the new list or clear the loading flag too early.
  held.gate->open();
  waitFor([&] { return oldLoad; });
  EXPECT_TRUE(drives.routes().empty()) << "the device before answered into the new one's list";
  EXPECT_TRUE(drives.loading()) << "the load of the device before ended the new one's";
  slow.gate->open();
  waitFor([&] { return newLoad; });
  EXPECT_EQ(ids(drives.routes()), std::vector<std::string>{"new"});
  EXPECT_FALSE(drives.loading());
}

TEST_F(DrivesStoreTest, AFailedLoadKeepsWhatWasLoadedAndTheNextSuccessClearsTheError) {
  fake.setDrives(R"([{"routeId":"a","startTime":5}])");
  await(drives.load());
  device.script("GET", recordings + "local", jsonReply(R"({"error":"Recordings are busy."})", 503));
  await(drives.load());
  EXPECT_EQ(drives.error(), "Recordings are busy.");
  EXPECT_EQ(ids(drives.routes()), std::vector<std::string>{"a"});
  EXPECT_TRUE(drives.loaded());
  // The count "3" is a string, which the strict reading refuses. A reply with status 200 can
  // therefore fail the load too, and it sets the error just as the 503 did.
  device.script("GET", recordings + "local", jsonReply(R"({"routes":[{"routeId":"a","segmentCount":"3"}]})"));
  await(drives.load());
  EXPECT_THAT(*drives.error(), ::testing::StartsWith("Unexpected reply: "));
  device.script("GET", recordings + "local", jsonReply(R"({"routes":[]})"));
  await(drives.load());
  EXPECT_EQ(drives.error(), std::nullopt);
  EXPECT_TRUE(drives.routes().empty());
}

TEST_F(DrivesStoreTest, WithoutADeviceNothingIsSentAndEachOperationSaysSo) {
  connection.clear();
  await(drives.load());
  EXPECT_EQ(drives.error(), notConfigured);
  EXPECT_FALSE(drives.loading());
  // The failed attempt leaves loaded false, since nothing has ever arrived in this store.
  EXPECT_FALSE(drives.loaded());
  EXPECT_EQ(await(drives.loadDetail("a")), std::nullopt);
  EXPECT_EQ(drives.detailErrors().at("a"), notConfigured);
  bool threw = false;
  // loadSummary reports by throwing, where loadDetail returns nullopt and setPreserved returns
  // false, so the catch sits inside the coroutine.
  platform::Task::spawn([&]() -> Async<void> {
    try {
      co_await drives.loadSummary("s");
    } catch (const ZavodError& e) {
      threw = e.kind() == ZavodError::Case::notConfigured;
    }
  });
  loop.runUntilIdle();
  EXPECT_TRUE(threw);
  EXPECT_FALSE(await(drives.setPreserved("a", true)));
  EXPECT_EQ(drives.actionError(), notConfigured);
  EXPECT_TRUE(drives.busy().empty());
  // setIgnored returns no result; its failure shows only in the toast, not in actionError.
  await(drives.setIgnored("a", true));
  EXPECT_EQ(drives.toast(), notConfigured);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(DrivesStoreTest, DetailsAreKeptByRouteIdAndAFailureKeepsTheOldOne) {
  // The id holds the characters that would split or alter a query string if sent as they are, and
  // it serves unescaped as the key in details and detailErrors.
  fake.setDrives(R"([{"routeId":"2026-12-16--08-00 a&b=c+d?e#f|g/h:i","segmentCount":2}])");
  const std::string id = "2026-12-16--08-00 a&b=c+d?e#f|g/h:i";
  auto detail = await(drives.loadDetail(id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->segmentCount, 2);
  // The space becomes %20 and the plus sign %2B, so neither can be read as the other, while the
  // slash and colon stay as they are.
  EXPECT_EQ(device.requestsFor(recordings + "detail").back().target,
            recordings + "detail?routeId=2026-12-16--08-00%20a%26b%3Dc%2Bd%3Fe%23f%7Cg/h:i");
  device.script("GET", recordings + "detail", jsonReply("", 500));
  // The caller gets nullopt although an older detail is still held; whoever wants that one reads
  // it from details.
  EXPECT_EQ(await(drives.loadDetail(id)), std::nullopt);
  EXPECT_EQ(drives.detailErrors().at(id), "The zavod answered 500.");
  EXPECT_EQ(drives.details().at(id).segmentCount, 2);
  device.script("GET", recordings + "detail", jsonReply(R"({"route":{"routeId":"x","segmentCount":3}})"));
  EXPECT_TRUE(await(drives.loadDetail(id)));
  EXPECT_FALSE(drives.detailErrors().contains(id));
  EXPECT_EQ(drives.details().at(id).segmentCount, 3);  // kept under the id asked for
}

TEST_F(DrivesStoreTest, SummariesAreCachedOnceFetchedAndFailuresAreNot) {
  fake.setSummary("a--1", R"({"observedCarSpanSeconds":59})");
  // The script answers in place of the summary set above, so the first request fails.
  device.script("GET", recordings + "segment-summary", jsonReply(R"({"error":"No log yet."})", 404));
  bool failed = false;
  platform::Task::spawn([&]() -> Async<void> {
    try {
      co_await drives.loadSummary("a--1");
    } catch (const ZavodError& e) {
      failed = e.kind() == ZavodError::Case::http;
    }
  });
  waitFor([&] { return failed; });
  EXPECT_TRUE(drives.summaries().empty());
  fakes::FakeDrives again(device);  // its routes take the place of the script
  again.setSummary("a--1", R"({"observedCarSpanSeconds":59})");
  auto summary = await(drives.loadSummary("a--1"));
  EXPECT_EQ(summary.observedCarSpanSeconds, 59);
  await(drives.loadSummary("a--1"));
  // One request for the failure and one for the success. The third call is answered from the
  // cache, and had the failure been cached the count would have stayed at one.
  EXPECT_EQ(requests("segment-summary"), 2u);
  EXPECT_EQ(device.requestsFor(recordings + "segment-summary").back().target,
            recordings + "segment-summary?segmentName=a--1");
}

TEST_F(DrivesStoreTest, RenameTrimsAndBoundsTheNameInUtf8Bytes) {
  fake.setDrives(R"([{"routeId":"r"}])");
  const std::string threeBytes = "€";
  std::string of42, of43;
  // The euro sign takes three bytes in UTF-8: 42 of them make 126 bytes and fit, 43 make 129 and
  // exceed the limit of 128, though both are far below 128 characters.
  for (int i = 0; i < 42; ++i) of42 += threeBytes;
  of43 = of42 + threeBytes;
  struct Case {
    std::string typed;
    std::optional<std::string> sent;  // nullopt: refused, nothing sent
  };
  // Trimming covers Unicode spaces and line separators as well as ASCII ones, but only at the
  // ends: the double space inside "Coast  road" is sent as typed. A name is measured after
  // trimming, so one of spaces only is refused as empty.
  const std::vector<Case> cases = {
      {" \t\n\r\u2028\u00a0 ", std::nullopt},
      {"", std::nullopt},
      {"  Coast  road \n", "Coast  road"},
      {"\u3000Ring\u2029", "Ring"},
      {of42, of42},
      {of43, std::nullopt},
      {std::string(128, 'x'), std::string(128, 'x')},
      {std::string(129, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Clears the text of the row before, so that a refusal has to set it again to pass.
    drives.setActionError(std::nullopt);
    const auto before = requests("action");
    bool ok = await(drives.rename("r", c.typed));
    EXPECT_EQ(ok, c.sent.has_value());
    if (!c.sent) {
      EXPECT_EQ(drives.actionError(), "Choose a name of 1–128 bytes.");
      EXPECT_EQ(requests("action"), before);
      continue;
    }
    auto body = nlohmann::json::parse(device.requestsFor(recordings + "action").back().body);
    EXPECT_EQ(body["name"], *c.sent);
    EXPECT_EQ(drives.toast(), "Renamed");
    EXPECT_EQ(drives.routes().at(0).displayName, *c.sent);  // the list was reloaded
  }
}

TEST_F(DrivesStoreTest, PreserveKeepsTheDriveBusyUntilTheListAndDetailAreBack) {
  fake.setDrives(R"([{"routeId":"r","preserved":false}])");
  await(drives.load());
  Reply slowDetail = jsonReply(R"({"route":{"routeId":"r","preserved":true}})");
  // Delaying the detail separates the steps: the toast comes first, then the reloaded list, then
  // the detail, and only then is the drive released.
  slowDetail.delay = 200ms;
  device.script("GET", recordings + "detail", slowDetail);
  std::optional<bool> result;
  platform::Task::spawn([&]() -> Async<void> { result = co_await drives.setPreserved("r", true); });
  ASSERT_TRUE(loop.runUntil([&] { return drives.toast() == "Preserved"; }));
  EXPECT_TRUE(drives.busy().contains("r"));
  // The list is already right at this point. Releasing the drive now would let a second action
  // start while the first one's detail is still on its way.
  ASSERT_TRUE(loop.runUntil([&] { return drives.routes().at(0).preserved == true; }));
  EXPECT_TRUE(drives.busy().contains("r"));  // the detail is still coming
  waitFor([&] { return result.has_value(); });
  EXPECT_TRUE(*result);
  EXPECT_FALSE(drives.busy().contains("r"));
  EXPECT_EQ(drives.details().at("r").preserved, true);

  EXPECT_TRUE(await(drives.setPreserved("r", false)));
  EXPECT_EQ(drives.toast(), "No longer preserved");
}

TEST_F(DrivesStoreTest, AFailedActionSetsItsTextAndLeavesTheToast) {
  fake.setDrives(R"([{"routeId":"r"}])");
  // A known toast is put in beforehand, so a failed action that touched it would be noticed.
  drives.setToast("Renamed");
  struct Case {
    Reply reply;
    std::string text;
  };
  std::vector<Case> cases = {
      {jsonReply(R"({"error":"The car must be parked."})", 409), "The car must be parked."},
      {jsonReply("", 200), "Unexpected reply: "},  // an empty body is no JSON
      {jsonReply("<html>", 500), "The zavod answered 500."},
  };
  for (auto& c : cases) {
    device.script("POST", recordings + "action", c.reply);
    // The second row answers 200 and is still a failure, because success needs a readable reply
    // and not just a good status.
    EXPECT_FALSE(await(drives.setPreserved("r", true)));
    EXPECT_THAT(*drives.actionError(), ::testing::StartsWith(c.text));
    EXPECT_EQ(drives.toast(), "Renamed");
    EXPECT_TRUE(drives.busy().empty());
  }
}

TEST_F(DrivesStoreTest, DeleteRemovesTheDriveAtOnceAndSucceedsEvenWhenTheReloadFails) {
  fake.setDrives(R"([{"routeId":"a","startTime":2},{"routeId":"b","startTime":1}])");
  await(drives.load());
  await(drives.loadDetail("a"));
  Reply failing = jsonReply(R"({"error":"busy"})", 503);
  // The delay leaves time to see the list between the deletion and the end of its reload.
  failing.delay = 200ms;
  device.script("GET", recordings + "local", failing);
  std::optional<bool> result;
  platform::Task::spawn([&]() -> Async<void> { result = co_await drives.deleteDrive("a"); });
  // With the reload still out, only the store itself can have taken the drive from the list; it
  // drops the cached detail at the same time.
  ASSERT_TRUE(loop.runUntil([&] { return drives.routes().size() == 1; }));
  EXPECT_FALSE(result.has_value());  // the reload has not answered yet
  EXPECT_FALSE(drives.details().contains("a"));
  waitFor([&] { return result.has_value(); });
  EXPECT_TRUE(*result);
  EXPECT_EQ(drives.toast(), "Drive deleted");
  // The reload's failure is reported as the list's error and doesn't turn the deletion, which the
  // device accepted, into a failed one.
  EXPECT_EQ(drives.error(), "busy");
  auto body = nlohmann::json::parse(device.requestsFor(recordings + "action").back().body);
  EXPECT_EQ(body, (nlohmann::json{{"action", "delete"}, {"routeId", "a"}, {"confirmed", true}}));

  // A refused deletion must leave the list alone, so removal has to wait for the device's answer.
  device.script("POST", recordings + "action", jsonReply(R"({"error":"Not parked."})", 409));
  EXPECT_FALSE(await(drives.deleteDrive("b")));
  EXPECT_EQ(ids(drives.routes()), std::vector<std::string>{"b"});
}

// A reply that was on its way before an action may show the drive as it was: the list is loaded
// once more after that load, and a deleted drive stays out of older replies.
TEST_F(DrivesStoreTest, AnActionDuringALoadGetsItsOwnReloadAndADeletedDriveStaysGone) {
  fake.setDrives(R"([{"routeId":"a","startTime":2},{"routeId":"b","startTime":1}])");
  // The first list answers late with the drives as they were; later ones as they are after the
  // delete below.
  auto lists = std::make_shared<std::atomic<int>>(0);
  // The counter is shared with the handler, so the test can tell afterwards how many lists were
  // asked for.
  device.route("GET", recordings + "local", [lists](const fakes::RecordedRequest&) {
    if (++*lists == 1) {
      Reply old = jsonReply(R"({"routes":[{"routeId":"a","startTime":2},{"routeId":"b","startTime":1}]})");
      old.delay = 300ms;
      return old;
    }
    return jsonReply(R"({"routes":[{"routeId":"b","startTime":1,"displayName":"Renamed meanwhile"}]})");
  });
  platform::Task::spawn([&]() -> Async<void> { co_await drives.load(); });
  // The deletion has to begin while the first list is on its way, as that reply still contains
  // drive a.
  ASSERT_TRUE(loop.runUntil([&] { return drives.loading(); }));
  EXPECT_TRUE(await(drives.deleteDrive("a")));
  // loading stays true across the follow-up load too, so waiting for it to end covers both rounds.
  waitFor([&] { return !drives.loading(); });
  EXPECT_EQ(ids(drives.routes()), std::vector<std::string>{"b"});
  // This name occurs only in the second reply. Filtering a out of the first one would give the
  // same ids, so the name is what proves the reload happened.
  EXPECT_EQ(drives.routes().at(0).displayName, "Renamed meanwhile");
  EXPECT_EQ(lists->load(), 2);
  // The second round asks for the statistics too, as every list load does.
  EXPECT_EQ(count("drives/stats"), 2u);
}

TEST_F(DrivesStoreTest, IncludingOrExcludingGoesThroughTheDashboardAndTakesItsMessage) {
  struct Case {
    Reply reply;
    bool ignored;
    std::string toast;
  };
  // On success the text follows the flag that was sent. A 400 gets a fixed sentence instead of the
  // device's "x", while the 503 shows the text from its reply.
  std::vector<Case> cases = {
      {jsonReply(R"({"isMetric":true})"), true, "Drive excluded from stats"},
      {jsonReply(R"({"isMetric":true})"), false, "Drive included in stats"},
      {jsonReply(R"({"error":"x"})", 400), true, "Orrery hasn't analysed this drive yet."},
      {jsonReply(R"({"error":"Stats are rebuilding."})", 503), true, "Stats are rebuilding."},
  };
  for (auto& c : cases) {
    device.script("POST", testing::orreryRoot + "drives/ignore", c.reply);
    await(drives.setIgnored("r", c.ignored));
    EXPECT_EQ(drives.toast(), c.toast);
    // The request runs through the dashboard store, yet its message must appear only in the drives
    // store, or it would be shown in two places.
    EXPECT_EQ(store.toast(), std::nullopt);
    EXPECT_TRUE(drives.busy().empty());
    EXPECT_EQ(drives.actionError(), std::nullopt);
  }
  // front is the request of the first row, the one that sent ignored as true.
  auto body = nlohmann::json::parse(device.requestsFor(testing::orreryRoot + "drives/ignore").front().body);
  EXPECT_EQ(body, (nlohmann::json{{"routeId", "r"}, {"ignored", true}}));
}

TEST(DrivesQuery, KeepsSlashesAndColonsAndEscapesWhatWouldBreakTheQuery) {
  EXPECT_EQ(DrivesStore::query("a/b:c"), "a/b:c");
  EXPECT_EQ(DrivesStore::query("a&b=c+d?e#f g|h"), "a%26b%3Dc%2Bd%3Fe%23f%20g%7Ch");
  // Escaping works on UTF-8 bytes and not on characters: é is the two bytes C3 and A9, so it
  // yields two escapes.
  EXPECT_EQ(DrivesStore::query("é"), "%C3%A9");
}

}  // namespace
}  // namespace larkspire::car
