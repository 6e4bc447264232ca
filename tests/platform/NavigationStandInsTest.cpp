// The stand-ins navigation stands on: one location source shared by several managers, fix age,
// the background activity session, the speech synthesizer and audio session, and place search
// against a loopback geocoder.
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationSources.h"
#include "platform/search/LocalSearch.h"
#include "platform/speech/SpeechSynthesizer.h"

#include "fakes/FakeGeocoder.h"
#include "support/HostileReplies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Members are built in this order and destroyed in reverse: the clock has to exist before
// ScopedClock takes a reference to it, and must outlive it.
class NavigationStandIns : public ::testing::Test {
 protected:
  MainLoop loop;
  VirtualClock clock;
  ScopedClock scoped{clock};
};

// Longitude and accuracy are the same for each fix, so the latitude alone tells a test which fix
// it received. The timestamp is left as it is by default; a test that cares about age sets it.
location::Location fixAt(double latitude) {
  location::Location fix;
  fix.coordinate = {latitude, 8.5};
  fix.horizontalAccuracy = 5;
  return fix;
}

TEST_F(NavigationStandIns, ManagersSharingOneTrackNeitherStealNorRestartEachOthersFixes) {
  std::vector<location::RecordedTrack::Point> points;
  // Point i comes i seconds into the track and has latitude i, so a list of latitudes reads as a
  // list of delivery times.
  for (int i = 0; i < 6; ++i) points.push_back({std::chrono::seconds(i), fixAt(i)});
  location::SharedSource shared(std::make_shared<location::RecordedTrack>(points));
  location::LocationManager a(shared.tap(), location::Authorization::authorizedWhenInUse);
  location::LocationManager b(shared.tap(), location::Authorization::authorizedWhenInUse);
  std::vector<double> seenA, seenB;
  a.setDelegate({[&](const auto& fixes) { seenA.push_back(fixes.back().coordinate.latitude); }, {}});
  b.setDelegate({[&](const auto& fixes) { seenB.push_back(fixes.back().coordinate.latitude); }, {}});
  a.setAuthorization(location::Authorization::authorizedWhenInUse);
  b.setAuthorization(location::Authorization::authorizedWhenInUse);

  a.startUpdatingLocation();
  // At 1.5 s only a has been listening and holds 0 and 1. By 2.5 s both have received 2; then a
  // stops, and by 4.5 s b alone has added 3 and 4. Had b restarted the track, its list would begin
  // with 0.
  clock.advance(1500ms);
  b.startUpdatingLocation();  // joins the running track; it does not start over
  clock.advance(1s);
  a.stopUpdatingLocation();  // b keeps its place in the track
  clock.advance(2s);
  EXPECT_THAT(seenA, ElementsAre(0, 1, 2));
  EXPECT_THAT(seenB, ElementsAre(2, 3, 4));
  b.stopUpdatingLocation();
  // The source runs as long as one manager still listens: a's stop left it running for b, and b's
  // stop ends it.
  EXPECT_FALSE(shared.isRunning());
  EXPECT_EQ(location::SharedSource(nullptr).tap(), nullptr);
}

// The limit itself is excluded on both sides: with 30s, an offset of -29s is fresh while -30s and
// 30s are not. A stamp slightly ahead of the clock, such as 5s, still counts as fresh, but one a
// year ahead does not.
TEST_F(NavigationStandIns, AFixIsFreshOnlyWithinTheLimitOnEitherSideOfTheClock) {
  struct Case {
    Duration offset;  // from now to the fix's stamp
    bool fresh;
  };
  for (const Case& c : {Case{-29s, true}, Case{-30s, false}, Case{0s, true}, Case{5s, true}, Case{30s, false},
                        Case{std::chrono::hours(24 * 365), false}}) {
    auto fix = fixAt(1);
    // The offset is converted to the system clock's own unit, because adding a finer duration
    // would give a time point that does not convert implicitly to the stamp's type.
    fix.timestamp = clock.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.offset);
    EXPECT_EQ(location::isFresh(fix, 30s), c.fresh) << c.offset.count();
  }
}

TEST_F(NavigationStandIns, ABackgroundSessionCountsUntilInvalidatedOrDropped) {
  // The count is shared by the whole process, so the test compares against what it finds rather
  // than against zero.
  const int before = location::BackgroundActivitySession::active();
  auto one = location::BackgroundActivitySession::make();
  {
    auto two = location::BackgroundActivitySession::make();
    EXPECT_EQ(location::BackgroundActivitySession::active(), before + 2);
  }
  one->invalidate();
  // A second invalidate must not count down again. The count goes from before + 2 to before + 1
  // when the inner session is dropped, then to before; counting twice would end at before - 1.
  one->invalidate();
  EXPECT_FALSE(one->isValid());
  EXPECT_EQ(location::BackgroundActivitySession::active(), before);
}

