// The Settings tab over settings the test holds: the port field and its button, the seven taps
// to the developer section, the restarts each change makes (and those it must not), the rows
// the facts give, the pages the "tab" default opens with, and the connection help.
#include "TorvaneUI/SettingsScreen.h"
#include "platform/OpenURL.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace pui = platform::ui;

// A port is read when the whole text is one number with an optional sign and the value fits 0 to
// 65535. Leading zeros and a plus are accepted, while spaces, letters and a bare sign give
// nullopt, as do 65536 and -1. Zero reads as a number, so readPort alone does not keep port 0 out;
// submitting the field refuses it, as the port field test below checks.
TEST(SettingsScreenTest, ReadingThePortField) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  for (const Case& c : std::vector<Case>{{"5599", 5599},
                                         {"8080", 8080},
                                         {"+8080", 8080},
                                         {"008080", 8080},
                                         {"65535", 65535},
                                         {"0", 0},
                                         {"-0", 0},
                                         {"65536", std::nullopt},
                                         {"99999999999999999999", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {" 80", std::nullopt},
                                         {"80 ", std::nullopt},
                                         {"8o80", std::nullopt},
                                         {"0x50", std::nullopt}})
    EXPECT_EQ(SettingsScreen::readPort(c.text), c.port) << '"' << c.text << '"';
}

// The tag is split at the first dash that follows some text: what stands before it is dropped, and
// underscores in the rest become spaces. Later dashes stay, so "cpu-x86_64-v3" gives "x86 64-v3".
// Dashes at the front are skipped first, which is how "--coreml-M1" gives "M1". A tag with nothing
// after the dash keeps its first part, and one made of dashes alone comes back as it was.
TEST(SettingsScreenTest, ChipNamesFromDeviceTags) {
  struct Case {
    std::string tag, chip;
  };
  for (const Case& c : std::vector<Case>{{"coreml-Apple_A17_Pro", "Apple A17 Pro"},
                                         {"ane-Apple_M4", "Apple M4"},
                                         {"cpu-x86_64-v3", "x86 64-v3"},
                                         {"Apple_M4", "Apple M4"},
                                         {"coreml-", "coreml"},
                                         {"--coreml-M1", "M1"},
                                         {"---", "---"},
                                         {"", ""}})
    EXPECT_EQ(SettingsScreen::chip(c.tag), c.chip) << c.tag;
}

TEST(SettingsScreenTest, ServerAndLinkTexts) {
  EXPECT_EQ(SettingsScreen::serverText(ServerRunState::stopped()), "Stopped");
  EXPECT_EQ(SettingsScreen::serverText(ServerRunState::starting()), "Starting");
  EXPECT_EQ(SettingsScreen::serverText(ServerRunState::serving()), "Running");
  EXPECT_EQ(SettingsScreen::serverText(ServerRunState::stopping()), "Stopping");
  // The reason passed to failed() is left out, so the row keeps to one word.
  EXPECT_EQ(SettingsScreen::serverText(ServerRunState::failed("no backend")), "Failed");

  SettingsScreen::Facts facts;
  EXPECT_EQ(SettingsScreen::linkText(facts), "Not Connected");
  facts.cableAddress = true;
  EXPECT_EQ(SettingsScreen::linkText(facts), "Connecting");
  // The cable address is taken away again so that dialling alone has to give "Connecting".
  facts.cableAddress = false;
  facts.dialling = true;
  EXPECT_EQ(SettingsScreen::linkText(facts), "Connecting") << "a zavod dialled on another link, as the cable's";
  // Dialling is still true here, so this also shows that a medium in use outranks an attempt under
  // way.
  facts.linkMedium = LinkMedium::tcp;
  EXPECT_EQ(SettingsScreen::linkText(facts), "Wi-Fi");
}

// The match is exact and minds case: "Logs" pushes nothing, just like an unknown name, an empty
// one or no default at all. An empty path leaves the form itself in front.
TEST(SettingsScreenTest, TheTabDefaultChoosesThePagesPushedAtFirst) {
  using D = SettingsScreen::Destination;
  EXPECT_THAT(SettingsScreen::initialPath("logs"), ElementsAre(D::logs));
  EXPECT_THAT(SettingsScreen::initialPath("connect"), ElementsAre(D::connect));
  for (const std::optional<std::string>& other : {std::optional<std::string>("settings"), std::optional<std::string>("Logs"),
                                                 std::optional<std::string>(""), std::optional<std::string>()})
    EXPECT_TRUE(SettingsScreen::initialPath(other).empty()) << other.value_or("(none)");
}

