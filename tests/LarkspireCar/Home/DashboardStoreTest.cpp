// The dashboard store against the fake device over loopback: the three polling loops and their
// intervals on the virtual clock, what each source keeps after a failure, cancellation, the
// not-configured texts, drive exclusion, and the statistics request's time zone.
#include "LarkspireCar/Home/DashboardStore.h"

#include "DashboardTest.h"
#include "support/HostileReplies.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <atomic>
#include <memory>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using platform::Async;

const std::string& root = testing::orreryRoot;
const std::string notConfiguredText = "Set the zavod address and token on the Drive tab.";

fakes::Reply json(std::string body, int status = 200) { return testing::jsonReply(std::move(body), status); }

// Replies that tell the passes apart: the nth request of a source answers with n in it.
struct Numbered {
  // Shared, because the route's handler goes on counting after numberReplies has dropped the
  // Numbered it was made with.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  int seen() const { return count->load(); }
};

class DashboardStoreTest : public testing::DashboardTest {
 protected:
  // The polling coroutine reaches the store through this fixture, so it has to end here, while the
  // store, the loop and the members below still exist.
  ~DashboardStoreTest() override { stopPolling(); }

  // Installs numbered replies for every dashboard source; statistics report a running
  // analysis while `analysing` is set.
  void numberReplies() {
    // The count goes up before the body is built, so a source's first reply carries 1: "s1", "m1",
    // version "1". The monitor gets no numbered route; the tests count its requests instead.
    auto numbered = [this](const std::string& source, std::function<std::string(int)> body) {
      Numbered n;
      device.route("GET", root + source, [count = n.count, body](const fakes::RecordedRequest&) { return json(body(++*count)); });
      return n;
    };
    // The handler holds its own share of the flag and reads it for each reply, so a test can end
    // the analysis between two requests.
    auto analysing = analysing_;
    numbered("device/state", [](int n) { return R"({"state":"s)" + std::to_string(n) + R"("})"; });
    numbered("models/status", [](int n) { return R"({"loadedId":"m)" + std::to_string(n) + R"("})"; });
    numbered("weather", [](int n) { return R"({"temperatureC":)" + std::to_string(n) + "}"; });
    numbered("software/status", [](int n) { return R"({"installed":{"version":")" + std::to_string(n) + R"("}})"; });
    numbered("drives/stats", [analysing](int n) {
      return R"({"totals":{"drives":)" + std::to_string(n) + R"(},"analysis":{"running":)" +
             (analysing->load() ? "true" : "false") + "}}";
    });
  }

  void startPolling() {
    polling = platform::Task::spawn([this]() -> Async<void> { co_await store.run(); });
  }
  void stopPolling() {
    // Tests that never start polling have no task to stop. One test calls this itself and the
    // destructor then calls it again, so it has to work for a task that has already ended.
    if (!polling) return;
    polling.cancel();
    // Cancelling alone is not enough: the loop must run until the coroutine has unwound.
    EXPECT_TRUE(loop.runUntil([&] { return polling.isFinished(); }));
  }

  // These four helpers fold "no reply yet" and "a reply without the field" into one empty
  // optional, so a wait can compare with the expected value without checking the store first.
  std::optional<std::string> state() const { return store.deviceState() ? store.deviceState()->state : std::nullopt; }
  std::optional<std::string> loaded() const { return store.model() ? store.model()->loadedId : std::nullopt; }
  std::optional<double> temperature() const { return store.weather() ? store.weather()->temperatureC : std::nullopt; }
  std::optional<std::string> version() const {
    return store.software() && store.software()->installed ? store.software()->installed->version : std::nullopt;
  }

  // Moves 5 s on and waits for the vitals pass this starts: pass `pass` (from 0) ends with the
  // model status when it is even, else with the drive state.
  void vitalsTick(int pass) {
    clock.advance(5s);
    // The drive state is asked for in every pass and the model status in passes 0, 2, 4 and so on.
    // Pass 2 therefore ends with "m2" and pass 3 with "s4". Waiting for the pass's last reply
    // matters: if the clock moved on earlier, the next 5 s could go by before the loop had begun
    // to wait for them.
    if (pass % 2 == 0) {
      waitFor([&] { return loaded() == "m" + std::to_string(pass / 2 + 1); });
    } else {
      waitFor([&] { return state() == "s" + std::to_string(pass + 1); });
    }
  }

