// The "Navigation" sheet driven as a person would: saving URLs and tokens, the relay and public
// server buttons with the confirmation, the voice switch and clearing the recent places.
#include "LarkspireCar/Navigation/NavServerSettings.h"

#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/Text.h"
#include "platform/Keychain.h"
#include "platform/ui/TestHost.h"
#include "support/FullDisk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real sheet in a test host over in-memory storage. Tests act through labels on the sheet
// and then check both what it shows and what the settings hold.
class NavServerSettingsTest : public ::testing::Test {
 protected:
  NavServerSettingsTest() {
    platform::Keychain::setStandard(keychain.get());
    ValhallaRoute::setPublicInstance("https://valhalla.example.org");
  }
  ~NavServerSettingsTest() override {
    // The sheet was given references to the session and the settings, so the host goes first, then
    // the session, and the process-wide values are reset last.
    host.reset();
    session.reset();
    platform::Keychain::setStandard(nullptr);
    ValhallaRoute::setPublicInstance(publicInstance);
  }
  // Kept apart from the constructor so that a test can store an address or recent places first and
  // have the controller and sheet start from them.
  void open() {
    session = std::make_unique<NavigationController>(
        NavigationController::Dependencies{.settings = settings, .manager = manager, .defaults = *defaults});
    host = std::make_unique<ui::TestHost>(loop, ui::make<NavServerSettingsSheet>(settings, *session));
    host->pump();
  }
  std::string relayButton() const {
    // Built from the default address, so the expected label follows that address if it changes.
    return "Use my relay (" + URL::parse(NavSettings::defaultURL())->host() + ")";
  }

  std::string publicInstance = ValhallaRoute::publicInstance();
  ui::TestLoop loop;
  // Members are initialised in the order written, and the settings are built from these defaults,
  // so the defaults must stay above them.
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  NavSettings settings{*defaults};
  platform::location::LocationManager manager{nullptr};
  std::unique_ptr<NavigationController> session;
  std::unique_ptr<ui::TestHost> host;
};

TEST_F(NavServerSettingsTest, SavingStoresTheTrimmedURLAndTheTokenAndSaysWhetherItIsUsable) {
  open();
  EXPECT_THAT(host->outline(), HasSubstr("Routing server"));
  EXPECT_THAT(host->outline(), HasSubstr("never sent to the public server"));
  EXPECT_FALSE(host->has(relayButton())) << "the field holds the default server";
  EXPECT_TRUE(host->has("Relay token"));

  struct Case {
    std::string url, token, note;
    bool tokenStored;
  };
  // The rows share one sheet and build on each other. The empty token in the second row is not
  // typed, and the token from the first stays stored, so an untouched field does not erase it. The
  // blanks in the last row do erase it. An unusable address does not stop the rest of the save.
  for (const Case& c : {Case{"  https://relay.example.com/ \n", "  secret ", "Saved", true},
                        Case{"", "", "That URL is not usable", true},
                        Case{"not a url", "another", "That URL is not usable", true},
                        Case{"http://127.0.0.1:8002", "   ", "Saved", false}}) {
    SCOPED_TRACE(c.url);
    // The address field is found by the default address in each row, even after other text was
    // entered. The token field's label depends on whether a token is stored, so the next line has
    // to choose.
    host->type(NavSettings::defaultURL(), c.url);
    if (!c.token.empty()) host->type(settings.hasToken() ? "Relay token (saved)" : "Relay token", c.token);
    host->tap("Save");
    // The text is stored even when it is unusable; the note is the only warning. Just the ends are
    // trimmed, so the first row keeps its final slash.
    EXPECT_EQ(settings.valhallaURL(), text::trimSpacesAndLineBreaks(c.url));
    EXPECT_TRUE(host->has(c.note));
    EXPECT_EQ(settings.hasToken(), c.tokenStored);
    EXPECT_EQ(host->has("Forget token"), c.tokenStored);
    EXPECT_TRUE(host->has(c.tokenStored ? "Relay token (saved)" : "Relay token"));
  }
  EXPECT_EQ(Keychain::get(NavSettings::tokenKey), std::nullopt);
}