TEST_F(NavigationStandIns, UtterancesAreSpokenOneAfterAnotherAndEachFinishIsTold) {
  speech::SpeechSynthesizer synthesizer;
  std::vector<std::string> finished;
  synthesizer.setDelegate({[&](const speech::Utterance& u) { finished.push_back(u.text); }});
  synthesizer.speak({.text = "In a quarter mile, turn left.", .voiceLanguage = "en-US"});
  synthesizer.speak({.text = "Turn left."});
  EXPECT_TRUE(synthesizer.isSpeaking());
  // Moving the clock by exactly the first text's estimate finishes that utterance and no other,
  // which shows that the second waits in a queue instead of starting alongside.
  clock.advance(speech::SpeechSynthesizer::estimatedDuration("In a quarter mile, turn left."));
  EXPECT_THAT(finished, ElementsAre("In a quarter mile, turn left."));
  EXPECT_TRUE(synthesizer.isSpeaking()) << "the second is under way";
  clock.advance(5s);
  EXPECT_THAT(finished, ElementsAre("In a quarter mile, turn left.", "Turn left."));
  EXPECT_FALSE(synthesizer.isSpeaking());
  EXPECT_EQ(synthesizer.history().size(), 2u);
}

// An output that finishes when told, as a page does once the browser has spoken.
struct HeldOutput final : speech::SpeechOutput {
  // Keeps only the latest callback, so a second utterance handed over before the first was
  // finished would overwrite it. The bar between text and language makes a missing language
  // visible, as in "Turn right.|".
  void speak(const speech::Utterance& u, std::function<void()> done) override {
    heard.push_back(u.text + "|" + u.voiceLanguage);
    finish = std::move(done);
  }
  std::vector<std::string> heard;
  std::function<void()> finish;
};

TEST_F(NavigationStandIns, AnOutputDecidesWhenAnUtteranceHasBeenSaid) {
  auto output = std::make_shared<HeldOutput>();
  // The output is set on the class, not on one synthesizer, so it has to be taken away again at
  // the end or later tests would speak through it.
  speech::SpeechSynthesizer::setOutput(output);
  speech::SpeechSynthesizer synthesizer;
  int finished = 0;
  synthesizer.setDelegate({[&](const speech::Utterance&) { ++finished; }});
  synthesizer.speak({.text = "Rerouting", .voiceLanguage = "en-US"});
  synthesizer.speak({.text = "Turn right."});
  // With an output in place the estimated duration no longer ends an utterance: a whole minute
  // passes, nothing finishes and the second text is not handed over.
  clock.advance(1min);
  EXPECT_EQ(finished, 0);
  EXPECT_THAT(output->heard, ElementsAre("Rerouting|en-US"));
  output->finish();
  // Lets the loop carry out whatever the finish callback left for it before the results are
  // checked.
  loop.runUntilIdle();
  EXPECT_EQ(finished, 1);
  EXPECT_THAT(output->heard, ElementsAre("Rerouting|en-US", "Turn right.|"));
  speech::SpeechSynthesizer::setOutput(nullptr);
}

TEST_F(NavigationStandIns, TheAudioSessionRecordsWhatItWasAsked) {
  speech::AudioSession session;
  // Options are recorded by name after category and mode, the long interrupt option in a shortened
  // form. The second argument of setActive shows up as "notifyOthers".
  session.setCategory(speech::AudioSession::Category::playback, speech::AudioSession::Mode::voicePrompt,
                      {.duckOthers = true, .interruptSpokenAudioAndMixWithOthers = true});
  session.setActive(true);
  session.setActive(false, true);
  EXPECT_THAT(session.calls(), ElementsAre("category playback voicePrompt duckOthers interruptSpokenAudio", "active",
                                           "inactive notifyOthers"));
}

class PlaceSearch : public ::testing::Test {
 protected:
  // Runs one search to its end on the real clock.
  std::vector<search::MapItem> run(search::LocalSearch& backend, search::Request request,
                                   std::optional<search::SearchError>* failure = nullptr) {
    // The task holds these through shared pointers, so they stay valid for it even if this
    // function returns first. The backend is captured by reference and has to outlive the task.
    auto result = std::make_shared<std::optional<std::vector<search::MapItem>>>();
    auto error = std::make_shared<std::optional<search::SearchError>>();
    auto done = std::make_shared<bool>(false);
    Task::spawn([&backend, request, result, error, done]() -> Async<void> {
      try {
        *result = co_await backend.start(request);
      } catch (const search::SearchError& e) {
        *error = e;
      }
      *done = true;
    });
    // Both a result and a SearchError lead to done being set; an exception of another type would
    // leave it false.
    EXPECT_TRUE(loop.runUntil([&] { return *done; }));
    // Copied on success too, so an error from an earlier search is cleared. After a failure the
    // returned list is empty.
    if (failure) *failure = *error;
    return result->value_or(std::vector<search::MapItem>{});
  }
  MainLoop loop;
  fakes::FakeGeocoder geocoder;
};