  platform::Task polling;
  std::shared_ptr<std::atomic<bool>> analysing_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(DashboardStoreTest, TheModelStatusIsFetchedInEveryOtherVitalsPass) {
  numberReplies();
  startPolling();
  // The model status is the last reply of the first pass, so the counts below are settled once it
  // is in.
  waitFor([&] { return loaded() == "m1"; });
  EXPECT_EQ(count("system/monitor"), 1u);
  EXPECT_EQ(count("device/state"), 1u);
  EXPECT_EQ(count("models/status"), 1u);
  vitalsTick(1);
  EXPECT_EQ(count("system/monitor"), 2u);
  EXPECT_EQ(count("device/state"), 2u);
  EXPECT_EQ(count("models/status"), 1u);
  vitalsTick(2);
  EXPECT_EQ(count("system/monitor"), 3u);
  EXPECT_EQ(count("models/status"), 2u);
  EXPECT_TRUE(store.monitorUpdated());
  EXPECT_FALSE(store.monitorError());
}

TEST_F(DashboardStoreTest, StatisticsAndWeatherEverySixtySecondsWhileNoAnalysisRuns) {
  numberReplies();
  startPolling();
  // The weather is relied on to arrive no earlier than the statistics, which lets the next line
  // read the totals without a wait of its own.
  waitFor([&] { return temperature() == 1 && loaded() == "m1"; });
  EXPECT_EQ(store.stats()->totals->drives, 1);
  // Passes 1 to 11 make eleven steps of 5 s, one step short of the interval. Stepping singly keeps
  // the vitals loop in time with the clock.
  for (int pass = 1; pass < 12; ++pass) vitalsTick(pass);  // 55 s
  EXPECT_EQ(count("drives/stats"), 1u);
  EXPECT_EQ(count("weather"), 1u);
  vitalsTick(12);  // 60 s
  waitFor([&] { return temperature() == 2; });
  EXPECT_EQ(count("drives/stats"), 2u);
  EXPECT_EQ(store.stats()->totals->drives, 2);
}

TEST_F(DashboardStoreTest, StatisticsEveryFiveSecondsWhileTheDeviceAnalysesItsHistory) {
  // Set before polling starts, because the first statistics reply must already report a running
  // analysis for the short wait to follow it.
  analysing_->store(true);
  numberReplies();
  startPolling();
  waitFor([&] { return temperature() == 1 && loaded() == "m1"; });
  vitalsTick(1);
  waitFor([&] { return temperature() == 2; });
  EXPECT_EQ(count("drives/stats"), 2u);
  // The analysis ends: the next wait is the long one again.
  analysing_->store(false);
  // At 10 s the third request goes out, and its reply is the first to say that the analysis is
  // over.
  vitalsTick(2);
  waitFor([&] { return temperature() == 3; });
  // Passes 3 to 13 add 55 s to the 10 s already gone. The next statistics are due at 70 s, so at
  // 65 s the count must still be 3.
  for (int pass = 3; pass < 14; ++pass) vitalsTick(pass);
  EXPECT_EQ(count("drives/stats"), 3u);
}

TEST_F(DashboardStoreTest, SoftwareEveryThirtySeconds) {
  numberReplies();
  startPolling();
  waitFor([&] { return version() == "1" && loaded() == "m1"; });
  for (int pass = 1; pass < 6; ++pass) vitalsTick(pass);  // 25 s
  EXPECT_EQ(count("software/status"), 1u);
  // The requests are looked up by path without the query, so the query has to be checked in the
  // recorded target.
  EXPECT_EQ(device.requestsFor(root + "software/status").front().target, root + "software/status?history=0");
  vitalsTick(6);  // 30 s
  waitFor([&] { return version() == "2"; });
}

TEST_F(DashboardStoreTest, CancellingRunDuringTheMonitorRequestLeavesNoErrorAndEndsThePass) {
  fakes::Reply slow = json("{}");
  slow.silent = true;  // the device never answers
  device.script("GET", root + "system/monitor", slow);
  startPolling();
  // The software version arriving while the monitor request hangs also shows that one loop does
  // not hold up another.
  waitFor([&] { return count("system/monitor") == 1 && version().has_value(); });
  stopPolling();
  // Gives a request sent after the cancellation time to show up before the counts are checked for
  // zero.
  loop.runUntilIdle(20ms);
  EXPECT_EQ(store.monitorError(), std::nullopt);
  // The drive state and the model status follow the monitor within a pass, so a pass cancelled
  // during the monitor request must ask for neither.
  EXPECT_EQ(count("device/state"), 0u);
  EXPECT_EQ(count("models/status"), 0u);
  EXPECT_FALSE(store.monitor());
}

TEST_F(DashboardStoreTest, AFailedMonitorKeepsTheLastReadingAndTheOtherVitalsGoOn) {
  await(store.refreshVitals(true));
  ASSERT_TRUE(store.monitor());
  const auto updated = store.monitorUpdated();
  // An error text in the reply is shown as it stands; a failure without one, as in later tests, is
  // told by its status code.
  device.script("GET", root + "system/monitor", json(R"({"error":"monitor offline"})", 503));
  device.script("GET", root + "models/status", json(R"({"loadedId":"m9"})"));
  // The clock has to move, or a time stamp wrongly renewed by the failed pass would equal the old
  // one.
  clock.advance(3s);
  await(store.refreshVitals(true));
  EXPECT_EQ(store.monitorError(), "monitor offline");
  ASSERT_TRUE(store.monitor());
  EXPECT_EQ(store.monitor()->cpuPercent, 23.5);
  EXPECT_EQ(store.monitorUpdated(), updated);
  // Two requests show that the second pass went on past the failed monitor, and "m9" below shows
  // that it reached the model status as well.
  EXPECT_EQ(count("device/state"), 2u);
  EXPECT_EQ(loaded(), "m9");
}

TEST_F(DashboardStoreTest, AFailedDriveStateIsNoneAndAFailedWeatherKeepsTheLast) {
  await(store.refreshVitals(false));
  await(store.refreshWeather());
  ASSERT_EQ(state(), "parked");
  ASSERT_EQ(temperature(), 18.5);
  // Two kinds of failure are used: an error status for the drive state, and for the weather a
  // reply that arrives well but holds text where a number belongs.
  device.script("GET", root + "device/state", json("{}", 500));
  device.script("GET", root + "weather", json(R"({"temperatureC":"warm"})"));
  await(store.refreshVitals(false));
  await(store.refreshWeather());
  // The two sources differ on purpose here: the drive state is emptied by a failure, while the
  // last temperature stays. Neither failure reaches the monitor's text, although the drive state
  // is fetched in the same pass.
  EXPECT_FALSE(store.deviceState());
  EXPECT_EQ(temperature(), 18.5);
  EXPECT_EQ(store.monitorError(), std::nullopt);
}

TEST_F(DashboardStoreTest, EachSourceKeepsItsReplyAndShowsItsOwnFailure) {
  await(store.refreshAll());
  ASSERT_TRUE(store.stats() && store.software() && store.model() && store.monitor() && store.weather());
  // Each of the three sources fails in its own way: a number where a boolean belongs, an error
  // status, and a catalog entry with nothing but a name.
  device.script("GET", root + "drives/stats", json(R"({"isMetric":1})"));
  device.script("GET", root + "software/status", json("", 500));
  device.script("GET", root + "models/status", json(R"({"catalog":[{"name":"x"}]})"));
  await(store.refreshAll());
  // The value comes from the first refresh, so the undecodable reply did not replace what was
  // held.
  EXPECT_TRUE(store.stats()->isMetric);
  // What was wrong goes to the log; the card tells it in the app's words.
  EXPECT_EQ(store.statsError(), "Unexpected reply: The zavod sent a reply this app can't read.");
  EXPECT_EQ(store.softwareError(), "The zavod answered 500.");
  EXPECT_TRUE(store.modelError()->starts_with("Unexpected reply: "));
  EXPECT_TRUE(store.software() && store.model());
  EXPECT_EQ(store.monitorError(), std::nullopt);
  // The next success clears the text.
  device.script("GET", root + "software/status", json("{}"));
  await(store.refreshSoftware());
  EXPECT_EQ(store.softwareError(), std::nullopt);
}

TEST_F(DashboardStoreTest, EveryCardTellsEveryHostileReplyShortlyInTheAppsWords) {
  namespace hostile = testing_support::hostile;
  // The text names the port, which belongs to the running fake device, so it can't be a literal.
  const std::string timedOut = "Can't reach the zavod: The request to 127.0.0.1:" + std::to_string(device.port()) +
                               " timed out.";
  // The sizes are shifted from megabytes: 50u << 20 is 50 times 1,048,576 bytes. An oversized body
  // of a good reply is told by the 4 MB limit, whereas one belonging to a 500 falls back to the
  // status code. A body that trickles and one that never comes end in the same time-out text.
  const hostile::Told cases[] = {
      {"a body neither JSON nor UTF-8", hostile::notUtf8(), "Unexpected reply: The zavod sent a reply this app can't read."},
      {"a 50 MB document, chunked", hostile::hugeDocument(50u << 20, false),
       "Unexpected reply: The zavod's reply is over 4 MB, more than this screen can use."},
      {"a 500 whose error is 20 MB", hostile::hugeError(500, 20u << 20), "The zavod answered 500."},
      {"a body that trickles", hostile::trickle(), timedOut},
      {"silence", hostile::silence(), timedOut},
  };
  for (const hostile::Told& c : cases) {
    SCOPED_TRACE(c.what);
    // All six sources get the same reply, although only four have a text to check, so that the
    // whole refresh has to get through it.
    for (const char* source : {"system/monitor", "drives/stats", "software/status", "models/status", "device/state", "weather"})
      device.script("GET", root + source, c.reply);
    bool done = false;
    // Spawned instead of awaited, because two of the cases end only by time-out and the virtual
    // clock has to be moved while the refresh is pending.
    platform::Task::spawn([&]() -> Async<void> {
      co_await store.refreshAll();
      done = true;
    });
    ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return done; }, 60s));
    for (const auto& shown : {store.monitorError(), store.statsError(), store.softwareError(), store.modelError()}) {
      ASSERT_TRUE(shown);
      EXPECT_EQ(*shown, c.shown);
      EXPECT_EQ(hostile::unshowable(*shown), "");
    }
  }
}