TEST_F(NavServerSettingsTest, TheRelayAndPublicButtonsSwitchServersAndTheConfirmationCanBeCancelled) {
  // Set before opening, because the relay button is missing while the default server is in use.
  settings.setValhallaURL("https://elsewhere.example.com");
  open();
  ASSERT_TRUE(host->has(relayButton()));
  host->tap(relayButton());
  EXPECT_EQ(settings.valhallaURL(), NavSettings::defaultURL());
  EXPECT_TRUE(host->has("Saved. The relay needs its token."));
  EXPECT_FALSE(host->has(relayButton()));

  host->tap("Use the public OSM server\u2026");
  ASSERT_TRUE(host->has("Route with the public OSM server?"));
  // Cancelling must leave both the address and the note of the previous action untouched.
  host->tap("Cancel");
  EXPECT_EQ(settings.valhallaURL(), NavSettings::defaultURL());
  EXPECT_TRUE(host->has("Saved. The relay needs its token.")) << "the note stays";

  // Stored directly, not through the sheet, so that the switch to the public server happens with a
  // token present. The checks below then show that it is kept but left out of the client.
  settings.setToken("secret");
  host->tap("Use the public OSM server\u2026");
  host->tap("Use the public server");
  EXPECT_EQ(settings.valhallaURL(), "https://valhalla.example.org");
  EXPECT_TRUE(settings.usesPublicServer());
  EXPECT_TRUE(host->has("Using the public server"));
  EXPECT_FALSE(host->has("Use the public OSM server\u2026"));
  EXPECT_TRUE(host->has(relayButton()));
  EXPECT_TRUE(host->has("Forget token")) << "the token stays stored, and unsent";
  EXPECT_TRUE(settings.client()->token.empty());

  host->tap("Forget token");
  EXPECT_FALSE(settings.hasToken());
  EXPECT_FALSE(host->has("Forget token"));
}

TEST_F(NavServerSettingsTest, VoiceSwitchAndClearingRecents) {
  const std::string recents = R"([{"name":"Cafe","subtitle":"","latitude":1,"longitude":2}])";
  // Placed before open(), so that the controller finds a recent place and the sheet has something
  // to clear.
  defaults->setData("nav.recents", {recents.begin(), recents.end()});
  open();
  host->toggle("Spoken directions");
  EXPECT_FALSE(settings.voiceEnabled());
  EXPECT_EQ(defaults->boolean("nav.voice"), false);
  ASSERT_TRUE(host->has("Clear recent places"));
  host->tap("Clear recent places");
  EXPECT_TRUE(session->recents().empty());
  // Clearing removes the stored entry as well as the list in memory, so the place cannot return at
  // the next start.
  EXPECT_FALSE(defaults->contains("nav.recents"));
  EXPECT_FALSE(host->has("Clear recent places"));
  EXPECT_THAT(host->outline(), HasSubstr("Navigation"));
}

// The note of the last Save, relay or public-server action stays through "Forget token" and the
// "Spoken directions" switch, and goes only when one of those three replaces it.
TEST_F(NavServerSettingsTest, TheNoteStaysThroughForgettingTheTokenAndTheVoiceSwitch) {
  open();
  // An unusable address gives a note that is easy to tell from the others. It also differs from
  // the default, which makes the relay button available for the last step.
  host->type(NavSettings::defaultURL(), "not a url");
  host->type("Relay token", "secret");
  host->tap("Save");
  ASSERT_TRUE(host->has("That URL is not usable"));
  host->toggle("Spoken directions");
  EXPECT_FALSE(settings.voiceEnabled());
  EXPECT_TRUE(host->has("That URL is not usable")) << "after the voice switch";
  host->toggle("Spoken directions");
  EXPECT_TRUE(settings.voiceEnabled());
  host->tap("Forget token");
  EXPECT_FALSE(settings.hasToken());
  EXPECT_TRUE(host->has("That URL is not usable")) << "after Forget token";
  host->tap(relayButton());
  EXPECT_TRUE(host->has("Saved. The relay needs its token."));
  EXPECT_FALSE(host->has("That URL is not usable"));
}