// Settings held by the test, and what the screen did with them.
struct Stored {
  std::uint16_t port = 5599;
  bool developer = false, cpu = false, gpu = false, screen = false;
  // Holds the key of a processor, not its label: "ane" is the first key that source() offers.
  std::string processor = "ane";
  int restarts = 0;
  SettingsScreen::Facts facts;

  // The bindings and closures refer back to this object, so it must stay in place and outlive the
  // screen's use of them. What the screen writes lands in these fields at once. A plain write by a
  // test is seen when the screen next reads, which is why tests that change fields after show()
  // call reevaluate() or act on the form.
  SettingsScreen::Source source(std::optional<std::string> tab = std::nullopt) {
    // Capturing the reference parameter binds to the member passed in, not to the parameter, so
    // the closures remain valid after flag returns.
    auto flag = [](bool& field) { return pui::Binding<bool>([&field] { return field; }, [&field](bool v) { field = v; }); };
    SettingsScreen::Source s;
    s.port = pui::Binding<std::uint16_t>([this] { return port; }, [this](std::uint16_t p) { port = p; });
    s.developer = flag(developer);
    s.keepCPUWarm = flag(cpu);
    s.keepGPUAwake = flag(gpu);
    s.keepScreenOn = flag(screen);
    s.processor = pui::Binding<std::string>([this] { return processor; }, [this](std::string p) { processor = std::move(p); });
    // Each entry is a stored key and the label shown for it. Picking "GPU" therefore stores
    // "coreml".
    s.processors = {{"ane", "Neural Engine + GPU"}, {"coreml", "GPU"}};
    // Returns a copy of the facts as they are at each call, so a later evaluation shows what the
    // test has changed since.
    s.facts = [this] { return facts; };
    s.restart = [this] { ++restarts; };
    s.logs = [] { return pui::Text("The log").navigationTitle("Logs"); };
    s.version = "0.1.0";
    s.tab = std::move(tab);
    s.deviceName = "iPad";
    return s;
  }
};

class SettingsScreenHostTest : public ::testing::Test {
 protected:
  // The feedback record is reached through free functions and belongs to no fixture, so it is
  // emptied here; otherwise the exact lists the tests expect could include entries from an earlier
  // one.
  void SetUp() override { pui::clearPlayedFeedback(); }
  // Valid after show(), which makes the Probe that sets the pointer; before that it is null.
  SettingsScreen& screen() { return *screen_; }
  void show(std::optional<std::string> tab = std::nullopt) {
    host.show(pui::make<Probe>(this, stored.source(tab)));
    host.pump();
  }
  void tapVersion(int times) {
    for (int i = 0; i < times; ++i) host.tap("Version");
  }
  // Looks the field up afresh at each call. The tests that use it set developer to true before
  // show().
  pui::Found portField() { return host.findRole(pui::Kind::textField); }
  // Section headers and footers are not nodes of their own: the outline shows them.
  bool developerShown() { return host.outline().find("Developer") != std::string::npos; }

  // Evaluates the screen again, as a change of a store it reads would.
  void reevaluate() {
    poke.changed();
    host.pump();
  }
  // The screen object the host makes, reachable from the test.
  struct Probe : SettingsScreen {
    // The base class takes the source first, then the new object records itself in the fixture, so
    // screen() answers for the object the host displays and not for a separate one.
    Probe(SettingsScreenHostTest* test, Source source) : SettingsScreen(std::move(source)) { test->screen_ = this; }
  };

  // Declared before the host, which is constructed with a reference to it: members are built in
  // this order and destroyed in reverse, so the loop outlasts the host.
  pui::TestLoop loop;
  pui::TestHost host{loop};
  Stored stored;
  platform::Observable poke;
  SettingsScreen* screen_ = nullptr;
};