TEST_F(DashboardStoreTest, WithoutADeviceOnePassSetsTheSetUpTextEverywhereAndAsksNothing) {
  connection.clear();
  EXPECT_FALSE(store.configured());
  // One vitals pass sets all four texts, including those of the statistics and the software, which
  // it would not ask for with a device present.
  await(store.refreshVitals(true));
  EXPECT_EQ(store.monitorError(), notConfiguredText);
  EXPECT_EQ(store.statsError(), notConfiguredText);
  EXPECT_EQ(store.softwareError(), notConfiguredText);
  EXPECT_EQ(store.modelError(), notConfiguredText);
  EXPECT_FALSE(store.monitor() || store.stats() || store.software() || store.model() || store.deviceState());
  await(store.refreshWeather());
  EXPECT_FALSE(store.weather());
  // Without a device the change fails before the drive is marked busy or anything is sent, and the
  // toast is the only place that says why.
  EXPECT_FALSE(await(store.setIgnored("a", true)));
  EXPECT_EQ(store.toast(), notConfiguredText);
  EXPECT_TRUE(store.ignoring().empty());
  EXPECT_TRUE(device.requests().empty());
  EXPECT_FALSE(store.isMetric());
}

TEST_F(DashboardStoreTest, WithoutADeviceTheLoopsKeepTheirPace) {
  connection.clear();
  startPolling();
  // The clock stays put, so the loops run their first pass and then wait.
  loop.runUntilIdle();
  EXPECT_EQ(store.monitorError(), notConfiguredText);
  // Configured meanwhile: the next passes reach the device.
  connection.configure(device.address(), device.port(), "device-token");
  // Only the vitals are due after 5 s. The statistics loop is still in the wait it began without a
  // device, hence the count of 0 below.
  clock.advance(5s);
  waitFor([&] { return store.monitor().has_value(); });
  EXPECT_EQ(store.monitorError(), std::nullopt);
  EXPECT_EQ(count("drives/stats"), 0u);
}

