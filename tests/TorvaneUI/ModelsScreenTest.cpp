/*
 * Drives the Models screen, its rows and its progress ring against a real ModelStore, with a stub
 * in place of the server. A test puts the store in a situation by applying catalogue, inventory,
 * download or import events, then reads the rendered outline or taps a control and compares the
 * commands the stub recorded. Rows, rings and confirmation texts are also checked on their own,
 * and some import tests call the screen directly without a host. Uploads are real files in a
 * staging folder named after the process, which is removed after each test.
 */
#include "TorvaneUI/ModelRowView.h"
#include "TorvaneUI/ModelsScreen.h"
#include "TorvaneUI/ProgressRing.h"
#include "platform/ui/TestHost.h"
#include "TorvaneKit/DownloadFailure.h"
#include "platform/web/FileImporter.h"

#include "KitLocale.h"
#include "ViewTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One repeated letter per checksum lets the first character alone name the model in the recorded
// commands.
const std::string shaA(64, 'a');
const std::string shaB(64, 'b');
const std::string shaC(64, 'c');

// A server that answers every command and keeps its wire name and argument.
class ModelServerStub final : public ServerControlling {
 public:
  // Ends the event stream at once, so a reader of it does not wait; the tests apply their events
  // to the store themselves.
  ModelServerStub() { events_.finish(); }
  const LinkEvent& link() const override { return link_; }
  const EngineEvent& engine() const override { return engine_; }
  platform::AsyncStream<ControlEvent> modelEvents() const override { return events_; }
  platform::Async<ReplyEvent> send(ControlCommand command) override {
    std::string text(command.name());
    // Reading the disk's figures is no action: counted apart.
    if (text == "inventory") {
      // Kept out of the sent list because the screen reads the figures by itself, also on a timer,
      // which would upset the exact comparisons of that list.
      ++inventoryReads;
      co_return ReplyEvent{std::nullopt, true, std::nullopt, {}};
    }
    // Adds what the tests need to tell commands apart: deleting model a with both flags set is
    // recorded as "forget a artifacts model", preparing b as "prepare b", and an import with its
    // whole path.
    if (const auto* f = std::get_if<ControlCommand::Forget>(&command.command))
      text += " " + f->sha256.substr(0, 1) + (f->artifacts ? " artifacts" : "") + (f->model ? " model" : "");
    if (const auto* p = std::get_if<ControlCommand::Prepare>(&command.command)) text += " " + p->sha256.substr(0, 1);
    if (const auto* i = std::get_if<ControlCommand::ImportModel>(&command.command)) text += " " + i->path;
    sent.push_back(text);
    co_return ReplyEvent{std::nullopt, true, std::nullopt, {}};
  }
  platform::Async<void> startIfNeeded() override { co_return; }

  // Public and returned by reference, so a test can change the link or the engine in place and the
  // next reader sees the new state.
  LinkEvent link_ = LinkEvent::waiting;
  EngineEvent engine_ = EngineEvent::none;
  std::vector<std::string> sent;
  int inventoryReads = 0;

 private:
  platform::AsyncStream<ControlEvent> events_;
};

// No error and an empty error text are separate inputs, and one test needs the second. Without
// models it stands for a catalogue that could not be loaded.
CatalogEvent modelCatalog(std::optional<std::string> error = std::nullopt, bool withModels = true) {
  CatalogEvent c;
  c.defaultRef = "b";
  c.error = std::move(error);
  if (withModels)
    c.models = {{"Alpha (March 1, 2026)", "alpha", "a", "2026-03-01T00:00:00Z", 2, shaA, 1'500'000, std::nullopt},
                {"Beta", "beta", "b", "2026-03-02T00:00:00Z", 1, shaB, 2'000'000, std::nullopt}};
  return c;
}

InventoryEvent modelInventory(std::vector<InventoryModel> models = {}) {
  InventoryEvent i;
  i.models = std::move(models);
  // Downloaded, prepared and free bytes, in the order the foot of the list shows them. They are
  // fixed and do not follow from the models passed in.
  i.disk = {1'500'000'000, 820'000'000, 41'230'000'000};
  return i;
}