TEST_F(SettingsScreenHostTest, TheFormInOrderWithTheFactsRows) {
  stored.facts.runState = ServerRunState::serving();
  stored.facts.linkedRuntime = "1.20.0";
  show();
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Settings [navigation title]"));
  std::vector<std::string> order{"Connection", "Link", "Not Connected", "Performance", "Processor", "Keep CPU Awake",
                                 "Keep GPU Awake", "Changing the processor prepares models again.", "Display",
                                 "Keep Screen On", "Torvane has to stay open while you drive.", "Help",
                                 "Connecting the Zavod", "Logs", "About", "Version", "0.1.0", "Runtime",
                                 "onnxruntime 1.20.0", "Server", "Running"};
  // Each search starts where the last text was found, so a text that stands only earlier in the
  // outline fails. The ASSERT stops the test there, since npos would be useless as the next
  // starting point.
  std::size_t at = 0;
  for (const std::string& text : order) {
    auto next = outline.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << " after " << at << "\n" << outline;
    at = next;
  }
  EXPECT_THAT(outline, Not(HasSubstr("Storage"))) << "no inventory, no storage section";
  EXPECT_THAT(outline, Not(HasSubstr("Chip")));
  EXPECT_THAT(outline, Not(HasSubstr("Developer")));

  // The server's own runtime and chip, and the inventory's figures.
  stored.facts.runtimeVersion = "1.29.0";
  stored.facts.device = "coreml-Apple_A17_Pro";
  // The sizes use decimal units: 1,500,000,000 bytes is 1.5 GB and 250,000 is 250 KB, where units
  // of 1024 would give about 1.4 and 244. 999 is below the first step and stays in bytes.
  stored.facts.disk = InventoryDisk{1'500'000'000, 250'000, 999};
  stored.facts.linkMedium = LinkMedium::usb3;
  stored.facts.runState = ServerRunState::failed("the backend did not start");
  reevaluate();
  outline = host.outline();
  // The linked runtime is still set to 1.20.0, so this shows that the version the server reports
  // takes precedence over it.
  EXPECT_THAT(outline, HasSubstr("onnxruntime 1.29.0"));
  EXPECT_THAT(outline, HasSubstr("Apple A17 Pro"));
  EXPECT_THAT(outline, HasSubstr("1.5 GB"));
  EXPECT_THAT(outline, HasSubstr("250 KB"));
  EXPECT_THAT(outline, HasSubstr("999 bytes"));
  EXPECT_THAT(outline, HasSubstr("Failed"));
  EXPECT_THAT(outline, Not(HasSubstr("the backend did not start")));
}

TEST_F(SettingsScreenHostTest, SevenTapsOnTheVersionToggleTheDeveloperSection) {
  show();
  // Six taps are one short of the threshold and must leave no trace: no stored change, no restart,
  // no feedback.
  tapVersion(6);
  EXPECT_FALSE(stored.developer);
  EXPECT_FALSE(developerShown());
  EXPECT_EQ(stored.restarts, 0);
  EXPECT_TRUE(pui::playedFeedback().empty());

  tapVersion(1);
  EXPECT_TRUE(stored.developer);
  EXPECT_TRUE(developerShown());
  EXPECT_THAT(host.outline(), HasSubstr("Lets bench tools on another machine reach this iPad over the network. Driving does not need it."));
  EXPECT_EQ(stored.restarts, 1) << "the listener opens with a restart";
  EXPECT_THAT(pui::playedFeedback(), ElementsAre("success"));
  // The count starts again at zero after a toggle, so turning the section off takes seven further
  // taps, not one.
  EXPECT_EQ(screen().versionTaps(), 0);

  // Turning the section off goes the same way as turning it on, with a second restart and the same
  // feedback.
  tapVersion(7);
  EXPECT_FALSE(stored.developer);
  EXPECT_FALSE(developerShown());
  EXPECT_EQ(stored.restarts, 2);
  EXPECT_THAT(pui::playedFeedback(), ElementsAre("success", "success"));
}