TEST_F(DashboardStoreTest, ExcludingADriveReplacesTheStatisticsAndSaysSo) {
  device.setDashboard("drives/stats", R"({"recentDrives":[{"routeId":"r1","ignored":true}]})");
  std::vector<bool> busy;
  // Notes at each notification whether the drive is busy. The first note must be true: the mark
  // has to be set and announced before the reply can come, or the button would stay pressable
  // meanwhile.
  auto token = store.observe([&] { busy.push_back(store.ignoring().contains("r1")); });
  EXPECT_TRUE(await(store.setIgnored("r1", true)));
  // Unobserved before the second change, so busy holds only the notifications of the first.
  store.unobserve(token);
  EXPECT_EQ(busy.front(), true);
  EXPECT_TRUE(store.ignoring().empty());
  EXPECT_EQ(store.toast(), "Drive excluded from stats");
  EXPECT_EQ(store.drive("r1")->ignored, true);
  const auto sent = device.requestsFor(root + "drives/ignore");
  ASSERT_EQ(sent.size(), 1u);
  // The order of keys in a JSON object carries no meaning, so both orders are accepted.
  EXPECT_TRUE(sent[0].body == R"({"routeId":"r1","ignored":true})" || sent[0].body == R"({"ignored":true,"routeId":"r1"})")
      << sent[0].body;
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(await(store.setIgnored("r1", false)));
  EXPECT_EQ(store.toast(), "Drive included in stats");
}