// The store is built from the server, so the server must be declared first. Sources point to the
// store and to this fixture, so the hosts and screens made from them are locals of a test and end
// before it.
struct ModelsFixture : KitTest {
  pui::TestLoop loop;
  std::shared_ptr<ModelServerStub> server = std::make_shared<ModelServerStub>();
  ModelStore models{server};
  std::vector<std::string> warnings;
  fs::path staging = fs::temp_directory_path() / ("models-screen-test-" + std::to_string(::getpid()));

  ModelsScreen::Source source() {
    return {&models, [this](const std::string& w) { warnings.push_back(w); }, staging, "iPhone"};
  }
  void TearDown() override { fs::remove_all(staging); }
  // A file as the web front receives an upload: in the staging folder, in a folder of its own
  // named after this process (which a web front starting elsewhere leaves alone while this
  // process runs).
  fs::path uploaded(const std::string& name, const std::string& bytes) {
    // mkdtemp makes only the last folder of the path, so the staging folder must exist first. If
    // it does, its permissions stay as they are, which the test of a writable folder relies on.
    fs::create_directories(staging);
    std::string folder = (staging / ("larkspire-import-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the random letters over the six X in place, so folder holds the real name
    // afterwards. A folder for each call lets two uploads have the same file name.
    EXPECT_NE(::mkdtemp(folder.data()), nullptr);
    fs::path file = fs::path(folder) / name;
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before its path is handed out.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // Pumps after the event so that views watching the store have caught up when the test looks at
  // them.
  void apply(ControlEvent event) {
    models.apply(event);
    loop.pump();
  }
};

using ModelsScreenTest = ModelsFixture;

// Counts matches that do not overlap, since the search goes on after the end of each one: "aa" is
// found twice in "aaaa". The part must not be empty, or the search would not advance.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(ModelsScreenTest, TheListFollowsTheCatalogueTheStoreAndItsFailures) {
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Add Model File"));
  EXPECT_THAT(outline, Not(HasSubstr("Available"))) << "no list before the first catalogue";

  // A failed catalogue without models still brings up the section, with the error and a way to try
  // again in place of rows.
  apply(ControlEvent{modelCatalog("offline", false)});
  outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Available"));
  EXPECT_THAT(outline, HasSubstr("Couldn't Load"));
  EXPECT_THAT(outline, HasSubstr("Couldn't refresh. Pull down to try again."));
  host.tap("Try Again");
  host.pump();
  // Trying again asks for the catalogue and nothing else; the reading of the disk is counted
  // separately.
  EXPECT_THAT(server->sent, ElementsAre("catalog"));
  EXPECT_EQ(server->inventoryReads, 1) << "the disk's figures are read afresh as the list shows";

  apply(ControlEvent{modelCatalog("")});
  // One model for each origin: the first matches Alpha in the catalogue, the second has a name of
  // its own and goes under "Added", and the third has neither a name nor a reference and becomes
  // "Uploaded Model".
  apply(ControlEvent{modelInventory({{shaA, 1'500'000, "/m/a.onnx", std::nullopt, "a", std::nullopt},
                                {shaC, 9, "/m/c.onnx", "Mine", std::nullopt, std::nullopt},
                                {"dead", 4, "/m/d.onnx", std::nullopt, std::nullopt, std::nullopt}})});
  outline = host.outline();
  SCOPED_TRACE(outline);
  EXPECT_THAT(outline, Not(HasSubstr("Couldn't"))) << "an empty error text is no error";
  EXPECT_THAT(outline, Not(HasSubstr("Loading…")));
  for (const char* s : {"Available", "Alpha", "Beta", "Default", "Added", "Mine", "Uploaded", "Uploaded Model",
                        "1.5 GB Downloaded · 820 MB Prepared · 41.2 GB Free"})
    EXPECT_THAT(outline, HasSubstr(s));
  EXPECT_LT(outline.find("Available"), outline.find("Added"));
  // The newline makes the search find the section's heading and not the row called "Uploaded
  // Model".
  EXPECT_LT(outline.find("Added"), outline.find("Uploaded\n"));
  EXPECT_THAT(outline, Not(HasSubstr("March 1"))) << "the display name drops the date";

  host.refresh(host.find("Alpha"));
  host.pump();
  EXPECT_THAT(server->sent, ElementsAre("catalog", "catalog"));
  EXPECT_EQ(server->inventoryReads, 2) << "and on a pull";
}

// A download that failed for want of room says so with the free space of then: while that shows,
// the screen reads the disk again every few seconds, so that room made elsewhere takes the
// failure off its row, and it stops once the failure has gone.
TEST_F(ModelsScreenTest, WhileANoRoomFailureShowsTheFreeSpaceIsReadAgain) {
  apply(ControlEvent{modelCatalog()});
  // The failure asks for 1'564'000'000 bytes. The inventory below sets the free space to 0, so the
  // failure stays on the row, and the screen is built after both events.
  apply(ControlEvent{DownloadEvent{shaA, "a", "failed", 0, 0, 1'500'000, 0, torvane::downloadFailure::noRoom(1'564'000'000, 0),
                                   std::nullopt, std::nullopt}});
  auto full = modelInventory();
  full.disk.freeBytes = 0;
  apply(ControlEvent{full});
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  host.pump();
  ASSERT_THAT(host.outline(), HasSubstr("0 bytes are free"));
  // Reads made while the screen first appeared are taken off, so that the three intervals must
  // bring at least three new ones.
  const int shown = server->inventoryReads;
  loop.pump(ModelsScreen::roomReadInterval * 3);
  EXPECT_GE(server->inventoryReads, shown + 3) << "read again while the failure shows";

  // This inventory has 41'230'000'000 bytes free, well over the 1'564'000'000 needed, so the
  // failure leaves the row.
  apply(ControlEvent{modelInventory()});  // room made elsewhere
  host.pump();
  EXPECT_THAT(host.outline(), Not(HasSubstr("are free"))) << host.outline();
  const int cleared = server->inventoryReads;
  loop.pump(ModelsScreen::roomReadInterval * 3);
  // An exact match shows that the timer has stopped; a single further read would fail it.
  EXPECT_EQ(server->inventoryReads, cleared) << "and no more once it has gone";
}

// A download that found no room says how much is free with the figure the list's foot shows,
// both rounded down, as the free space moves either way while the model does not fit; once it
// fits, the row offers Get again. No Retry and no "Use Model" is offered meanwhile.
TEST_F(ModelsScreenTest, ANoRoomFailureAndTheFootShowOneFreeSpaceUntilTheModelFits) {
  const std::int64_t spare = 67'108'864;
  // The model's 1'500'000 bytes and the spare make 68'608'864, which is the 68.6 MB of the last
  // step below.
  const std::int64_t needed = 1'500'000 + spare;
  apply(ControlEvent{modelCatalog()});
  // Changes the free space alone and applies it as a new inventory, the way the figure reaches the
  // screen.
  auto disk = [&](std::int64_t free) {
    auto inventory = modelInventory();
    inventory.disk.freeBytes = free;
    apply(ControlEvent{inventory});
  };
  disk(4'150'000);
  DownloadEvent failed{shaA, "a", "failed", 0, 0, 1'500'000, 0, downloadFailure::noRoom(needed, 4'150'000, spare),
                       std::nullopt, std::nullopt};
  // The event carries the figures as numbers beside the finished text, which names the free space
  // at the time of the failure.
  failed.room = DownloadRoom{needed, spare};
  apply(ControlEvent{failed});
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  struct Step {
    std::int64_t free;
    std::string shown;
  };
  // The steps go up and down, and each would read differently if rounded to the nearest: 5'190'000
  // gives 5.1 and not 5.2, 2'660'000 gives 2.6 and not 2.7. The last is one byte short and must
  // still count as no room.
  for (const Step& step : {Step{4'150'000, "4.1 MB"}, Step{5'190'000, "5.1 MB"}, Step{2'660'000, "2.6 MB"},
                           Step{needed - 1, "68.6 MB"}}) {
    SCOPED_TRACE(step.shown);
    disk(step.free);
    const std::string outline = host.outline();
    EXPECT_THAT(outline, HasSubstr("and " + step.shown + " are free."));
    // The same figure is looked for twice, once in the row's sentence and once in the foot, so the
    // two cannot drift apart.
    EXPECT_THAT(outline, HasSubstr("820 MB Prepared · " + step.shown + " Free"));
    EXPECT_THAT(outline, Not(HasSubstr("Retry")));
    EXPECT_EQ(count(outline, "[button Get]"), 1u) << "only Beta's\n" << outline;
    EXPECT_EQ(count(outline, "Use Model]"), 1u) << "only in Beta's menu";
  }
  // Exactly the needed size is enough, one byte more than in the last step above.
  disk(needed);
  const std::string outline = host.outline();
  EXPECT_THAT(outline, Not(HasSubstr("are free")));
  EXPECT_THAT(outline, HasSubstr("1.5 MB · Mar 1, 2026"));
  EXPECT_EQ(count(outline, "[button Get]"), 2u) << "Alpha fits now\n" << outline;
  EXPECT_EQ(count(outline, "Use Model]"), 2u);
}

TEST_F(ModelsScreenTest, RowsShowTheirStatusAndTheOneControlItCallsFor) {
  struct Case {
    std::string name;
    ModelStatus status;
    bool orphan = false;
    std::vector<std::string> shows;
    std::vector<std::string> absent;
    std::string hint = {};
  };
  // Each case gives the texts that must and must not show, and the hint read to assistive
  // technology. A rate of zero leaves no trace in the line. A general failure hides its reason,
  // while a failed download states it, and the two that a retry cannot help offer no button. An
  // orphan goes by "Uploaded Model" and the first 12 characters of its checksum, not by the row's
  // name.
  const std::vector<Case> cases{
      {"not downloaded", ModelStatus::of(ModelStatus::Kind::notDownloaded), false,
       {"Alpha", "1.5 MB · Mar 1, 2026", "Get"}, {"Ready"}, "Downloads 1.5 MB, prepares it for this iPhone and starts using it"},
      {"prepared", ModelStatus::of(ModelStatus::Kind::prepared), false,
       {"1.5 MB · Mar 1, 2026 · Ready", "Use"}, {"Get"}, "Starts using it. It is prepared already, so this takes seconds."},
      {"downloading without a rate", ModelStatus::downloading(0.42, 0), false, {"Downloading · 42%", "Stop Download"}, {" · 0"}},
      {"downloading with a rate", ModelStatus::downloading(0.42, 1'200'000), false, {"Downloading · 42% · 1.2 MB/s"}, {}},
      {"preparing", ModelStatus::preparing("compile", 0.5, ""), false, {"Compiling · 50%"}, {"Stop Download", "Use"}},
      {"failed", ModelStatus::failed("disk full"), false, {"Failed", "Retry"}, {"disk full"}, "Tries again"},
      {"download failed", ModelStatus::downloadFailed("Couldn't get the model from the model stores. Check the connection, then try again."),
       false, {"Failed: Couldn't get the model from the model stores.", "Retry"}, {"Get"}, "Tries again"},
      // No retry mends these until the disk has room (the failure then leaves the row) or at all.
      {"no room", ModelStatus::downloadFailed("There is no room left on this computer's disk to save the model."),
       false, {"Failed: There is no room left on this computer's disk to save the model."}, {"Retry", "Get"}},
      {"too large", ModelStatus::downloadFailed("This model is larger than the 2.1 GB the server takes for a model."),
       false, {"Failed: This model is larger than the 2.1 GB the server takes for a model."}, {"Retry", "Get"}},
      {"unresolved", ModelStatus::of(ModelStatus::Kind::unresolved), false, {"Checking…"}, {"Get", "Use", "Retry"}},
      {"loaded", ModelStatus::of(ModelStatus::Kind::loaded), false, {"In Use", "Stop Using"}, {"Retry"}},
      {"loaded orphan", ModelStatus::of(ModelStatus::Kind::loaded), true, {"Uploaded Model", "In Use · aaaaaaaaaaaa"}, {"Alpha"}},
      {"orphan details", ModelStatus::of(ModelStatus::Kind::downloaded), true, {"aaaaaaaaaaaa · 1.5 MB"}, {}, "Prepares it for this iPhone and starts using it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRow row;
    row.id = "ref:a";
    row.name = "Alpha (March 1, 2026)";
    row.sha256 = shaA;
    row.bytes = 1'500'000;
    row.buildTime = "2026-03-01T12:00:00Z";
    row.status = c.status;
    row.isOrphan = c.orphan;
    // Counts the calls for using, cancelling and stopping, so that a control wired to the wrong
    // action is noticed as well as a missing one.
    int used = 0, cancelled = 0, stopped = 0;
    ModelRowView view{row, [&] { ++used; }, [&] { ++cancelled; }, [&] { ++stopped; }};
    pui::View built = view;
    // The hint is searched for in the tree as an attribute. A case that names none requires that
    // no node in the row has one.
    auto hinted = tree::find(built, [](const pui::Node& n) { return !n.string("accessibilityHint").empty(); });
    EXPECT_EQ(hinted.empty() ? std::string() : hinted.front()->string("accessibilityHint"), c.hint);
    pui::TestHost host(loop, view);
    std::string outline = host.outline();
    for (const auto& s : c.shows) EXPECT_THAT(outline, HasSubstr(s)) << outline;
    for (const auto& s : c.absent) EXPECT_THAT(outline, Not(HasSubstr(s))) << outline;
    // Taps whichever of the three buttons the row has. The count is expected to be 1 if one is
    // there, so a row that offered two of them would reach 2 and fail.
    for (const char* pill : {"Get", "Use", "Retry"})
      if (host.has(pill)) host.tap(pill);
    if (host.has("Stop Download")) host.tap("Stop Download");
    if (host.has("Stop Using")) host.tap("Stop Using");
    EXPECT_EQ(used, host.has("Get") || host.has("Use") || host.has("Retry") ? 1 : 0);
    // Only a download can be stopped and only a loaded model released; in the other states these
    // counts must stay at 0.
    EXPECT_EQ(cancelled, c.status.kind == ModelStatus::Kind::downloading ? 1 : 0);
    EXPECT_EQ(stopped, c.status.kind == ModelStatus::Kind::loaded ? 1 : 0);
  }
}

TEST_F(ModelsScreenTest, TheRingDrawsTwoPercentAtLeastAndAWholeCircleAtMost) {
  struct Case {
    double frac;
    bool stoppable;
    double arc;
  };
  // Small and negative fractions are drawn as 0.02 of the circle, so that a ring can be seen at
  // all, and 3 is cut to one full turn.
  for (auto c : std::vector<Case>{{0, true, 0.02}, {-1, true, 0.02}, {0.5, false, 0.5}, {3, false, 1}, {1, true, 1}})
    EXPECT_DOUBLE_EQ(ProgressRing::arc(c.frac), c.arc) << c.frac;
  // A ring spins when its fraction is 0 and it cannot be stopped. With a fraction of 0.3, or with
  // a stop control, it draws an arc instead.
  auto spinners = [](ProgressRing r) { return tree::ofKind(r, pui::Kind::progress).size(); };
  EXPECT_EQ(spinners({0, false}), 1u) << "a preparation without a fraction spins";
  EXPECT_EQ(spinners({0.3, false}), 0u);
  EXPECT_EQ(spinners({0, true}), 0u) << "a download that just began shows its ring";
}

TEST_F(ModelsScreenTest, DeleteAndSwitchAskFirstAndOnlyTheConfirmingButtonActs) {
  apply(ControlEvent{modelCatalog()});
  // Alpha has a file in the inventory, which gives its row something to delete. Beta is left
  // without one and offers "Get".
  apply(ControlEvent{modelInventory({{shaA, 1'500'000, "/m/a.onnx", std::nullopt, "a", std::nullopt}})});
  auto screen = pui::make<ModelsScreen>(source());
  pui::TestHost host(loop, screen);
  ASSERT_TRUE(host.has("Alpha"));

  // Delete through the swipe action: "Cancel" calls nothing.
  host.tap("Delete");
  EXPECT_THAT(host.outline(), HasSubstr("Delete Alpha?"));
  EXPECT_THAT(host.outline(), HasSubstr("You can download it again later."));
  // What brings a model back depends on where it came from.
  using C = ModelsScreen::Confirmation;
  // The three rows differ just in where the model came from: a file added by hand, one uploaded by
  // the device, and one in the catalogue. The message must not promise a download for the first
  // two.
  ModelRow added, uploaded, listed;
  added.isLocal = true;
  uploaded.isOrphan = true;
  listed.ref = "north-star";
  EXPECT_EQ(ModelsScreen::confirmationMessage(C{C::Kind::remove, added}),
            "Torvane keeps no other copy of a file you added. To use it again, add the file again.");
  EXPECT_EQ(ModelsScreen::confirmationMessage(C{C::Kind::remove, uploaded}), "The zavod uploads it again when it asks for it.");
  EXPECT_EQ(ModelsScreen::confirmationMessage(C{C::Kind::remove, listed}), "You can download it again later.");
  host.tap("Cancel");
  host.pump();
  // Both asking and cancelling must leave the server alone, so the list is still empty here.
  EXPECT_THAT(server->sent, IsEmpty());
  EXPECT_THAT(host.outline(), Not(HasSubstr("Delete Alpha?")));

  host.tap("Delete");
  // With the alert open the word appears on the row's action and on the alert's button. The alert
  // comes later in the tree, so the last match is the one that confirms.
  auto buttons = host.findAll("Delete");
  host.tap(buttons.back());  // the alert's
  host.pump();
  // Deleting sets both flags, so the prepared artifacts go together with the model file.
  EXPECT_THAT(server->sent, ElementsAre("forget a artifacts model"));
  server->sent.clear();

  // Using another model while the zavod runs one asks first.
  server->link_.state = LinkState::connected;
  // The link is up and the engine is ready with Alpha, so choosing Beta would replace a model in
  // use. Without this state there would be nothing to ask about.
  server->engine_.state = EngineState::ready;
  server->engine_.sha256 = shaA;
  host.tap("Get");
  host.pump();
  // The tap has opened the question, and nothing is sent until it is answered.
  EXPECT_THAT(server->sent, IsEmpty());
  EXPECT_THAT(host.outline(), HasSubstr("Use Beta?"));
  EXPECT_THAT(host.outline(), HasSubstr("The zavod uses its small model while this one is prepared, then its own model "
                                        "again. It switches to this one when it connects again."));
  host.tap(host.findAll("Use Model").back());  // the alert's, after the rows' menu items
  host.pump();
  EXPECT_THAT(server->sent, ElementsAre("prepare b"));
}

TEST_F(ModelsScreenTest, StoreFailuresAreLoggedOnceAndClearedByOK) {
  apply(ControlEvent{modelCatalog()});
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  // The row has an id and a name but no checksum, so the store has no file to ask the server for.
  ModelRow unknown;
  unknown.id = "x";
  unknown.name = "X";
  models.use(unknown);  // no checksum: the store fails at once
  host.pump();
  EXPECT_THAT(host.outline(), HasSubstr("Couldn't Complete"));
  EXPECT_THAT(host.outline(), HasSubstr("See Logs for details."));
  ASSERT_EQ(warnings.size(), 1u);
  models.use(unknown);  // the same text again: no change, no second line
  host.pump();
  // The warning is tied to a change of the error text, so the same failure twice gives one line in
  // the log.
  EXPECT_EQ(warnings.size(), 1u);
  host.tap("OK");
  host.pump();
  // The button clears the error in the store itself, not just the alert, or the next render would
  // bring the alert back.
  EXPECT_FALSE(models.lastError());
  EXPECT_EQ(warnings.size(), 1u) << "clearing writes nothing";
  EXPECT_THAT(host.outline(), Not(HasSubstr("Couldn't Complete")));
}

TEST_F(ModelsScreenTest, AnUploadIsStagedImportedAndRemovedWhenItsImportEnds) {
  // The screen is used without a host, so the test hands it picked files and import states itself
  // and can look at the set of staged paths.
  ModelsScreen direct(source());
  // Both files have the same name, so the staged names must add something of their own for one not
  // to overwrite the other.
  fs::path first = uploaded("my model.onnx", "ONNX");
  fs::path second = uploaded("my model.onnx", "ONNX");
  direct.picked({first.string(), std::nullopt});
  direct.picked({second.string(), std::nullopt});
  loop.pump();
  ASSERT_EQ(direct.stagedImports().size(), 2u);
  EXPECT_FALSE(fs::exists(first.parent_path())) << "the upload moved and its folder went";
  // A copy of the paths, because the set loses its entries as the imports end while the test still
  // needs both names.
  std::vector<std::string> staged(direct.stagedImports().begin(), direct.stagedImports().end());
  for (const auto& path : staged) {
    std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(ModelsScreen::isStagedName(name)) << name;
    EXPECT_TRUE(name.ends_with("-my model.onnx")) << name;
    EXPECT_EQ(fs::path(path).parent_path(), staging);
    EXPECT_TRUE(fs::exists(path));
  }
  // The order is left open, since the set of staged paths need not list them in the order the
  // imports were sent.
  EXPECT_THAT(server->sent, ::testing::UnorderedElementsAre("import " + staged[0], "import " + staged[1]));

  // Working states and paths this screen did not stage delete nothing; an end deletes its own.
  fs::path other = staging / "import-00000000-theirs.onnx";
  // The name has the form of a staged file, so it is kept by the fact that this screen did not
  // stage it and not by its name.
  std::ofstream(other) << "x";
  // Hashing and copying mean the server still reads the file, so deleting it now would break the
  // import. The finished one is not in this screen's set.
  direct.importsChanged({{staged[0], "hashing", 0.5, std::nullopt, ""},
                         {other.string(), "done", 1, std::nullopt, ""},
                         {staged[1], "copying", 0.5, std::nullopt, ""}});
  EXPECT_TRUE(fs::exists(staged[0]) && fs::exists(staged[1]) && fs::exists(other));
  // A good end and a bad one both remove the copy and forget its path.
  direct.importsChanged({{staged[0], "done", 1, shaA, ""}, {staged[1], "failed", 0, std::nullopt, "bad"}});
  EXPECT_FALSE(fs::exists(staged[0]));
  EXPECT_FALSE(fs::exists(staged[1]));
  EXPECT_TRUE(direct.stagedImports().empty());

  // A crash's leftovers are swept at launch; other files stay.
  std::ofstream(staging / "import-1234ABCD-left.onnx") << "x";
  std::ofstream(staging / "notes.txt") << "x";
  std::ofstream(staging / "import-1234abcd-lower.onnx") << "x";
  // The sweep goes by the form of the name, with capital letters in the hex part, so the
  // lower-case name and the notes stay. It takes files of any origin that fit, unlike
  // importsChanged.
  EXPECT_EQ(ModelsScreen::sweepStaged(staging), 2u);  // the one above and `other`
  EXPECT_TRUE(fs::exists(staging / "notes.txt"));
  EXPECT_TRUE(fs::exists(staging / "import-1234abcd-lower.onnx"));
}

// A staging folder that others can write (or another user's) could read or swap the model
// between its staging and its import: it is never used, and never swept.
TEST_F(ModelsScreenTest, AStagingFolderOthersCanWriteIsNeverUsed) {
  fs::create_directories(staging);
  fs::permissions(staging, fs::perms::all);
  std::ofstream(staging / "import-1234ABCD-theirs.onnx") << "x";
  // The file fits the staged form, so the count of 0 comes from the folder's permissions and not
  // from the name.
  EXPECT_EQ(ModelsScreen::sweepStaged(staging), 0u);
  ModelsScreen direct(source());
  // The upload lies inside the staging folder, and making that folder again does not alter its
  // open permissions, so the refusal is still put to the test.
  const fs::path refused = uploaded("model.onnx", "ONNX");
  direct.picked({refused.string(), std::nullopt});
  loop.pump();
  EXPECT_TRUE(direct.stagedImports().empty());
  // Refusing means that no import is requested; the failure shows as one warning in the log and a
  // text for the person.
  EXPECT_TRUE(server->sent.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("the import staging folder cannot be used"));
  // The person reads which folder and what to do; the upload it refused goes.
  EXPECT_THAT(direct.importError().value_or(""), HasSubstr("Couldn't add model.onnx"));
  EXPECT_THAT(direct.importError().value_or(""), HasSubstr(staging.string() + " can be written by other users"));
  EXPECT_FALSE(fs::exists(refused.parent_path())) << "the refused upload was left behind";

  // One that others can only read is made private, then used.
  fs::remove(staging / "import-1234ABCD-theirs.onnx");
  // The owner may do everything and others may read but not write, so nobody else can have changed
  // the contents.
  fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  direct.picked({uploaded("model.onnx", "ONNX").string(), std::nullopt});
  loop.pump();
  EXPECT_EQ(direct.stagedImports().size(), 1u);
}

TEST_F(ModelsScreenTest, AFailedPickOrCopyShowsCouldNotAddFileAndRequestsNothing) {
  apply(ControlEvent{modelCatalog()});
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  // The importer's completion, as the web front calls it for an upload too large.
  host.tap("Add Model File");
  // The tap opens the importer, which is in the tree as a group node; events performed on it stand
  // for what the browser sends back.
  auto importer = host.findRole(pui::Kind::group);
  ASSERT_TRUE(importer);
  pui::Event failed(pui::EventKind::setText);
  // The leading mark tells the importer that the text is a failure message. Without it the text
  // would be taken for the path of a picked file.
  failed.text = std::string(1, platform::web::kUploadFailureMark) + "The file is larger than 512 MB.";
  host.perform(importer, failed);
  host.pump();
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Couldn't Add File"));
  EXPECT_THAT(outline, HasSubstr("The file is larger than 512 MB."));
  host.tap("OK");
  host.pump();
  EXPECT_THAT(host.outline(), Not(HasSubstr("Couldn't Add File")));

  // A picked file that is gone: the copy fails, nothing is staged or requested.
  pui::Event gone(pui::EventKind::setText);
  // With no mark in front this is a path, so the screen accepts the pick and fails later, when it
  // tries to copy the file.
  gone.text = "/nonexistent/model.onnx";
  host.tap("Add Model File");
  host.perform(host.findRole(pui::Kind::group), gone);
  // The copy runs off the main loop; its failure shows once it is over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls because the end of the copy is not tied to a pump. The limit of 30 seconds makes a
  // missing alert fail the check below instead of hanging the run.
  while (!host.has("Couldn't Add File") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(host.outline(), HasSubstr("Couldn't copy model.onnx"));
  // Neither of the two failures may reach the server, so the list has to be empty for both.
  EXPECT_THAT(server->sent, IsEmpty());
}

// The server refuses a file it could not prepare: the alert says why, once, for this screen's own
// imports only; an import that ends well or one another screen staged shows nothing.
TEST_F(ModelsScreenTest, AFailedImportSaysWhyInCouldNotAddFile) {
  apply(ControlEvent{modelCatalog()});
  pui::TestHost host(loop, pui::make<ModelsScreen>(source()));
  // Goes through a whole pick and returns the path of the staged copy, by cutting the 7 characters
  // of "import " from the last command. The later events need that path, since the screen knows
  // its imports by it.
  auto pick = [&](const std::string& name) {
    host.tap("Add Model File");
    pui::Event picked(pui::EventKind::setText);
    picked.text = uploaded(name, "bytes").string();
    host.perform(host.findRole(pui::Kind::group), picked);
    host.pump();
    EXPECT_THAT(server->sent.back(), ::testing::StartsWith("import ")) << "the upload is staged and imported";
    return server->sent.back().substr(7);
  };
  const std::string empty = pick("empty.onnx");
  const std::string model = pick("model.onnx");

  // This failure has a staged form of name but lies in another folder, so it must raise no alert
  // here. The import that is done raises none either.
  apply(ControlEvent{ImportEvent{"/elsewhere/import-00000000-x.onnx", "failed", 1, std::nullopt, "Not ours."}});
  apply(ControlEvent{ImportEvent{model, "done", 1, shaA, ""}});
  EXPECT_THAT(host.outline(), Not(HasSubstr("Couldn't Add File")));

  apply(ControlEvent{ImportEvent{empty, "failed", 1, std::nullopt, "The file is empty."}});
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Couldn't Add File"));
  EXPECT_THAT(outline, HasSubstr("The file is empty."));
  EXPECT_FALSE(fs::exists(empty)) << "the staged copy goes";
  host.tap("OK");
  host.pump();
  EXPECT_THAT(host.outline(), Not(HasSubstr("Couldn't Add File")));
  // A later event renders the screen again while the failed import is already over; the dismissed
  // alert must not return with it.
  apply(ControlEvent{modelInventory()});
  EXPECT_THAT(host.outline(), Not(HasSubstr("Couldn't Add File"))) << "an ended import is told once";
}

}  // namespace
}  // namespace torvane::ui
