// The notification centre, the Live Activity manager, the background refresh scheduler and the
// location manager with its sources, on a virtual clock.
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/MainLoop.h"
#include "platform/OpenURL.h"
#include "platform/activity/ActivityManager.h"
#include "platform/background/RefreshScheduler.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationSources.h"
#include "platform/notify/NotificationCenter.h"

#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so ScopedClock goes before the clock it was given, and
// the loop goes last. Objects made inside a test are gone before any of the three.
class StandIns : public ::testing::Test {
 protected:
  MainLoop loop;
  VirtualClock clock;
  ScopedClock scoped{clock};

  // Date::now() follows the virtual clock, so a date made here comes due through clock.advance and
  // not through real waiting: after(30) has passed once the clock was advanced by 31 seconds.
  Date after(double seconds) { return Date{Date::now().sinceReferenceDate + seconds}; }
};

// --- Notifications ---

TEST_F(StandIns, NotificationsAreDeliveredOnlyOncePermittedAndReplacedByIdentifier) {
  notify::NotificationCenter center;
  std::vector<bool> outcomes;
  // Without permission the callback gets false and the notification is discarded. It is not kept
  // for later: the list checked at the end holds nothing from this call.
  center.add({"a", "Title", "Body"}, [&](bool delivered) { outcomes.push_back(delivered); });
  EXPECT_TRUE(center.delivered().empty());

  bool granted = false;
  // The answer arrives before requestAuthorization returns, which is why granted can be checked on
  // the next line without running the loop.
  center.requestAuthorization([&](bool g) { granted = g; });
  EXPECT_TRUE(granted);
  EXPECT_EQ(center.authorization(), notify::Authorization::authorized);

  center.add({"a", "Title", "Body"}, [&](bool delivered) { outcomes.push_back(delivered); });
  center.add({"b", "Other", "Text"});
  // Adding "a" again removes the delivered "a" and puts the new one at the end. The list goes from
  // a, b to b, a, with two entries and not three.
  center.add({"a", "Title 2", "Body 2"});
  // Two outcomes for four calls to add: the calls without a callback report nothing, and replacing
  // the delivered "a" does not call its earlier callback again.
  EXPECT_THAT(outcomes, ::testing::ElementsAre(false, true));
  ASSERT_EQ(center.delivered().size(), 2u);
  EXPECT_EQ(center.delivered()[0].request.identifier, "b");
  EXPECT_EQ(center.delivered()[1].request, (notify::NotificationRequest{"a", "Title 2", "Body 2"}));
}

TEST_F(StandIns, ARefusedPermissionStaysRefused) {
  // The constructor argument decides how permission requests are answered. With false the first
  // request leads to denied, and asking again does not change that.
  notify::NotificationCenter center(false);
  center.requestAuthorization();
  center.requestAuthorization();
  EXPECT_EQ(center.authorization(), notify::Authorization::denied);
  center.add({"a", "T", "B"});
  EXPECT_TRUE(center.delivered().empty());
}

// --- Live Activities ---

TEST_F(StandIns, ActivityLifecycleRequestUpdateEndAndDismissal) {
  activity::ActivityManager manager;
  // The first JSON text belongs to the activity as a whole, while the second is the state that
  // updates replace. The date beside the state says when that state becomes stale.
  std::string id = manager.request("Drive", R"({"startedAt":1})", {R"({"speedMph":30})", after(30)});
  ASSERT_EQ(manager.activities("Drive").size(), 1u);
  EXPECT_TRUE(manager.activities("Car").empty());

  manager.update(id, {R"({"speedMph":40})", after(30)});
  EXPECT_EQ(manager.activity(id)->content.state, R"({"speedMph":40})");
  // The update set the stale date 30 seconds ahead, so it has passed after 31. Being stale does
  // not end or remove the activity, which can still be looked up and ended below.
  clock.advance(31s);
  EXPECT_TRUE(manager.activity(id)->isStale(Date::now()));

  // No final content is given, so the activity keeps the state of its last update. It also stays
  // in the list as ended until the dismissal date, 60 seconds from here.
  manager.end(id, std::nullopt, activity::DismissalPolicy::after(after(60)));
  EXPECT_EQ(manager.activity(id)->state, activity::ActivityState::ended);
  EXPECT_EQ(manager.activity(id)->content.state, R"({"speedMph":40})");
  manager.update(id, {"{}", std::nullopt});  // an ended activity keeps its last content
  EXPECT_EQ(manager.activity(id)->content.state, R"({"speedMph":40})");
  // After 59 seconds the dismissal date is still one second away. Two more make 61, and the lookup
  // finds nothing.
  clock.advance(59s);
  EXPECT_TRUE(manager.activity(id).has_value());
  clock.advance(2s);
  EXPECT_FALSE(manager.activity(id).has_value());
}