TEST_F(DashboardStoreTest, ExclusionFailuresLeaveTheStatisticsAndSayWhy) {
  await(store.refreshStats());
  ASSERT_TRUE(store.stats());
  const auto drives = store.stats()->recentDrives;
  struct Case {
    fakes::Reply reply;
    std::string toast;
  };
  // Three ways to fail: a known refusal told in the app's own words, a plain error status, and a
  // success whose drive has no routeId and so can't be decoded. An empty toast in the table means
  // that only the start of the text is checked.
  for (const Case& c : {
           Case{json(R"({"error":"not analysed"})", 400), "Orrery hasn't analysed this drive yet."},
           Case{json(R"({"ok":false})", 500), "The zavod answered 500."},
           Case{json(R"({"recentDrives":[{}]})"), ""},
       }) {
    device.script("POST", root + "drives/ignore", c.reply);
    EXPECT_FALSE(await(store.setIgnored("2026-12-16--08-00", true)));
    if (!c.toast.empty()) {
      EXPECT_EQ(store.toast(), c.toast);
    } else {
      EXPECT_TRUE(store.toast()->starts_with("Unexpected reply: "));
    }
    // A failed change must leave the drives as they were and tell its reason in the toast, not in
    // the statistics card's error.
    EXPECT_EQ(store.stats()->recentDrives, drives);
    EXPECT_EQ(store.statsError(), std::nullopt);
    EXPECT_TRUE(store.ignoring().empty());
  }
}

// Mended: the first of two overlapping requests for one drive used to free the drive while
// the second was still in flight.
TEST_F(DashboardStoreTest, OverlappingExclusionsKeepTheDriveBusyUntilTheLastEnds) {
  // The body tells the two requests apart: the one carrying false is held back for 300 ms, so the
  // request sent first is answered last.
  device.route("POST", root + "drives/ignore", [](const fakes::RecordedRequest& request) {
    fakes::Reply reply = json(R"({"recentDrives":[]})");
    if (request.body.find("false") != std::string::npos) reply.delay = 300ms;
    return reply;
  });
  bool slowDone = false, fastDone = false;
  platform::Task::spawn([&]() -> Async<void> {
    co_await store.setIgnored("r1", false);
    slowDone = true;
  });
  // The second request may start only when the first has reached the device, or their order would
  // be left to chance.
  waitFor([&] { return count("drives/ignore") == 1; });
  platform::Task::spawn([&]() -> Async<void> {
    co_await store.setIgnored("r1", true);
    fastDone = true;
  });
  waitFor([&] { return fastDone; });
  EXPECT_FALSE(slowDone);
  // One request of the two has ended, so the drive has to be tracked by its outstanding requests
  // and not by a mark that the first to finish removes.
  EXPECT_TRUE(store.ignoring().contains("r1"));
  waitFor([&] { return slowDone; });
  EXPECT_TRUE(store.ignoring().empty());
}