TEST_F(PlaceSearch, TheQueryIsEncodedCappedAndTheRegionBecomesAViewBox) {
  search::NominatimSearch backend(geocoder.baseURL() + "/");
  // The characters & ? / # would split or end the URL's query if sent as they are. With 13
  // characters of text, 400 x's and a final é, the query is long enough to be cut to
  // maxQueryBytes.
  search::Request request{.naturalLanguageQuery = "cafe & bar?/#" + std::string(400, 'x') + "é"};
  request.region = search::Region{{37.5, -122.25}, 80'000, 80'000};
  run(backend, request);
  ASSERT_EQ(geocoder.requests().size(), 1u);
  const auto target = geocoder.requests()[0].target;
  EXPECT_THAT(target, HasSubstr("/search?format=jsonv2&limit=12&q=cafe%20%26%20bar%3F%2F%23xxx"));
  // The west edge comes first. Half of 80 km is 40 km, and at latitude 37.5 a degree of longitude
  // is about 88 km, so the edge lies about 0.45 degrees west of -122.25, near -122.70.
  EXPECT_THAT(target, HasSubstr("&viewbox=-122.70"));
  EXPECT_EQ(geocoder.queries()[0].size(), search::NominatimSearch::maxQueryBytes);
  EXPECT_EQ(geocoder.requests()[0].header("User-Agent"), "larkspire-car");
}

TEST_F(PlaceSearch, RepliesGiveAtMostTwelveUsableItems) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t items;
  };
  std::string many = "[";
  // Twenty valid places, with a comma before each but the first. The parser applies the limit of
  // twelve itself, so a server that ignores the limit in the request cannot exceed it.
  for (int i = 0; i < 20; ++i) many += std::string(i ? "," : "") + R"({"lat":"1.5","lon":"2","name":"P"})";
  many += "]";
  // In the second case only the third place survives: "x" is no number, 95 is beyond the highest
  // latitude of 90, and the last has no latitude. Coordinates may be JSON numbers or strings, and
  // an empty name does not disqualify a place.
  const std::vector<Case> cases{
      {"twenty", many, 12},
      {"bad coordinates skipped",
       R"([{"lat":"x","lon":"2"},{"lat":"95","lon":"2"},{"lat":1,"lon":2,"name":""},{"lon":3}])", 1},
      {"empty", "[]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::NominatimSearch::parse(c.body).size(), c.items);
  }
  // With an empty name, the first part of the display name becomes the name and the next three the
  // short address, which leaves out 94133.
  const auto items = search::NominatimSearch::parse(
      R"([{"lat":"37.79","lon":"-122.39","name":"","display_name":"Pier 39, Embarcadero, San Francisco, California, 94133"}])");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Pier 39");
  EXPECT_EQ(items[0].shortAddress, "Embarcadero, San Francisco, California");
  // Valid JSON that is not an array is an error, unlike an empty array, which simply means no
  // places.
  EXPECT_THROW(search::NominatimSearch::parse(R"({"error":"x"})"), search::SearchError);
  EXPECT_THROW(search::NominatimSearch::parse("<html>"), search::SearchError);
}

// A place is named by its "name", else by the first part of its display name; a place neither
// names has no name, never an empty one.
TEST_F(PlaceSearch, APlaceWithoutANameHasNoneNeverAnEmptyOne) {
  struct Case {
    std::string item;
    std::optional<std::string> name;
  };
  // Only the first part of the display name is considered: ", Embarcadero" starts with an empty
  // part, so the place has no name rather than "Embarcadero".
  const std::vector<Case> cases{
      {R"("name":"Pier 39","display_name":"Pier 39, Embarcadero")", "Pier 39"},
      {R"("name":"","display_name":"Pier 39, Embarcadero")", "Pier 39"},
      {R"("name":"","display_name":", Embarcadero")", std::nullopt},
      {R"("display_name":",")", std::nullopt},
      {R"("display_name":"")", std::nullopt},
      {R"("name":"")", std::nullopt},
  };
  for (const auto& c : cases) {
    // The fragment is spliced in after valid coordinates, so the place itself is kept in each case
    // and only its name varies.
    const auto items = search::NominatimSearch::parse(R"([{"lat":"1","lon":"2",)" + c.item + "}]");
    ASSERT_EQ(items.size(), 1u) << c.item;
    EXPECT_EQ(items[0].name, c.name) << c.item;
  }
}