TEST_F(SettingsScreenHostTest, ThePortFieldStoresOnlyAWholePortAndRestartsOnce) {
  stored.developer = true;
  show();
  const pui::Found field = portField();
  EXPECT_EQ(field.node->behavior->text.get(), "5599") << "the stored port when the form appears";
  EXPECT_EQ(field.node->string("keyboardType"), "numberPad");
  EXPECT_FALSE(host.has("Use Port 5599")) << "no button while the field holds the stored port";

  struct Case {
    std::string typed;
    // The button shows when the text reads as a port and differs from the stored one. That is why
    // "0" brings it up, though submitting then refuses it, while "65536" and "5599" do not.
    bool button;      // "Use Port <typed>" shows
    std::string after;  // the field after submitting
    std::uint16_t stored;
    int restarts;
  };
  // Each case starts from 5599 stored.
  for (const Case& c : std::vector<Case>{{"5599", false, "5599", 5599, 0},
                                         {"0", true, "5599", 5599, 0},
                                         {"65536", false, "5599", 5599, 0},
                                         {"80a", false, "5599", 5599, 0},
                                         {"", false, "5599", 5599, 0},
                                         {"8080", true, "8080", 8080, 1}}) {
    // Both values are reset so that each row's expectations hold on their own, whatever an earlier
    // row stored and in whatever order the rows stand.
    stored.port = 5599;
    stored.restarts = 0;
    host.type(portField(), c.typed);
    EXPECT_EQ(host.has("Use Port " + c.typed), c.button) << c.typed;
    // Submitting stores and restarts only for a usable port that differs from the stored one. Any
    // other text is replaced by the stored port, so "80a" turns back into 5599 without a restart.
    host.submit(portField());
    EXPECT_EQ(portField().node->behavior->text.get(), c.after) << c.typed;
    EXPECT_EQ(stored.port, c.stored) << c.typed;
    EXPECT_EQ(stored.restarts, c.restarts) << c.typed;
    // After submitting, the field and the stored port agree in every row, so there is nothing left
    // for the button to offer.
    EXPECT_FALSE(host.has("Use Port " + c.typed)) << c.typed;
  }

  // The button does what submitting does.
  stored.restarts = 0;
  host.type(portField(), "7000");
  host.tap("Use Port 7000");
  EXPECT_EQ(stored.port, 7000);
  EXPECT_EQ(stored.restarts, 1);
  EXPECT_FALSE(host.has("Use Port 7000"));
  // The refused 0 gives way to 7000, the port stored a moment ago, and not to the 5599 the form
  // opened with.
  host.type(portField(), "0");
  host.tap("Use Port 0");
  EXPECT_EQ(portField().node->behavior->text.get(), "7000");
  EXPECT_EQ(stored.restarts, 1);
}

TEST_F(SettingsScreenHostTest, ServerSettingsRestartAndKeepScreenOnDoesNot) {
  show();
  // The setting is stored like the others, but the server does not depend on it, so a restart here
  // would interrupt it for nothing.
  host.toggle("Keep Screen On");
  EXPECT_TRUE(stored.screen);
  EXPECT_EQ(stored.restarts, 0);
  host.toggle("Keep CPU Awake");
  EXPECT_EQ(stored.restarts, 1);
  host.toggle("Keep GPU Awake");
  EXPECT_EQ(stored.restarts, 2);
  host.pick("Processor", "GPU");
  EXPECT_EQ(stored.processor, "coreml");
  EXPECT_EQ(stored.restarts, 3);
  host.pick("Processor", "GPU");
  EXPECT_EQ(stored.restarts, 3) << "choosing the chosen processor changes nothing";

  // A profile the picker does not offer leaves it without a choice.
  stored.processor = "cpu";
  reevaluate();
  // The selection is an index into the offered processors, and -1 means that none of them has the
  // stored key.
  EXPECT_EQ(host.findRole(pui::Kind::picker).node->behavior->selected, -1);
}