// Mended: a statistics poll sent before an exclusion, answered after it, used to put the old
// statistics back.
TEST_F(DashboardStoreTest, AnOlderStatisticsReplyDoesNotUndoAnExclusion) {
  fakes::Reply old = json(R"({"recentDrives":[{"routeId":"r1","ignored":false}]})");
  old.delay = 300ms;
  device.script("GET", root + "drives/stats", old);
  device.script("POST", root + "drives/ignore", json(R"({"recentDrives":[{"routeId":"r1","ignored":true}]})"));
  bool polled = false;
  platform::Task::spawn([&]() -> Async<void> {
    co_await store.refreshStats();
    polled = true;
  });
  // The poll must be on its way before the exclusion is sent. The order of sending, not of
  // arrival, decides which statistics win.
  waitFor([&] { return count("drives/stats") == 1; });
  EXPECT_TRUE(await(store.setIgnored("r1", true)));
  waitFor([&] { return polled; });
  EXPECT_EQ(store.drive("r1")->ignored, true);
  // A poll sent afterwards is newer and replaces it.
  device.script("GET", root + "drives/stats", json(R"({"recentDrives":[{"routeId":"r1","ignored":false}]})"));
  await(store.refreshStats());
  EXPECT_EQ(store.drive("r1")->ignored, false);
}

// A new device setting empties the store at once, and what the device before answers after it
// lands nowhere: not a poll's reply, not an exclusion's statistics or its message.
TEST_F(DashboardStoreTest, ANewDeviceSettingEmptiesTheStoreAndTheOneBeforeLandsNothingInIt) {
  await(store.refreshAll());
  ASSERT_TRUE(store.stats() && store.monitor() && store.software() && store.model() && store.weather());
  fakes::Reply held = json(R"({"recentDrives":[{"routeId":"r1","ignored":true}]})");
  // A gate holds the reply until the test opens it, so both requests are sure to be pending when
  // the device changes.
  held.gate = fakes::ReplyGate::make();
  device.script("GET", root + "drives/stats", held);
  device.script("POST", root + "drives/ignore", held);
  // Starts as true, so the later wait for !excluded can be met only by setIgnored returning false.
  bool polled = false, excluded = true;
  platform::Task::spawn([&]() -> Async<void> {
    co_await store.refreshStats();
    polled = true;
  });
  platform::Task::spawn([&]() -> Async<void> { excluded = co_await store.setIgnored("r1", true); });
  // The second statistics request is the held one; the first belonged to refreshAll.
  waitFor([&] { return count("drives/stats") == 2 && count("drives/ignore") == 1; });
  ASSERT_TRUE(store.ignoring().contains("r1"));

  fakes::FakeDevice other;
  other.setDashboard("drives/stats", R"({"totals":{"drives":7}})");
  const auto before = store.generation();
  connection.configure(other.address(), other.port(), "device-token");
  // The checks down to the gate run without turning the loop, so the store has to be emptied
  // within configure itself.
  EXPECT_NE(store.generation(), before);
  EXPECT_FALSE(store.stats() || store.monitor() || store.monitorUpdated() || store.software() || store.model() ||
               store.weather() || store.deviceState());
  EXPECT_FALSE(store.statsError() || store.monitorError() || store.softwareError() || store.modelError());
  EXPECT_TRUE(store.ignoring().empty());

  held.gate->open();
  waitFor([&] { return polled && !excluded; });
  EXPECT_FALSE(store.stats()) << "the device before answered into the new one's dashboard";
  EXPECT_FALSE(store.statsError());
  // Unlike an ordinary failure, a change overtaken by a new device returns false without a
  // message.
  EXPECT_FALSE(store.toast());
  EXPECT_TRUE(store.ignoring().empty());

  // The store must still take replies from the new device: 7 drives can come only from there.
  await(store.refreshStats());
  ASSERT_TRUE(store.stats() && store.stats()->totals);
  EXPECT_EQ(store.stats()->totals->drives, 7);
}