// On a full disk the sheet's server buttons change nothing: the server in use and the field stay
// as they were, and the note says why.
TEST(NavServerSettingsOnAFullDisk, AServerThatWasNotKeptChangesNothingAndTheSheetSaysWhy) {
  testing_support::FullDisk disk;
  SKIP_WITHOUT_FULL_DISK(disk);
  // Only the defaults live on the full disk here. The keychain stays in memory, so the failures
  // come from the address and the voice switch.
  auto keychain = platform::Keychain::inMemory();
  platform::Keychain::setStandard(keychain.get());
  const std::string publicInstance = ValhallaRoute::publicInstance();
  ValhallaRoute::setPublicInstance("https://valhalla.example.org");
  {
    // An address other than the default is saved while there is room, so that "kept" can be told
    // apart from "fell back to the default".
    auto defaults = platform::UserDefaults::file(disk / "defaults.json");
    NavSettings(*defaults).setValhallaURL("https://kept.example.com");
  }
  disk.fill();
  auto defaults = platform::UserDefaults::file(disk / "defaults.json");
  NavSettings settings(*defaults);
  platform::location::LocationManager manager{nullptr};
  ui::TestLoop loop;
  {
    // The host is declared after the session and so is destroyed before it, and both are gone
    // before the process-wide values are put back below.
    NavigationController session({.settings = settings, .manager = manager, .defaults = *defaults});
    ui::TestHost host(loop, ui::make<NavServerSettingsSheet>(settings, session));
    host.pump();
    const std::string unkept = "There is no room left on this computer's disk to save the routing server's address.";
    host.type(NavSettings::defaultURL(), "https://typed.example.com");
    host.tap("Save");
    EXPECT_EQ(settings.valhallaURL(), "https://kept.example.com");
    EXPECT_TRUE(host.has(unkept));
    EXPECT_THAT(host.outline(), HasSubstr("https://typed.example.com")) << "what was typed stays in its field, to save again";

    host.tap("Use the public OSM server\u2026");
    // A failed switch puts the address in use back into the field, where a failed Save leaves the
    // typed text. Here nothing was typed for this action, so there is nothing to keep.
    host.tap("Use the public server");
    EXPECT_EQ(settings.valhallaURL(), "https://kept.example.com");
    EXPECT_FALSE(settings.usesPublicServer());
    EXPECT_TRUE(host.has(unkept));
    EXPECT_THAT(host.outline(), HasSubstr("https://kept.example.com")) << "the field shows the server in use";

    // A voice switch that was not kept says so; once one is kept, that is no longer true, while
    // a note about something else stays.
    const std::string voiceUnkept =
        "There is no room left on this computer's disk to save the spoken directions setting.";
    // The switch tries to turn voice off, cannot store that and stays on. The second toggle, with
    // room again, therefore turns it off; it does not turn it back on.
    host.toggle("Spoken directions");
    EXPECT_TRUE(settings.voiceEnabled());
    EXPECT_TRUE(host.has(voiceUnkept));
    disk.makeRoom();
    host.toggle("Spoken directions");
    EXPECT_FALSE(settings.voiceEnabled());
    EXPECT_FALSE(host.has(voiceUnkept));
    // The disk is filled again to bring up a note about the address. The voice switch that then
    // succeeds may clear its own message but not this one, since the address is still not saved.
    disk.fill();
    host.type(NavSettings::defaultURL(), "https://typed.example.com");
    host.tap("Save");
    ASSERT_TRUE(host.has(unkept));
    disk.makeRoom();
    host.toggle("Spoken directions");
    EXPECT_TRUE(host.has(unkept)) << "the Save's note is about the address, which the switch did not save";
  }
  ValhallaRoute::setPublicInstance(publicInstance);
  platform::Keychain::setStandard(nullptr);
}

}  // namespace
}  // namespace larkspire::car
