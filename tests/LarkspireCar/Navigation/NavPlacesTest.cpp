// Places and their stored forms, the saved Home and Work places, and the routing-server
// settings: the identity text, the same-place tolerance, JSON decoding, and the client a
// server text gives.
#include "LarkspireCar/Navigation/NavPlace.h"
#include "LarkspireCar/Navigation/NavSettings.h"
#include "LarkspireCar/Navigation/SavedPlaces.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "LarkspireKit/Keychain.h"
#include "platform/Keychain.h"
#include "platform/net/HttpClient.h"
#include "support/FullDisk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace larkspire::car {
namespace {

// The subtitle takes no part in the identity. Whole numbers keep their ".0", small ones switch to
// an exponent, and negative zero keeps its sign, so 0.0 and -0.0 give different identities. Commas
// in a name are not escaped, so the text cannot simply be split on commas to get the parts back.
TEST(NavPlaceTest, TheIdentityIsLatitudeLongitudeAndNameInShortestDoubleText) {
  struct Case {
    double latitude, longitude;
    std::string name, id;
  };
  for (const Case& c : {Case{52.5, 13.0, "Office", "52.5,13.0,Office"},
                        Case{-33.865, 151.2094, "Quay", "-33.865,151.2094,Quay"},
                        Case{0.00001, 0, "A", "1e-05,0.0,A"}, Case{0.000015, -0.0, "B", "1.5e-05,-0.0,B"},
                        Case{45, -7.25, "Depot, Dock 2", "45.0,-7.25,Depot, Dock 2"}}) {
    EXPECT_EQ(NavPlace(c.name, "ignored", {c.latitude, c.longitude}).id(), c.id);
  }
}

// Latitude and longitude are compared separately, and each must differ by less than 0.00001:
// 0.000009 passes, 0.00001 does not, and 0.00002 in longitude fails although the latitudes are
// equal. Name and subtitle are ignored. NaN coordinates never match, not even each other.
TEST(NavPlaceTest, TheSamePlaceIsStrictlyWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lat1, lon1, lat2, lon2;
    bool same;
  };
  for (const Case& c : {Case{0.0, 0, 0.000009, 0, true}, Case{0.0, 0, 0.00001, 0, false},
                        Case{45.0, 7, 45.00001, 7, false}, Case{10, 20, 10.000004, 20.000004, true},
                        Case{10, 20, 10, 20.00002, false}, Case{nan, 0, nan, 0, false}}) {
    NavPlace a("A", "", {c.lat1, c.lon1}), b("B", "x", {c.lat2, c.lon2});
    EXPECT_EQ(a.isSamePlace(b), c.same) << c.lat1 << "," << c.lon1 << " / " << c.lat2 << "," << c.lon2;
    EXPECT_EQ(b.isSamePlace(a), c.same);
  }
}