TEST_F(PlaceSearch, AHouseNumberIsWrittenWithItsStreet) {
  struct Case {
    std::string name, display;
    std::string itemName, shortAddress;
  };
  // A number joined to its street counts as one of the three address parts, and "12B" is joined as
  // well. In the last case 80331 follows the street and stays a part of its own, not "80331
  // Berlin".
  const Case cases[] = {
      {"Penn State Health", "Penn State Health, 500, University Drive, Hershey, Dauphin County, Pennsylvania",
       "Penn State Health", "500 University Drive, Hershey, Dauphin County"},
      {"", "501, North 3rd Street, Midtown, Harrisburg, Dauphin County, Pennsylvania, 17101, United States",
       "501 North 3rd Street", "Midtown, Harrisburg, Dauphin County"},
      {"Cafe", "Cafe, 12B, Mint Street, San Francisco, California, 94103", "Cafe", "12B Mint Street, San Francisco, California"},
      {"", "Harrisburg, Dauphin County, Pennsylvania, 17101, United States", "Harrisburg",
       "Dauphin County, Pennsylvania, 17101"},
      {"Depot", "Depot, Route 9, 80331, Berlin", "Depot", "Route 9, 80331, Berlin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // Pairs that start with a string become a JSON object, and json::array keeps the outer level a
    // list. Building the reply this way leaves quoting to the library.
    nlohmann::json reply = nlohmann::json::array(
        {{{"lat", "40.26"}, {"lon", "-76.88"}, {"name", c.name}, {"display_name", c.display}}});
    const auto items = search::NominatimSearch::parse(reply.dump());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, c.itemName);
    EXPECT_EQ(items[0].shortAddress, c.shortAddress);
  }
}

TEST_F(PlaceSearch, FailuresAreSearchErrorsAndAMissingGeocoderSaysSo) {
  std::optional<search::SearchError> failure;
  // An empty base URL means no geocoder is set up, which has its own error kind so that callers
  // can tell it from a search that went wrong.
  search::NominatimSearch none("");
  run(none, {.naturalLanguageQuery = "x"}, &failure);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), search::SearchError::Kind::notConfigured);

  search::NominatimSearch backend(geocoder.baseURL());
  // The second reply has a successful status but is 2 MiB of opening brackets, never closed; it
  // must end as an ordinary failure, just like the status 500.
  for (auto reply : {fakes::Reply::text(500, "boom"), fakes::Reply::text(200, std::string(2 << 20, '['))}) {
    geocoder.serve(reply);
    failure.reset();
    EXPECT_TRUE(run(backend, {.naturalLanguageQuery = "x"}, &failure).empty());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), search::SearchError::Kind::failed);
  }
}

TEST_F(PlaceSearch, AGeocoderThatTricklesOrSaysNothingIsGivenUpOnAndAnUnreadableReplyToldPlainly) {
  namespace hostile = testing_support::hostile;
  // Unlike the other searches here, this one runs on virtual time, so the timeouts pass without
  // real waiting.
  VirtualClock clock;
  ScopedClock scoped(clock);
  search::NominatimSearch backend(geocoder.baseURL());
  // Host and port without the scheme, the form in which the timeout message names the server.
  const std::string where = geocoder.baseURL().substr(std::string("http://").size());
  struct Case {
    const char* what;
    fakes::Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {"a reply that trickles", hostile::trickle(), "The request to " + where + " timed out."},
      {"silence", hostile::silence(), "The request to " + where + " timed out."},
      {"a reply neither JSON nor UTF-8", hostile::notUtf8(), "The geocoder sent a reply this app can't read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    geocoder.serve(c.reply);
    std::optional<search::SearchError> failure;
    bool done = false;
    // Spawned by hand instead of through run(), which drives only the loop: here the virtual clock
    // has to move along with it for a timeout to come due.
    Task::spawn([&]() -> Async<void> {
      try {
        co_await backend.start({.naturalLanguageQuery = "x"});
      } catch (const search::SearchError& e) {
        failure = e;
      }
      done = true;
    });
    ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return done; }, 20s));
    ASSERT_TRUE(failure);
    // The expected text is a std::string, so the characters are compared and not two pointers.
    EXPECT_EQ(failure->what(), c.text);
  }
}

}  // namespace
}  // namespace platform