TEST_F(StandIns, ActivitiesSwitchedOffRefuseRequestsAndImmediateDismissalRemovesAtOnce) {
  activity::ActivityManager manager;
  manager.setActivitiesEnabled(false);
  // Switching activities off makes request throw instead of returning an empty id, so a caller has
  // to be ready for ActivityError.
  EXPECT_THROW(manager.request("Drive", "{}", {"{}"}), activity::ActivityError);
  manager.setActivitiesEnabled(true);
  std::string id = manager.request("Drive", "{}", {"{}"});
  // Immediate dismissal takes the activity out of the list within this call, with no advance of
  // the clock, even though final content was passed along.
  manager.end(id, activity::ActivityContent{"{\"final\":true}"}, activity::DismissalPolicy::immediate());
  EXPECT_TRUE(manager.activities().empty());
}

TEST_F(StandIns, TheNumberOfRunningActivitiesIsCapped) {
  activity::ActivityManager manager;
  // None of these activities is ended, so they fill the cap exactly and the next request is the
  // first to be refused.
  for (std::size_t i = 0; i < activity::ActivityManager::maximumActive; ++i) manager.request("Drive", "{}", {"{}"});
  EXPECT_THROW(manager.request("Drive", "{}", {"{}"}), activity::ActivityError);
}

// --- Background refresh ---