TEST(NavPlaceTest, DecodingNeedsAllFourMembersOfTheRightTypes) {
  // Member order does not matter, unknown members are ignored, whole numbers are accepted as
  // coordinates and an empty subtitle is valid.
  const auto good = NavPlace::decodeOne(R"({"longitude":2.5,"extra":[1],"subtitle":"","latitude":1,"name":"N"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, NavPlace("N", "", {1, 2.5}));
  // In turn: a missing longitude, a null subtitle, a number as name, a text as latitude, an array
  // in place of the object, empty input and cut-off JSON. Each gives no place instead of a partly
  // filled one.
  for (const std::string bad :
       {R"({"name":"N","subtitle":"","latitude":1})", R"({"name":"N","subtitle":null,"latitude":1,"longitude":2})",
        R"({"name":5,"subtitle":"","latitude":1,"longitude":2})",
        R"({"name":"N","subtitle":"","latitude":"1","longitude":2})", R"(["N","",1,2])", "", "{"}) {
    EXPECT_FALSE(NavPlace::decodeOne(bad)) << bad;
  }
  const NavPlace round("Zoë \"quoted\"", "Line\nbreak", {-0.5, 179.999999});
  EXPECT_EQ(NavPlace::decodeOne(*NavPlace::encode(round)), round);
  // JSON has no form for NaN or infinity, so encoding gives nothing. In a list, one such place
  // makes the whole list fail, even beside a good one.
  EXPECT_FALSE(NavPlace::encode(NavPlace("X", "", {std::nan(""), 0})));
  EXPECT_FALSE(NavPlace::encode(std::vector<NavPlace>{round, NavPlace("X", "", {0, INFINITY})}));
}

TEST(NavPlaceTest, ASearchResultWithoutANameOrAddressStillMakesAPlace) {
  EXPECT_EQ(NavPlace::fromSearchResult(std::nullopt, std::nullopt, {1, 2}), NavPlace("Unnamed place", "", {1, 2}));
  EXPECT_EQ(NavPlace::fromSearchResult(std::string(), std::string("Addr"), {1, 2}), NavPlace("", "Addr", {1, 2}));
}

// Gives each test empty in-memory defaults and an empty keychain. The standard keychain and the
// public instance are shared by the whole process, so the fixture sets or saves them and puts them
// back afterwards.
class StoredSettingsTest : public ::testing::Test {
 protected:
  StoredSettingsTest() { platform::Keychain::setStandard(keychain.get()); }
  ~StoredSettingsTest() override {
    // The destructor body runs before the members are destroyed, so the shared pointer is cleared
    // while the keychain it points to still exists.
    platform::Keychain::setStandard(nullptr);
    ValhallaRoute::setPublicInstance(publicInstance);
  }
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  // Taken while the fixture is built, before a test body can change it, so the destructor can
  // restore the value found.
  std::string publicInstance = ValhallaRoute::publicInstance();
};

TEST_F(StoredSettingsTest, SavedPlacesOutliveALaunchAndABadEntryCountsAsNone) {
  const NavPlace work("Work", "2 Dock Road", {51.5, -0.1});
  {
    // The inner scope stands for one run of the app. The object made after it shares only the
    // stored defaults, so what it finds must have been written there.
    SavedPlaces places(*defaults);
    EXPECT_FALSE(places.place(SavedPlaces::Kind::home) || places.place(SavedPlaces::Kind::work));
    int notes = 0;
    places.observe([&] { ++notes; });
    places.set(work, SavedPlaces::Kind::work);
    places.set(work, SavedPlaces::Kind::work);
    EXPECT_EQ(notes, 1) << "an equal place notifies nobody";
    EXPECT_TRUE(defaults->data("nav.saved.work"));
  }
  // These bytes are not JSON. They go in before the next object is made, so that it meets a
  // damaged entry when it starts.
  defaults->setData("nav.saved.home", {'n', 'o', 'p', 'e'});
  SavedPlaces next(*defaults);
  EXPECT_EQ(next.work(), work);
  EXPECT_FALSE(next.home());
  EXPECT_TRUE(defaults->data("nav.saved.home")) << "the unreadable entry stays until replaced";
  // Clearing a place removes its entry even though the unreadable one never showed up as a place.
  next.set(std::nullopt, SavedPlaces::Kind::home);
  EXPECT_FALSE(defaults->contains("nav.saved.home"));
  // NaN cannot be encoded. The earlier Work entry is removed as well, so a later launch finds no
  // place instead of an outdated one.
  next.set(NavPlace("Bad", "", {NAN, 0}), SavedPlaces::Kind::work);
  EXPECT_TRUE(next.work()) << "kept in memory";
  EXPECT_FALSE(defaults->contains("nav.saved.work")) << "not storable: removed";
  EXPECT_EQ(SavedPlaces::kind("home"), SavedPlaces::Kind::home);
  EXPECT_FALSE(SavedPlaces::kind("Home"));
}

TEST_F(StoredSettingsTest, NothingStoredMeansTheDefaultServerWithVoiceAndNoToken) {
  // A text under the voice key must not be taken for a setting; voice then stays at its default,
  // on.
  defaults->set("nav.voice", "no");
  NavSettings settings(*defaults);
  EXPECT_EQ(settings.valhallaURL(), NavSettings::defaultURL());
  EXPECT_TRUE(settings.voiceEnabled()) << "only a stored Boolean counts";
  EXPECT_FALSE(settings.hasToken());
  ASSERT_TRUE(settings.client());
  EXPECT_EQ(settings.client()->baseURL(), NavSettings::defaultURL());
  EXPECT_TRUE(settings.client()->token.empty());
  EXPECT_FALSE(settings.usesPublicServer());
  EXPECT_FALSE(defaults->contains("nav.valhallaURL")) << "reading writes nothing";
  settings.setVoiceEnabled(false);
  // A second object over the same defaults shows that the switch was stored and not just held in
  // memory.
  EXPECT_FALSE(NavSettings(*defaults).voiceEnabled());
}

// On a full disk nothing shows as saved that was not: the place, the token and the voice stay
// as they were, each setter says why in the app's words, and a restart finds what was kept.
TEST(NavigationOnAFullDisk, SavesThatDidNotHappenSaySoAndChangeNothingKept) {
  testing_support::FullDisk disk;
  SKIP_WITHOUT_FULL_DISK(disk);
  // The keychain writes to the same small disk as the defaults, so the token runs out of room
  // along with the other settings.
  auto keychain = platform::Keychain::files(disk / "keychain");
  platform::Keychain::setStandard(keychain.get());
  const NavPlace home("Home", "1 Elm Street", {52.5, 13.4});
  const NavPlace elsewhere("Elsewhere", "9 Far Lane", {48.1, 11.5});
  {
    // The values to be protected are saved while there is still room. The file is opened again
    // after the disk is filled, so later checks start from what was really stored.
    auto defaults = platform::UserDefaults::file(disk / "defaults.json");
    SavedPlaces(*defaults).set(home, SavedPlaces::Kind::home);
    NavSettings(*defaults).setToken("old-token");
  }
  disk.fill();
  auto defaults = platform::UserDefaults::file(disk / "defaults.json");
  const std::string noRoom = "There is no room left on this computer's disk to save ";

  SavedPlaces places(*defaults);
  // The setters return a message when saving fails and std::nullopt when it works, as the calls
  // after makeRoom show.
  EXPECT_EQ(places.set(elsewhere, SavedPlaces::Kind::home), noRoom + "your Home place.");
  EXPECT_EQ(places.set(elsewhere, SavedPlaces::Kind::work), noRoom + "your Work place.");
  EXPECT_EQ(places.home()->name, "Home");
  EXPECT_FALSE(places.work());

  NavSettings settings(*defaults);
  EXPECT_EQ(settings.setToken("new-token"), noRoom + "the relay token.");
  EXPECT_TRUE(settings.hasToken());
  EXPECT_EQ(Keychain::get(NavSettings::tokenKey), "old-token") << "the old token stays in use";
  EXPECT_EQ(settings.setValhallaURL("https://relay.example.com"), noRoom + "the routing server's address.");
  EXPECT_EQ(settings.valhallaURL(), NavSettings::defaultURL()) << "an address that was not kept changes nothing";
  // Both address calls report the failure, but they differ in effect: setValhallaURL leaves the
  // current address in place, while useValhallaURL takes the new one for this run. Neither reaches
  // the disk, so the restart below is back at the default.
  EXPECT_EQ(settings.useValhallaURL("https://start.example.com"), noRoom + "the routing server's address.");
  EXPECT_EQ(settings.valhallaURL(), "https://start.example.com") << "one given at start serves this run";
  EXPECT_EQ(settings.setVoiceEnabled(false), noRoom + "the spoken directions setting.");
  EXPECT_TRUE(settings.voiceEnabled()) << "a switch that was not kept changes nothing";

  disk.makeRoom();
  auto restarted = platform::UserDefaults::file(disk / "defaults.json");
  EXPECT_EQ(SavedPlaces(*restarted).home()->name, "Home");
  EXPECT_EQ(NavSettings(*restarted).valhallaURL(), NavSettings::defaultURL());
  // The same objects are used again once there is room, so an earlier failure must not block a
  // later save.
  EXPECT_EQ(settings.setToken("new-token"), std::nullopt);
  EXPECT_EQ(Keychain::get(NavSettings::tokenKey), "new-token");
  EXPECT_EQ(places.set(elsewhere, SavedPlaces::Kind::work), std::nullopt);
  EXPECT_EQ(SavedPlaces(*platform::UserDefaults::file(disk / "defaults.json")).work()->name, "Elsewhere");
  // The keychain is local to this test, so the shared pointer has to be cleared before it goes out
  // of scope.
  platform::Keychain::setStandard(nullptr);
}

TEST_F(StoredSettingsTest, TheServerTextGivesAClientAndTheTokenNeverGoesToThePublicServer) {
  ValhallaRoute::setPublicInstance("https://valhalla.example.org");
  NavSettings settings(*defaults);
  settings.setToken("  relay-secret \n");
  EXPECT_TRUE(settings.hasToken());
  EXPECT_EQ(Keychain::get(NavSettings::tokenKey), "relay-secret");
  struct Case {
    std::string text;
    std::optional<std::string> base;  // none: no client
    std::string token;
    bool publicServer;
  };
  // Surrounding spaces and trailing slashes are dropped and the scheme is put in lower case, while
  // the host keeps its spelling. The public server is recognised by host alone, ignoring case,
  // port, scheme and a final dot. That is why the ftp row counts as public although it yields no
  // client, and why the public rows carry an empty token.
  const std::vector<Case> cases{
      {"  https://relay.example.com/// ", "https://relay.example.com", "relay-secret", false},
      {"HTTPS://relay.example.com:8443/valhalla", "https://relay.example.com:8443/valhalla", "relay-secret", false},
      {"http://VALHALLA.Example.org:8002", "http://VALHALLA.Example.org:8002", "", true},
      {"https://valhalla.example.org./", "https://valhalla.example.org.", "", true},
      {"ftp://valhalla.example.org", std::nullopt, "", true},
      {"relay.example.com", std::nullopt, "", false},
      {"///", std::nullopt, "", false},
      {"", std::nullopt, "", false},
      {"https://", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    settings.setValhallaURL(c.text);
    auto client = settings.client();
    // This must be an ASSERT: the lines below read both optionals after checking only the client.
    ASSERT_EQ(client.has_value(), c.base.has_value());
    EXPECT_EQ(settings.isConfigured(), c.base.has_value());
    EXPECT_EQ(settings.usesPublicServer(), c.publicServer);
    if (!client) continue;
    EXPECT_EQ(client->baseURL(), *c.base);
    EXPECT_EQ(client->token, c.token);
    const auto request = client->request({1, 2}, std::nullopt, {3, 4});
    // The token is followed through to the request: the header is there exactly when the client
    // holds a token.
    EXPECT_EQ(request.headers.get("Authorization").has_value(), !c.token.empty());
  }
  // A public instance replaced at run time is honoured at once.
  settings.setValhallaURL("https://relay.example.com");
  // The same address turns public without the settings being touched, so the comparison has to
  // happen when a client is made. A remembered answer would still hand out the token.
  ValhallaRoute::setPublicInstance("https://relay.example.com");
  EXPECT_TRUE(settings.client()->token.empty());
  // Only white space is trimmed to nothing, which removes the stored token instead of saving an
  // empty one.
  settings.setToken(" \n");
  EXPECT_FALSE(settings.hasToken());
  EXPECT_FALSE(Keychain::get(NavSettings::tokenKey));
}

}  // namespace
}  // namespace larkspire::car