TEST_F(DashboardStoreTest, FindingADrive) {
  EXPECT_EQ(store.drive("a"), std::nullopt);
  EXPECT_FALSE(store.isMetric());
  device.setDashboard("drives/stats",
                      R"({"isMetric":true,"lastDrive":{"routeId":"a","model":"last"},"recentDrives":[)"
                      R"({"routeId":"a","model":"recent"},{"routeId":"b","model":"first b"},{"routeId":"b","model":"second b"}]})");
  await(store.refreshStats());
  // The recent drives are searched before the last drive, and the first of two entries with one
  // routeId wins.
  EXPECT_EQ(store.drive("a")->model, "recent");
  EXPECT_EQ(store.drive("b")->model, "first b");
  EXPECT_EQ(store.drive("c"), std::nullopt);
  EXPECT_TRUE(store.isMetric());
  device.setDashboard("drives/stats", R"({"lastDrive":{"routeId":"c","model":"last"},"recentDrives":[]})");
  await(store.refreshStats());
  // The last drive is the fallback for a route that the recent ones lack.
  EXPECT_EQ(store.drive("c")->model, "last");
  EXPECT_FALSE(store.isMetric());
}

TEST_F(DashboardStoreTest, AnEqualTextDoesNotNotifyButAnEqualReplyDoes) {
  // Both refreshes below meet this 500 and end in the same text; only the first of them, before
  // observing starts, has anything to announce.
  device.script("GET", root + "software/status", json("{}", 500));
  await(store.refreshSoftware());
  int notifications = 0;
  auto token = store.observe([&] { ++notifications; });
  await(store.refreshSoftware());
  EXPECT_EQ(notifications, 0);
  await(store.refreshWeather());
  await(store.refreshWeather());
  // One notification for each weather reply, though the two replies are equal.
  EXPECT_EQ(notifications, 2);
  store.unobserve(token);
}

// Sets ICU's default time zone for a scope. The default belongs to the whole process, so without
// the restoring destructor later tests would run in this zone. adoptDefault takes ownership of the
// zone it is given, while setDefault copies, which leaves saved_ with its own object to free.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~ZoneGuard() { icu::TimeZone::setDefault(*saved_); }

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

TEST(DashboardStatsPath, KeepsSlashesAndEscapesWhatAQueryWouldChange) {
  EXPECT_EQ(DashboardStore::statsPath("Europe/Berlin"), "drives/stats?timezone=Europe/Berlin");
  EXPECT_EQ(DashboardStore::statsPath("America/Argentina/Buenos_Aires"),
            "drives/stats?timezone=America/Argentina/Buenos_Aires");
  // A plus sign has to be escaped because form decoding turns it into a blank, while the minus
  // sign in the next case passes unchanged.
  EXPECT_EQ(DashboardStore::statsPath("Etc/GMT+5"), "drives/stats?timezone=Etc/GMT%2B5");
  EXPECT_EQ(DashboardStore::statsPath("Etc/GMT-5"), "drives/stats?timezone=Etc/GMT-5");
  EXPECT_EQ(DashboardStore::statsPath("a&b=c d#e"), "drives/stats?timezone=a%26b%3Dc%20d%23e");
  // An empty zone name falls back to UTC, so the device never gets an empty parameter from here.
  EXPECT_EQ(DashboardStore::statsPath(""), "drives/stats?timezone=UTC");
  ZoneGuard zone("Europe/Berlin");
  EXPECT_EQ(DashboardStore::statsPath(), "drives/stats?timezone=Europe/Berlin");
}

// Mended: "+" went into the query as it was and reached the device as a blank.
TEST_F(DashboardStoreTest, TheZoneReachesTheDeviceAsItself) {
  ZoneGuard zone("Etc/GMT+5");
  await(store.refreshStats());
  const auto sent = device.requestsFor(root + "drives/stats");
  ASSERT_EQ(sent.size(), 1u);
  const std::string target = sent[0].target;
  // The 9 is the length of "timezone=", so value starts right after the equals sign.
  const std::string value = target.substr(target.find("timezone=") + 9);
  // Form decoding, as a query reader does: "+" is a blank, %XX a byte.
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      // With an unescaped plus the result would be "Etc/GMT 5", and the comparison at the end
      // would fail.
      decoded += ' ';
    } else if (value[i] == '%' && i + 2 < value.size()) {
      // For "%2B" the two characters after the sign are read as hexadecimal 2B, the code of "+",
      // and i then skips them. The bound on i makes sure that both characters exist.
      decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  EXPECT_EQ(decoded, "Etc/GMT+5");
}

}  // namespace
}  // namespace larkspire::car