TEST_F(SettingsScreenHostTest, TheDeveloperSectionListsAddressesOtherThanTheCable) {
  stored.developer = true;
  // The last value in each entry marks the cable's address. It is true for the first alone, which
  // is the one that must not be listed.
  stored.facts.addresses = {{"usb0-192.168.60.2", "Cable", "cable.connector", "192.168.60.2", true},
                            {"wlan0-192.168.1.23", "Wi-Fi", "wifi", "192.168.1.23", false},
                            {"ap0-172.20.10.1", "Hotspot", "personalhotspot", "172.20.10.1", false}};
  stored.facts.serverPort = 5599;
  show();
  EXPECT_TRUE(host.has("192.168.1.23:5599"));
  EXPECT_TRUE(host.has("172.20.10.1:5599"));
  EXPECT_FALSE(host.has("192.168.60.2:5599"));
  const std::string outline = host.outline();
  // A missing second address would give npos and pass this comparison, so it relies on the has()
  // checks above having found both.
  EXPECT_LT(outline.find("192.168.1.23"), outline.find("172.20.10.1")) << "in the list's order";

  // With the server stopped, the field's text stands for the port.
  stored.facts.serverPort.reset();
  // The text is typed but not submitted, so 5599 is still stored and the listed address can have
  // 6000 only from the field.
  host.type(portField(), "6000");
  EXPECT_TRUE(host.has("192.168.1.23:6000"));

  // A server that could not listen (it failed on a port another program holds, or runs with its
  // listener gone) is reached at none of them, and the section says so.
  for (const auto& state : {torvane::ServerRunState::failed("Torvane could not start its server: address in use"),
                            torvane::ServerRunState::serving()}) {
    // The server port is still empty from the step above. Together with either of these states,
    // that empty port is what removes the addresses.
    stored.facts.runState = state;
    reevaluate();
    const std::string outline = host.outline();
    EXPECT_THAT(outline, Not(HasSubstr("192.168.1.23"))) << outline;
    EXPECT_THAT(outline, Not(HasSubstr("172.20.10.1")));
    // The sentence names the stored port, 5599, although 6000 was the last text typed.
    EXPECT_THAT(outline, HasSubstr("Torvane isn't listening on port 5599, so bench tools can't reach this iPad."));
  }
}

TEST_F(SettingsScreenHostTest, HelpLinksAndTheTabDefaultPushTheirPages) {
  show("connect");
  EXPECT_THAT(host.outline(), HasSubstr("Connecting the Zavod [navigation title]"));
  EXPECT_TRUE(host.has("Wait for Connected.")) << "the connection help is pushed at first";
  // The page was pushed on top of the form, so going back has to land on the form and not on an
  // empty stack.
  host.back();
  EXPECT_TRUE(host.has("Keep Screen On"));
  host.tap("Logs");
  EXPECT_TRUE(host.has("The log"));
  host.back();
  host.tap("Connecting the Zavod");
  EXPECT_TRUE(host.has("Wait for Connected."));
}

TEST_F(SettingsScreenHostTest, TheConnectionHelpSaysWhatHoldsOnThisComputer) {
  auto& opener = platform::URLOpener::shared();
  // The opener is shared beyond this test and may already hold requests, so the count is compared
  // with its earlier value and not with zero.
  const std::size_t before = opener.requests().size();
  // The page is shown without the settings screen, in a stack of its own that gives it a
  // navigation title. The name passed in is what the sentences call the machine, as in "this
  // computer" and "your computer".
  host.show(pui::NavigationStack(ConnectHelpScreen("computer")));
  const std::string outline = host.outline();
  for (const char* text : {"On the zavod, set Torvane to iOS: the mode in which this computer serves it.",
                           "Keep this app running: Torvane serves the zavod while it runs.",
                           "Connect your computer to the zavod with a USB 3 USB-C cable.", "Wait for Connected.",
                           "needs an address in 192.168.60.x, beside the zavod's 192.168.60.1", "Speed", "Ports marked SS or SS10", "Other ports",
                           "lsusb -t shows the zavod's speed: 5000M or more is USB 3, 480M is USB 2."})
    EXPECT_THAT(outline, HasSubstr(text));
  // Nothing a phone has and this machine has not: no permission to allow, no phone models, and
  // no link to a guide that does not exist.
  for (const char* text : {"Local Network", "iPhone", "iPad", "Learn More"}) EXPECT_THAT(outline, Not(HasSubstr(text)));
  EXPECT_THAT(outline, HasSubstr("Connecting the Zavod [navigation title]"));
  EXPECT_EQ(opener.requests().size(), before);
}

}  // namespace
}  // namespace torvane::ui
