// The sound packs, networks and Bluetooth screens through the test host over the fake device:
// what they show for the device's documents (hostile ones too), a download followed to its end,
// a cancel and the values it sends, failures, and how often each screen reads.
#include "LarkspireCar/Tools/BluetoothView.h"
#include "LarkspireCar/Tools/NetworksView.h"
#include "LarkspireCar/Tools/SoundPacksView.h"
#include "LarkspireCar/Tools/ToolsStyle.h"

#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceStatusTools.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// Two rules checked without a device: which job states count as running, and what a cancel sends
// for each kind of job id.
TEST(SoundPacksRules, RunningStatesAndTheValueACancelSends) {
  // The words are compared exactly, so a capital letter or a trailing space makes a state not
  // running, as does an unknown one.
  for (const char* state : {"queued", "pending", "starting", "downloading", "verifying", "installing", "running"})
    EXPECT_TRUE(SoundPacksView::running(state)) << state;
  for (const char* state : {"", "complete", "cancelled", "failed", "Downloading", "running "})
    EXPECT_FALSE(SoundPacksView::running(state)) << state;

  struct Case {
    std::optional<std::string> id;    // the job's "id" member as JSON; none when missing
    std::optional<std::string> sent;  // the body the cancel sends; none when it sends nothing
  };
  // An id that reads as a whole number goes as an integer, whether it came as 42, "42" or 42.0.
  // 1.5 stays a fraction, and other text stays text. true becomes "Yes" and an array or object "",
  // which are still sent. Nothing is sent for a missing or null id, nor for a number that is
  // infinite, not a number or too large for 64 bits.
  const Case cases[] = {
      {"42", R"({"job":42})"},
      {"\"42\"", R"({"job":42})"},
      {"42.0", R"({"job":42})"},
      {"-7", R"({"job":-7})"},
      {"1.5", R"({"job":1.5})"},
      {"\"job-7\"", R"({"job":"job-7"})"},
      {"true", R"({"job":"Yes"})"},
      {"[1]", R"({"job":""})"},
      {"{}", R"({"job":""})"},
      {"1e300", std::nullopt},        // a whole number beyond the 64-bit range
      {"\"1e400\"", std::nullopt},    // a text that reads as infinity
      {"\"nan\"", std::nullopt},
      {"null", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<JSONValue> id;
    if (c.id) id = JSONValue::parse(*c.id);
    const auto value = SoundPacksView::cancelValue(id);
    // An ASSERT because the line below reads c.sent whenever there is a value; with the two out of
    // step it would read an empty optional.
    ASSERT_EQ(value.has_value(), c.sent.has_value()) << c.id.value_or("missing");
    if (value) EXPECT_EQ(JSONValue(JSONValue::Object{{"job", *value}}), JSONValue::parse(*c.sent)) << *c.id;
  }
}

// Both helpers must give a text for whatever type the device sends, because the rows are drawn
// from these strings directly.
TEST(NetworksRules, SavedNetworkDetailsAndSignalTexts) {
  // The parts keep a fixed order, auto-join, while driving, metered, and the dot stands only
  // between parts that are there. Metered shows "No" for false but nothing for null or "", and a
  // text such as "unlimited" is passed on. The flags accept "yes" and 1.
  const std::pair<const char*, const char*> details[] = {
      {R"({"metered":true})", "Metered: Yes"},
      {R"({"metered":false})", "Metered: No"},
      {R"({"autoJoin":true,"whileDriving":"yes","metered":"unlimited"})", "Auto-join \u00b7 While driving \u00b7 Metered: unlimited"},
      {R"({"whileDriving":1,"metered":""})", "While driving"},
      {R"({"autoJoin":false,"metered":null})", ""},
      {R"([true])", ""},
  };
  for (const auto& [json, line] : details) EXPECT_EQ(NetworksView::savedDetail(JSONValue::parse(json)), line) << json;
  // Fractions are cut toward zero, so 67.9 gives 67% and -3.5 gives -3%. A text that is a number
  // counts as one. What is missing, not a number, infinite or too large shows 0%.
  const std::pair<std::optional<std::string>, const char*> signals[] = {
      {"72", "72%"}, {"67.9", "67%"}, {"\"40\"", "40%"}, {"-3.5", "-3%"}, {std::nullopt, "0%"},
      {"null", "0%"}, {"\"strong\"", "0%"}, {"\"1e400\"", "0%"}, {"1e300", "0%"},
  };
  for (const auto& [json, text] : signals) {
    std::optional<JSONValue> signal;
    if (json) signal = JSONValue::parse(*json);
    EXPECT_EQ(NetworksView::signalText(signal), text) << json.value_or("missing");
  }
}

// The helpers below work on nodes where the outline's text is not enough: exact wording, colours,
// and how many images of a symbol there are.
class StatusToolsTest : public ToolsTest {
 protected:
  // One poll's wait on the virtual clock, then the read it starts, answered over loopback.
  void nextPoll(platform::ui::TestHost& ui, const std::string& path, std::chrono::milliseconds wait) {
    // Counted before the clock moves: the read may go out during the pump, and a count taken after
    // it would wait for a read that never comes.
    const std::size_t reads = device.requestsFor(orreryRoot + path).size();
    testLoop.pump(wait);
    EXPECT_TRUE(loop.runUntil([&] { return device.requestsFor(orreryRoot + path).size() > reads; }))
        << "the poll sent no read of " << path;
    // The reply is handed to the view first and drawn after, so a caller can check the outline as
    // soon as this returns.
    readReplies();
    ui.pump();
  }
  // The text nodes that read `text` (not the stacks around them), in reading order.
  static std::vector<platform::ui::Found> texts(platform::ui::TestHost& ui, std::string_view text) {
    std::vector<platform::ui::Found> out;
    for (const auto& found : ui.findAll(text))
      if (found.node->kind == ui::Kind::text && found.node->text == text) out.push_back(found);
    return out;
  }
  // The colour of the first text node that reads `text`; none without one or its colour.
  static std::optional<ui::Paint> textPaint(platform::ui::TestHost& ui, std::string_view text) {
    const auto found = texts(ui, text);
    return found.empty() ? std::nullopt : paintOf(found.front());
  }
  // Shared by the text and image checks. A node without a foreground of its own gives none, which
  // an EXPECT_EQ against a colour reports as a mismatch.
  static std::optional<ui::Paint> paintOf(const platform::ui::Found& found) {
    if (const auto* paint = found.node->attrAs<ui::Paint>("foreground")) return *paint;
    return std::nullopt;
  }
  // The images of one symbol on screen, in reading order.
  static std::vector<platform::ui::Found> symbols(platform::ui::TestHost& ui, std::string_view name) {
    std::vector<platform::ui::Found> out;
    for (const auto& image : ui.findAllRole(ui::Kind::image))
      if (image.node->symbol == name) out.push_back(image);
    return out;
  }

  // Built after the base fixture's device and before a test's body, so a screen's first read is
  // answered by it; the setters change the reply to later reads.
  fakes::FakeStatusTools tools{device};
};

// One screen is followed through two jobs. The poll's rate is part of what is tested: a second
// while a job runs, ten seconds when none does.
TEST_F(StatusToolsTest, ASoundPackDownloadsToItsEndAndAnotherIsCancelled) {
  platform::ui::TestHost ui(testLoop, ui::make<SoundPacksView>());
  ASSERT_TRUE(waitFor(ui, "Retro Arcade"));
  std::string outline = ui.outline();
  for (const char* text : {"Sound Packs [navigation title]", "Classic", "Installed", "Soft Chime",
                           "Pick the active pack on the Sounds settings page.", "Sound settings"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_THAT(outline, Not(HasSubstr("Download\n"))) << "no job, no Download section";
  EXPECT_FALSE(ui.findId("download-retro").node->flag("disabled"));

  ui.tap(ui.findId("download-retro"));
  // The reload after the command sees the job start: every Download button waits for it.
  ASSERT_TRUE(waitFor(ui, "Downloading Retro Arcade"));
  auto posts = device.requestsFor(orreryRoot + "sounds/download");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"pack":"retro"})"));
  // The other pack's button is disabled too, since one running job holds back every download.
  EXPECT_TRUE(ui.findId("download-chime").node->flag("disabled"));
  EXPECT_THAT(ui.outline(), HasSubstr("640 KB of 3.2 MB"));
  // The poll's wait that began before the job is cut to a second: the screen reads every second
  // from then on, and the bytes move on.
  nextPoll(ui, "sounds", 1s);
  EXPECT_THAT(ui.outline(), HasSubstr("1.3 MB of 3.2 MB"));
  // The two reads above show 640 KB and then 1.3 MB of 3.2 MB. At that pace a few more finish the
  // job, and eight passes keep a stuck download from looping on.
  for (int i = 0; i < 8 && !ui.has("Retro Arcade installed"); ++i) nextPoll(ui, "sounds", 1s);
  EXPECT_TRUE(ui.has("Retro Arcade installed"));
  EXPECT_FALSE(ui.findId("download-chime").node->flag("disabled"));
  EXPECT_THAT(ui.outline(), HasSubstr("Retro Arcade\n      Installed\n")) << "the downloaded pack has its pill, not a button";
  // Nothing runs: back to a read every 10 s.
  const std::size_t reads = device.requestsFor(orreryRoot + "sounds").size();
  // Half of the ten seconds must bring no read. The other half, in nextPoll below, completes the
  // wait and brings exactly one.
  testLoop.pump(5s);
  // Lets a read that was sent by mistake arrive over loopback, so that the unchanged count means
  // something.
  loop.runUntilIdle(200ms);
  EXPECT_EQ(device.requestsFor(orreryRoot + "sounds").size(), reads);
  nextPoll(ui, "sounds", 5s);
  EXPECT_EQ(device.requestsFor(orreryRoot + "sounds").size(), reads + 1);

  ui.tap(ui.findId("download-chime"));
  ASSERT_TRUE(waitFor(ui, "Downloading Soft Chime"));
  ui.tap("Cancel");
  ASSERT_TRUE(waitFor(ui, "Download cancelled"));
  posts = device.requestsFor(orreryRoot + "sounds/cancel");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as raw text, unlike the download's body, because parsing could hide a difference
  // between 43 and 43.0.
  EXPECT_EQ(posts[0].body, R"({"job":43})") << "the job id goes as the integer it is";
}

// The screen still believes the car is parked, so its button is enabled and the refusal has to
// come from the device.
TEST_F(StatusToolsTest, ARefusedDownloadShowsWhyUntilACommandSucceeds) {
  platform::ui::TestHost ui(testLoop, ui::make<SoundPacksView>());
  ASSERT_TRUE(waitFor(ui, "Retro Arcade"));
  tools.setParked(false);  // the car drove off since the screen last read
  ui.tap(ui.findId("download-retro"));
  ASSERT_TRUE(waitFor(ui, "Park the car to download sound packs."));
  EXPECT_TRUE(ui.has("Park the car to download sound packs.")) << "the footer after the reload";
  // The reload after the refused command brings the new parked state, which disables both buttons
  // and not just the one tapped.
  EXPECT_TRUE(ui.findId("download-retro").node->flag("disabled"));
  EXPECT_TRUE(ui.findId("download-chime").node->flag("disabled"));
  // The banner stays over later reads.
  nextPoll(ui, "sounds", 10s);
  // This read succeeds and the sign is still there: a good read does not take away what a refused
  // command said.
  EXPECT_THAT(ui.outline(), HasSubstr("[exclamationmark.triangle.fill]"));
}

// The job is the one thing that changes; the packs and the parked state stay the same, so a
// difference on screen comes from the job.
TEST_F(StatusToolsTest, TheDownloadSectionForEachKindOfJob) {
  struct Case {
    const char* job;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // A total of 0 leaves out the "of" figure, but bytes past the total are shown as sent. A pack
  // that is not in the list is called "sound pack". An error is shown for a failed job and ignored
  // for a complete one. An unknown state is put into words, and a job that is a bare text has an
  // empty state, even if that text is "downloading"; neither is running, so the latter offers no
  // Cancel.
  const Case cases[] = {
      {R"({"id":1,"pack":"classic","state":"installing","bytes":10,"total":0})", {"Downloading Classic", "[button Cancel, destructive]"}, {" of "}},
      {R"({"id":1,"pack":"chime","state":"verifying","bytes":900,"total":300})", {"Verifying Soft Chime", "900 bytes of 300 bytes"}, {}},
      {R"({"id":1,"pack":"gone","state":"queued"})", {"Downloading sound pack"}, {}},
      {R"({"state":"complete","pack":"retro","error":"disk full"})", {"[checkmark.circle.fill] Retro Arcade installed"}, {"disk full"}},
      {R"({"state":"cancelled"})", {"[xmark.circle] Download cancelled"}, {}},
      {R"({"state":"failed","error":"Checksum mismatch"})", {"[exclamationmark.triangle] Checksum mismatch"}, {"Cancel"}},
      {R"({"state":"paused_by_user"})", {"State: Paused by user"}, {}},
      {R"("downloading")", {"State: \n"}, {"Cancel"}},
  };
  for (const Case& c : cases) {
    tools.setSounds(std::string(R"({"parked":true,"packs":[{"id":"classic","name":"Classic"},{"id":"retro","name":"Retro Arcade"},)"
                                R"({"id":"chime","name":"Soft Chime"}],"job":)") + c.job + "}");
    platform::ui::TestHost ui(testLoop, ui::make<SoundPacksView>());
    // Waits for a footer because it does not depend on the job, while the texts of the Download
    // section differ from row to row.
    ASSERT_TRUE(waitFor(ui, "footer: "));
    const std::string outline = ui.outline();
    EXPECT_THAT(outline, HasSubstr("Download")) << c.job;
    for (const std::string& text : c.shown) EXPECT_THAT(outline, HasSubstr(text)) << c.job;
    for (const std::string& text : c.absent) EXPECT_THAT(outline, Not(HasSubstr(text))) << c.job;
  }
}

// Cancel stays on offer for such a job, but cancelValue() finds nothing to send for a missing,
// null or infinite id, so the tap must end without a request.
TEST_F(StatusToolsTest, ACancelWithoutAUsableJobIdSendsNothing) {
  // Each piece brings its own trailing comma, so the empty one leaves the member out and the
  // document is still valid JSON.
  for (const char* id : {"", R"("id":null,)", R"("id":"inf",)"}) {
    tools.setSounds(std::string(R"({"parked":true,"packs":[{"name":"Unnamed"},{}],"job":{)") + id +
                    R"("state":"downloading","bytes":1,"total":2}})");
    platform::ui::TestHost ui(testLoop, ui::make<SoundPacksView>());
    ASSERT_TRUE(waitFor(ui, "Downloading Unnamed")) << "a job without a pack is named after the first pack without an id";
    EXPECT_THAT(ui.outline(), HasSubstr("Pack"));
    ui.tap("Cancel");
    // Gives a wrongly sent cancel time to arrive before the empty list is taken as proof.
    loop.runUntilIdle(200ms);
    ui.pump();
    EXPECT_TRUE(device.requestsFor(orreryRoot + "sounds/cancel").empty()) << id;
  }
}

// The sample document fills every section, so one outline can be searched for them all, and the
// clock then shows that the screen reads no more.
TEST_F(StatusToolsTest, NetworksShowTheLinkModemAndNetworksAndDoNotPoll) {
  platform::ui::TestHost ui(testLoop, ui::make<NetworksView>());
  ASSERT_TRUE(waitFor(ui, "Saved Wi-Fi"));
  const std::string outline = ui.outline();
  for (const char* text : {"Networks [navigation title]", "Online via", "Prefers", "Tele2", "Enabled: On", "Connected: No",
                           "Carrier: Tele2", "Type: LTE", "Pause hotspot: On", "[wifi]", "Home", "[wifi.slash]", "Office",
                           "Auto-join \u00b7 While driving \u00b7 Metered: yes", "Nearby", "82%", "Cafe guest", "47%", "Hidden",
                           "12%", "[lock.fill]", "it's view-only here for now."})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  // Matches the text node that reads exactly "Wi-Fi", which is the link's value and not the "Saved
  // Wi-Fi" heading.
  EXPECT_EQ(textPaint(ui, "Wi-Fi"), ui::Paint(ToolsColor::engaged()));
  EXPECT_EQ(symbols(ui, "lock.fill").size(), 2u) << "only the open network goes without a lock";
  const std::size_t reads = device.requestsFor(orreryRoot + "orrery/networks").size();
  // A minute is well past the five and ten seconds after which the Bluetooth and sound pack
  // screens read again.
  testLoop.pump(60s);
  loop.runUntilIdle(200ms);
  EXPECT_EQ(device.requestsFor(orreryRoot + "orrery/networks").size(), reads);
}

// Every reply still draws the whole screen: a value of the wrong type falls back like a missing
// one and does not fail the load.
TEST_F(StatusToolsTest, NetworksFallBackOnMissingAndOddValues) {
  struct Case {
    const char* reply;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    const char* online;  // the "Online via" value, drawn in the warning colour when `down`
    bool down;
  };
  // A link must be an object with a non-empty text, so "" and a bare "wifi" both give "Unknown".
  // "none" is known but still down. The networks text "lots" and an empty available list give no
  // rows, and without nearby networks that section is left out. "open" is matched exactly: "OPEN"
  // keeps its lock. Nameless entries appear as "Network" when saved and "Hidden" when nearby.
  const Case cases[] = {
      {R"({})", {"Enabled: Off", "Connected: No", "Pause hotspot: Off", "Saved Wi-Fi"}, {"Nearby", "Carrier:", "Type:"}, "Unknown", true},
      {R"({"link":{"link":""},"cellular":{"pauseHotspot":true}})", {"Pause hotspot: Off"}, {}, "Unknown", true},
      {R"({"link":{"link":"none"},"prefer":"cell_modem"})", {"Cell modem"}, {}, "None", true},
      {R"({"link":{"link":"Wifi"},"networks":"lots","available":[]})", {"Saved Wi-Fi"}, {"Nearby", "[wifi.slash]"}, "Wifi", false},
      {R"({"link":"wifi","cellular":{"type":"5g-sa","enabled":"on"}})", {"Type: 5G-SA", "Enabled: On"}, {}, "Unknown", true},
      {R"({"link":{"link":"lte"},"networks":[{}],"available":[{"security":"OPEN"},{"ssid":"Cafe","security":"open"}]})",
       {"Lte", "Network", "Hidden", "[lock.fill]", "Cafe", "0%"}, {}, "Lte", false},
      {R"([1,2,3])", {"Saved Wi-Fi"}, {"Nearby"}, "Unknown", true},
  };
  for (const Case& c : cases) {
    tools.setNetworks(c.reply);
    platform::ui::TestHost ui(testLoop, ui::make<NetworksView>());
    ASSERT_TRUE(waitFor(ui, "Saved Wi-Fi")) << c.reply;
    const std::string outline = ui.outline();
    for (const std::string& text : c.shown) EXPECT_THAT(outline, HasSubstr(text)) << c.reply;
    for (const std::string& text : c.absent) EXPECT_THAT(outline, Not(HasSubstr(text))) << c.reply;
    EXPECT_THAT(outline, HasSubstr("Prefers")) << c.reply;
    // The colour is checked apart from the words, since the outline text would look the same with
    // the wrong one.
    EXPECT_EQ(textPaint(ui, c.online), ui::Paint(c.down ? ToolsColor::warning() : ToolsColor::engaged())) << c.reply;
  }
}

// Starts with a full document and then changes it between two polls, so the second half also shows
// that old devices and the scanning note are cleared.
TEST_F(StatusToolsTest, BluetoothShowsTheAdapterAndDevicesAndPollsEveryFiveSeconds) {
  platform::ui::TestHost ui(testLoop, ui::make<BluetoothView>());
  ASSERT_TRUE(waitFor(ui, "Devices"));
  const std::string outline = ui.outline();
  for (const char* text : {"Bluetooth [navigation title]", "Adapter", "On", "zavod-hci0", "[antenna.radiowaves.left.and.right] Scanning\u2026",
                           "[hifispeaker]", "Elantra Audio", "A4:C1:38:22:9F:01", "Pixel Buds", "Paired", "[dot.radiowaves.right]",
                           "OBD link"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_EQ(texts(ui, "Connected").size(), 2u) << "the count's title and the one connected device's pill";
  EXPECT_EQ(textPaint(ui, "On"), ui::Paint(ToolsColor::engaged()));

  nextPoll(ui, "bluetooth/status", 5s);
  // "off" as a text reads as not powered, a devices member that is an object counts as an empty
  // list, and the code's underscore and hyphen become spaces. Scanning is missing and so not
  // shown.
  tools.setBluetooth(R"({"powered":"off","devices":{"name":"x"},"errorCode":"adapter_busy-retry"})");
  nextPoll(ui, "bluetooth/status", 5s);
  const std::string later = ui.outline();
  EXPECT_THAT(later, HasSubstr("No devices."));
  EXPECT_THAT(later, HasSubstr("[exclamationmark.triangle.fill] Adapter busy retry"));
  EXPECT_THAT(later, Not(HasSubstr("Scanning")));
  EXPECT_EQ(textPaint(ui, "Off"), ui::Paint(ToolsColor::warning()));
  EXPECT_TRUE(ui.has("0"));
}

// Four devices: one connected without a name, a paired speaker, an unpaired tag, and an array
// where an object belongs. A numeric error code is shown as its digits.
TEST_F(StatusToolsTest, BluetoothDevicePillsAndSymbols) {
  tools.setBluetooth(R"({"powered":true,"errorCode":12,"devices":[{"connected":true,"paired":true},)"
                     R"({"name":"Speaker","audioSink":"yes","paired":1},{"name":"Tag","paired":false},[1]]})");
  platform::ui::TestHost ui(testLoop, ui::make<BluetoothView>());
  ASSERT_TRUE(waitFor(ui, "Devices"));
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Device"));
  EXPECT_THAT(outline, HasSubstr("[exclamationmark.triangle.fill] 12"));
  EXPECT_EQ(texts(ui, "Paired").size(), 1u) << "a connected device shows only its Connected pill";
  // "yes" makes the second device a speaker. The other three share the general symbol, the array
  // included, because an entry that can't be read still gets its row.
  const auto speakers = symbols(ui, "hifispeaker"), others = symbols(ui, "dot.radiowaves.right");
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(paintOf(speakers[0]), ui::Paint::secondary) << "a paired speaker that is not connected";
  ASSERT_EQ(others.size(), 3u);
  // The symbols come in the order of the list, so the first is the connected device and the second
  // the tag.
  EXPECT_EQ(paintOf(others[0]), ui::Paint(ToolsColor::engaged()));
  EXPECT_EQ(paintOf(others[1]), ui::Paint::secondary);
}

// A read that fails after a good one keeps the figures on screen and says they are old; the
// first read that fails shows "Can't load" until a read succeeds.
TEST_F(StatusToolsTest, FailedReadsKeepTheLastDocumentAndSaySo) {
  // Scripted before the screen is made, so that its very first read fails and there is no earlier
  // document to fall back on.
  device.script("GET", orreryRoot + "bluetooth/status", testing::json(R"({"error":"Adapter gone"})", 500));
  platform::ui::TestHost ui(testLoop, ui::make<BluetoothView>());
  ASSERT_TRUE(waitFor(ui, "Can't load"));
  EXPECT_TRUE(ui.has("Try again"));
  device.script("GET", orreryRoot + "bluetooth/status", testing::json(fakes::FakeStatusTools::sampleBluetooth()));
  // Polling goes on after a failed first read, so the screen recovers at the next one without a
  // tap on "Try again".
  nextPoll(ui, "bluetooth/status", 5s);
  ASSERT_TRUE(ui.has("Elantra Audio"));
  EXPECT_FALSE(ui.has("Can't load"));
  device.script("GET", orreryRoot + "bluetooth/status", testing::json(R"({"error":"Adapter gone"})", 500));
  // A 500 is an answered request and is recorded, so nextPoll can wait for it like any other read.
  nextPoll(ui, "bluetooth/status", 5s);
  EXPECT_TRUE(ui.has("Elantra Audio"));
  // The note's opening words and the device's reason are looked for separately, so what stands
  // between them is left free.
  EXPECT_THAT(ui.outline(), HasSubstr("Showing the last figures. Refresh failed: "));
  EXPECT_THAT(ui.outline(), HasSubstr("Adapter gone"));
}

}  // namespace
}  // namespace larkspire::car