TEST_F(StandIns, ARefreshRunsNoEarlierThanAskedAndOncePerSubmission) {
  background::RefreshScheduler scheduler;
  std::vector<std::shared_ptr<background::RefreshTask>> runs;
  // Each identifier has one handler. A second registration returns false and leaves the first in
  // place, as the run recorded further down shows.
  ASSERT_TRUE(scheduler.registerHandler("refresh", [&](auto task) { runs.push_back(task); }));
  EXPECT_FALSE(scheduler.registerHandler("refresh", [](auto) {}));
  // An identifier has to be registered before it is submitted; otherwise submit throws and
  // schedules nothing.
  EXPECT_THROW(scheduler.submit("other", after(10)), background::SchedulerError);

  scheduler.submit("refresh", after(900));
  scheduler.submit("refresh", after(1000));  // replaces the first
  // At 999 seconds the first date, 900, has long passed. That nothing ran shows the second
  // submission replaced the first rather than joining it.
  clock.advance(999s);
  EXPECT_TRUE(runs.empty());
  // The date itself counts as due: at exactly 1000 seconds the handler runs, before advance
  // returns. From then on the submission is no longer pending.
  clock.advance(1s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(scheduler.pending("refresh"));
  runs[0]->setTaskCompleted(true);
  // The first result stands: a second completion is ignored, so success stays true.
  runs[0]->setTaskCompleted(false);
  EXPECT_EQ(runs[0]->success(), true);
  // Nothing repeats by itself. A handler that wants another refresh has to submit one again.
  clock.advance(3600s);
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(StandIns, ARefreshStillRunningWhenItsTimeIsUpIsExpired) {
  background::RefreshScheduler scheduler;
  int expirations = 0;
  scheduler.registerHandler("refresh", [&](std::shared_ptr<background::RefreshTask> task) {
    // The handler returns without completing the task, so only the expiration handler can finish
    // it, and it does so with false.
    task->expirationHandler = [&, task] {
      ++expirations;
      task->setTaskCompleted(false);
    };
  });
  // The date is due already, yet the run happens only as the clock is advanced. By then the
  // submission is used up, so the task is fetched through lastRun.
  scheduler.submit("refresh", after(0));
  clock.advance(1s);
  auto run = scheduler.lastRun("refresh");
  ASSERT_NE(run, nullptr);
  EXPECT_FALSE(run->isCompleted());
  // The run began at or before the present time of the clock, so advancing by the whole runTime is
  // certain to reach its limit.
  clock.advance(background::RefreshScheduler::runTime);
  EXPECT_EQ(expirations, 1);
  EXPECT_EQ(run->success(), false);
}

// --- Location ---

location::Location fixAt(double latitude, double accuracy) {
  // The time stamp is left as it is, since the manager puts the delivery time in its place. The
  // longitude is the same for all fixes, so tests tell them apart by latitude or accuracy.
  location::Location fix;
  fix.coordinate = {latitude, 8.5};
  fix.horizontalAccuracy = accuracy;
  return fix;
}

TEST_F(StandIns, LocationNeedsPermissionAndDeliversTheTrackStampedWithTheDeliveryTime) {
  auto track = std::make_shared<location::RecordedTrack>(
      std::vector<location::RecordedTrack::Point>{{0s, fixAt(47.0, 5)}, {1s, fixAt(47.1, 6)}, {3s, fixAt(47.2, 7)}});
  location::LocationManager manager(track);
  std::vector<location::Location> fixes;
  int authorizationChanges = 0;
  manager.setDelegate({[&](const auto& list) { fixes.insert(fixes.end(), list.begin(), list.end()); },
                       [&] { ++authorizationChanges; }});
  EXPECT_EQ(manager.authorizationStatus(), location::Authorization::notDetermined);
  // Starting before permission is allowed and remembered: fixes begin once permission comes,
  // without a second call to start.
  manager.startUpdatingLocation();
  // These five seconds are longer than the whole track. They must not use it up, since the first
  // point is still expected after permission is granted.
  clock.advance(5s);
  EXPECT_TRUE(fixes.empty());  // not permitted yet

  manager.requestWhenInUseAuthorization();
  // Unlike the notification centre, the location manager answers on a later turn of the loop, so
  // the new status and the change callback are seen only after the loop has run.
  loop.runUntilIdle();
  EXPECT_EQ(manager.authorizationStatus(), location::Authorization::authorizedWhenInUse);
  EXPECT_EQ(authorizationChanges, 1);
  // The offsets of the track count from this moment: the point at 0s is stamped with the time of
  // the grant and the point at 1s one second later. The third, at 3s, is not due yet.
  const auto granted = clock.now();
  clock.advance(1s);
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[0].coordinate.latitude, 47.0);
  EXPECT_EQ(fixes[0].timestamp, granted);
  EXPECT_EQ(fixes[1].timestamp, granted + 1s);
  clock.advance(10s);
  ASSERT_EQ(fixes.size(), 3u);  // the track has run out: nothing is made up
  EXPECT_EQ(fixes[2].horizontalAccuracy, 7);
}

TEST_F(StandIns, WithdrawnPermissionOrStoppedUpdatesOrBackgroundWithoutPermissionDeliverNothing) {
  auto track = std::make_shared<location::RecordedTrack>(
      std::vector<location::RecordedTrack::Point>{{1s, fixAt(1, 5)}, {2s, fixAt(2, 5)}, {3s, fixAt(3, 5)}});
  location::LocationManager manager(track);
  int fixes = 0;
  // The counter goes up once for each delegate call, whatever the length of the list. The callback
  // for authorization changes is left empty, which the manager has to accept even though the
  // authorization changes below.
  manager.setDelegate({[&](const auto&) { ++fixes; }, {}});
  manager.setAuthorization(location::Authorization::authorizedWhenInUse);
  manager.startUpdatingLocation();
  // Permission for use in the foreground does not cover the background, so the point that comes
  // due in the next second is not delivered.
  manager.setInBackground(true);
  clock.advance(1s);
  EXPECT_EQ(fixes, 0);
  // Back in the foreground, fixes arrive again without another call to start.
  manager.setInBackground(false);
  clock.advance(1s);
  EXPECT_EQ(fixes, 1);
  // The track still has points left, so it is the withdrawn permission that keeps the count at 1
  // and not the end of the track.
  manager.setAuthorization(location::Authorization::denied);
  clock.advance(5s);
  EXPECT_EQ(fixes, 1);
}

TEST_F(StandIns, NoSourceMeansNoLocationService) {
  location::LocationManager manager(nullptr);
  // With no source there is nothing to permit: the request ends as restricted, which differs from
  // a person's refusal, denied.
  manager.requestWhenInUseAuthorization();
  loop.runUntilIdle();
  EXPECT_EQ(manager.authorizationStatus(), location::Authorization::restricted);
}

// A GPS daemon's address as a person writes it: a host, its port when given (2947 otherwise),
// an IPv6 address in brackets before a port; nothing without a host, with port 0 or a port that
// is no number, nor an option in its place.
TEST(GpsdAddress, IsAHostAndItsPortWhenGiven) {
  using Address = location::GpsdSource::Address;
  // An address with several colons and no brackets, such as ::1, is taken whole and gets the
  // default port. The number must be plain digits from 1 to 65535: 65536 is one too many, the
  // twenty-digit one must not wrap round to a valid port, and signs, blanks and trailing letters
  // are refused.
  const std::pair<std::string_view, std::optional<Address>> cases[] = {
      {"127.0.0.1", Address{"127.0.0.1", 2947}},
      {"127.0.0.1:2948", Address{"127.0.0.1", 2948}},
      {"gps.local:1", Address{"gps.local", 1}},
      {"localhost:65535", Address{"localhost", 65535}},
      {"[::1]:2950", Address{"::1", 2950}},
      {"[::1]", Address{"::1", 2947}},
      {"::1", Address{"::1", 2947}},
      {"", std::nullopt},
      {":2947", std::nullopt},
      {"[]:2947", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:99999999999999999999", std::nullopt},
      {"127.0.0.1:-5", std::nullopt},
      {"127.0.0.1:+5", std::nullopt},
      {"127.0.0.1:2947x", std::nullopt},
      {"127.0.0.1: 2947", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]2947", std::nullopt},
      {"[::1", std::nullopt},
      {"--dump", std::nullopt},
  };
  for (const auto& [text, address] : cases) EXPECT_EQ(location::GpsdSource::address(text), address) << text;
}

TEST_F(StandIns, GpsdReportsBecomeFixesOnlyWithAPosition) {
  auto fix = location::gpsdFix(
      R"({"class":"TPV","mode":3,"time":"2026-12-16T23:00:01.500Z","lat":47.5,"lon":8.25,"altHAE":410.5,)"
      R"("epv":6.5,"eph":4.2,"speed":13.4,"eps":0.3,"track":271.5,"epd":2.5})");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->coordinate, (location::Coordinate{47.5, 8.25}));
  EXPECT_EQ(fix->horizontalAccuracy, 4.2);
  EXPECT_EQ(fix->altitude, 410.5);
  EXPECT_EQ(fix->verticalAccuracy, 6.5);
  EXPECT_EQ(fix->speed, 13.4);
  EXPECT_EQ(fix->speedAccuracy, 0.3);
  EXPECT_EQ(fix->course, 271.5);
  EXPECT_EQ(fix->courseAccuracy, 2.5);
  // 2026-12-16 is day 20803 after 1970-01-01, which makes 1797379200 seconds. 23 hours and 1.5
  // seconds more give 1797462001.5, so the fraction of the report's time is kept.
  EXPECT_EQ(Date::from(fix->timestamp).since1970(), 1797462001.5);

  // Without eph the horizontal accuracy comes from epx and epy: the expected 5 is the larger of 3
  // and 5, not their combined length of about 5.83. The altitude fields are present but must be
  // ignored in mode 2. The value -1 marks what is not known.
  auto flat = location::gpsdFix(R"({"class":"TPV","mode":2,"lat":1,"lon":2,"epx":3,"epy":5,"alt":9,"epv":1})");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->horizontalAccuracy, 5);
  EXPECT_EQ(flat->verticalAccuracy, -1);  // a 2D fix has no altitude
  EXPECT_EQ(flat->speed, -1);
  EXPECT_EQ(flat->course, -1);

  // In order: mode 1 has no position, SKY is another class, the longitude is missing, latitude 91
  // is beyond the pole, the latitude is text, the line is not JSON, and the JSON is no object.
  // Each gives an empty result and not an exception, so one bad line need not end a stream.
  for (const char* line : {R"({"class":"TPV","mode":1,"lat":1,"lon":2})", R"({"class":"SKY","lat":1,"lon":2})",
                           R"({"class":"TPV","mode":3,"lat":1})", R"({"class":"TPV","mode":3,"lat":91,"lon":2})",
                           R"({"class":"TPV","mode":3,"lat":"1","lon":2})", "not json", "[]"})
    EXPECT_FALSE(location::gpsdFix(line)) << line;
}

TEST_F(StandIns, AReplayFileKeepsTheSpacingOfItsReports) {
  testing_support::TempFolder folder;
  auto path = folder.path() / "drive.jsonl";
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before loadReplay opens it. The VERSION line has no position and makes no point.
  std::ofstream(path) << R"({"class":"VERSION"})" "\n"
                      << R"({"class":"TPV","mode":2,"time":"2026-12-16T23:00:00Z","lat":1,"lon":2,"eph":5})" "\n"
                      << R"({"class":"TPV","mode":2,"time":"2026-12-16T23:00:02.5Z","lat":1.1,"lon":2,"eph":5})" "\n";
  auto track = location::loadReplay(path);
  ASSERT_EQ(track->points().size(), 2u);
  // Offsets count from the first fix: 23:00:02.5 less 23:00:00 is 2500 milliseconds.
  EXPECT_EQ(track->points()[1].at, 2500ms);
  // This line is valid JSON without a fix. A replay with no points is an error just as a missing
  // file is, so a caller never gets an empty track.
  std::ofstream(folder.path() / "empty.jsonl") << "{}\n";
  EXPECT_THROW(location::loadReplay(folder.path() / "empty.jsonl"), std::runtime_error);
  EXPECT_THROW(location::loadReplay(folder.path() / "missing.jsonl"), std::runtime_error);
}

// A GPS daemon on loopback: answers the first connection's watch request with `reports`, then
// keeps the connection open.
class FakeGpsd {
 public:
  // The accept is started before the thread, because io_.run() returns at once when it has nothing
  // to wait for. The acceptor is bound while the members are built, so port() is valid as soon as
  // the constructor is done.
  explicit FakeGpsd(std::string reports) : reports_(std::move(reports)) {
    acceptor_.listen();
    acceptor_.async_accept(socket_, [this](boost::system::error_code ec) {
      if (ec) return;
      // Nothing is sent until a whole line has arrived, so a client that does not ask gets no
      // reports. The line is not consumed and stays in request_ for the test to read.
      boost::asio::async_read_until(socket_, request_, '\n', [this](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        // The buffer only refers to reports_, which as a member outlives the write. The handler
        // does nothing, and the socket is a member too, so the connection stays open and the
        // client sees no end of stream.
        boost::asio::async_write(socket_, boost::asio::buffer(reports_), [](boost::system::error_code, std::size_t) {});
      });
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeGpsd() {
    // A client that never connects or never asks would leave run() waiting for good, so it is
    // stopped before the join. The join must come before the members go, as the thread uses them.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Call this only after reports have arrived: before that the daemon's thread may still be
  // filling request_.
  std::string request() {
    return {boost::asio::buffers_begin(request_.data()), boost::asio::buffers_end(request_.data())};
  }

 private:
  std::string reports_;
  boost::asio::io_context io_;
  // Port 0 lets the system choose a free port, which port() reads back, so tests running side by
  // side do not collide. The acceptor and the socket need io_, which therefore has to be declared
  // before them.
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  boost::asio::ip::tcp::socket socket_{io_};
  boost::asio::streambuf request_;
  std::thread thread_;
};

TEST_F(StandIns, AGpsDaemonIsAskedForJsonReportsAndItsFixesAreDelivered) {
  // The VERSION and SKY lines are passed over without ending the connection: the fix after SKY
  // must still arrive.
  FakeGpsd daemon(R"({"class":"VERSION","release":"3.25"})" "\n"
                  R"({"class":"TPV","mode":3,"lat":47.5,"lon":8.25,"eph":4})" "\n"
                  R"({"class":"SKY"})" "\n"
                  R"({"class":"TPV","mode":2,"lat":47.6,"lon":8.3,"eph":5})" "\n");
  location::LocationManager manager(std::make_shared<location::GpsdSource>("127.0.0.1", daemon.port()));
  std::vector<location::Location> fixes;
  manager.setDelegate({[&](const auto& list) { fixes.insert(fixes.end(), list.begin(), list.end()); }, {}});
  manager.setAuthorization(location::Authorization::authorizedWhenInUse);
  manager.startUpdatingLocation();
  // The reports come over a real socket from another thread, so advancing the virtual clock would
  // not bring them. The loop has to run until both are there.
  ASSERT_TRUE(loop.runUntil([&] { return fixes.size() == 2; }));
  EXPECT_EQ(fixes[0].coordinate, (location::Coordinate{47.5, 8.25}));
  EXPECT_EQ(fixes[1].horizontalAccuracy, 5);
  EXPECT_EQ(daemon.request(), "?WATCH={\"enable\":true,\"json\":true}\n");
  manager.stopUpdatingLocation();
}

// The clock counts nanoseconds since 1970 in 64 bits: from 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z. A report stamped outside that range is dropped, never
// stamped with a wrapped time.
TEST_F(StandIns, AGpsdReportWhoseTimeTheClockCannotHoldIsDropped) {
  struct Case {
    std::string time;
    std::optional<std::int64_t> nanoseconds;  // nullopt: dropped
  };
  // The largest count is 9223372036854775807. A fraction of .854775 gives a count ending in
  // 775000, which fits, while .854776 gives 776000, which is beyond 775807. The lower end mirrors
  // this: .145225 is the last microsecond that fits, and .145224 is one too early.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2262-04-11T23:47:16.854775Z", 9'223'372'036'854'775'000},
      {"2262-04-11T23:47:16.854776Z", std::nullopt},
      {"2263-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59.999999Z", std::nullopt},
      {"1677-09-21T00:12:43.145225Z", -9'223'372'036'854'775'000},
      {"1677-09-21T00:12:43.145224Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
  };
  // Each case's latitude is its index; a last fix without a time marks the end.
  std::string reports;
  for (std::size_t i = 0; i < cases.size(); ++i)
    reports += R"({"class":"TPV","mode":2,"lat":)" + std::to_string(i) + R"(,"lon":8,"time":")" + cases[i].time +
               "\"}\n";
  // The marker has no time, so the range check cannot drop it, and its latitude of -1 is not the
  // index of any case.
  reports += R"({"class":"TPV","mode":2,"lat":-1,"lon":8})" "\n";
  FakeGpsd daemon(reports);
  location::LocationManager manager(std::make_shared<location::GpsdSource>("127.0.0.1", daemon.port()));
  std::vector<location::Location> fixes;
  manager.setDelegate({[&](const auto& list) { fixes.insert(fixes.end(), list.begin(), list.end()); }, {}});
  manager.setAuthorization(location::Authorization::authorizedWhenInUse);
  manager.startUpdatingLocation();
  // Reports arrive in the order sent, so once the marker is last in the list each earlier report
  // has been either delivered or dropped. Waiting for a number of fixes could not show that a
  // report was dropped.
  ASSERT_TRUE(loop.runUntil([&] { return !fixes.empty() && fixes.back().coordinate.latitude == -1; }));
  manager.stopUpdatingLocation();

  std::map<std::size_t, std::int64_t> delivered;  // case -> timestamp in nanoseconds since 1970
  // The marker is left out before the cast, as a negative latitude cannot be turned into an
  // unsigned index.
  for (const auto& fix : fixes)
    if (fix.coordinate.latitude >= 0)
      delivered[static_cast<std::size_t>(fix.coordinate.latitude)] = fix.timestamp.time_since_epoch().count();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto found = delivered.find(i);
    if (cases[i].nanoseconds)
      EXPECT_TRUE(found != delivered.end() && found->second == *cases[i].nanoseconds) << cases[i].time;
    else
      EXPECT_EQ(found, delivered.end()) << cases[i].time;
  }
}

// A replay keeps the spacing of times the clock can hold; a fix whose time, or whose distance
// from the first, does not fit in the clock's count is dropped.
TEST_F(StandIns, AReplayDropsTheFixesWhoseOffsetTheClockCannotHold) {
  struct Case {
    std::vector<std::string> times;  // "" for a report without a time
    std::vector<std::pair<double, Duration>> points;  // latitude (the line's index), offset
  };
  const std::vector<Case> cases = {
      // 562 years after the first: the offset overflows; a later time is dropped as well.
      {{"1700-01-01T00:00:00Z", "2262-04-01T00:00:00Z", "1700-01-01T00:00:02.5Z", "2263-01-01T00:00:00Z", ""},
       {{0, 0s}, {2, 2500ms}, {4, 3500ms}}},
      // 584 years before the first: the offset overflows the other way.
      {{"2262-04-11T00:00:00Z", "1677-09-22T00:00:00Z", "2262-04-11T00:00:01Z"}, {{0, 0s}, {2, 1s}}},
      // Backwards within range: one second after the previous fix.
      {{"2262-04-11T00:00:00Z", "2200-01-01T00:00:00Z"}, {{0, 0s}, {1, 1s}}},
  };
  testing_support::TempFolder folder;
  for (const auto& c : cases) {
    auto path = folder.path() / "drive.jsonl";
    {
      // The inner block closes the file before loadReplay reads it. Opening it for writing also
      // empties it, so the cases can share one path.
      std::ofstream out(path);
      for (std::size_t i = 0; i < c.times.size(); ++i) {
        out << R"({"class":"TPV","mode":2,"lat":)" << i << R"(,"lon":2)";
        // An empty entry leaves the time field out altogether rather than writing an empty text.
        if (!c.times[i].empty()) out << R"(,"time":")" << c.times[i] << '"';
        out << "}\n";
      }
    }
    auto track = location::loadReplay(path);
    std::vector<std::pair<double, Duration>> points;
    // The latitude carries the line's index, so the comparison shows which reports were kept and
    // not just how many.
    for (const auto& point : track->points()) points.emplace_back(point.fix.coordinate.latitude, point.at);
    EXPECT_EQ(points, c.points) << c.times.front();
  }
}

// --- Opening links ---

TEST(OpenURL, WebLinksGoToTheBrowserOtherSchemesAreShownAndNonLinksAreRefused) {
  struct Case {
    std::string url;
    std::optional<bool> web;  // nullopt: refused
  };
  // Only http and https with a host count as web, in capitals or not. An https link without a host
  // is still accepted, but only shown. Refused are texts without a proper scheme, with a blank, a
  // line break or a null character, and those over maxLength. The length 11 keeps the null and the
  // y after it in the string.
  const std::vector<Case> cases = {
      {"https://connect.example/route/a|b", true},
      {"HTTP://127.0.0.1:8781/x", true},
      {"sms:+15550100&body=wake%20up", false},
      {"shortcuts://run-shortcut?name=Wake%20Car", false},
      {"geo:52.1,4.3", false},
      {"javascript:alert(1)", false},  // shown as text, never run
      {"https:no-authority", false},
      {"https:///path-only", false},
      {"", std::nullopt},
      {"connect.example/no-scheme", std::nullopt},
      {"1http://x", std::nullopt},
      {"https://a b", std::nullopt},
      {std::string("https://x\0y", 11), std::nullopt},
      {"https://x/\n", std::nullopt},
      {"https://x/" + std::string(URLOpener::maxLength, 'a'), std::nullopt},
  };
  URLOpener opener;
  std::vector<URLOpener::Request> heard;
  auto token = opener.onOpen([&](const URLOpener::Request& r) { heard.push_back(r); });
  std::size_t accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // open and classify must agree on each link. The ASSERT below makes sure that there is a
    // result before its web flag is read.
    EXPECT_EQ(opener.open(c.url), c.web.has_value());
    auto classified = URLOpener::classify(c.url);
    ASSERT_EQ(classified.has_value(), c.web.has_value());
    if (!c.web) continue;
    ++accepted;
    EXPECT_EQ(classified->web, *c.web);
    // The list grows only with accepted links, so after a refused one it still has its former
    // length.
    ASSERT_EQ(opener.requests().size(), accepted);
    EXPECT_EQ(opener.requests().back(), (URLOpener::Request{c.url, *c.web}));
  }
  EXPECT_EQ(heard.size(), accepted);
  opener.removeOnOpen(token);
  // This link is accepted too, but the removed callback must not hear of it, so heard keeps its
  // size.
  opener.open("geo:1,2");
  EXPECT_EQ(heard.size(), accepted);

  // Only the most recent links are kept.
  for (std::size_t i = 0; i < URLOpener::kept + 10; ++i) opener.open("tel:" + std::to_string(i));
  // The loop opens tel:0 up to tel:(kept + 9). With room for kept links, the earlier ones and the
  // first ten of these are pushed out, which leaves tel:10 at the front.
  ASSERT_EQ(opener.requests().size(), URLOpener::kept);
  EXPECT_EQ(opener.requests().front().url, "tel:10");
}

}  // namespace
}  // namespace platform
